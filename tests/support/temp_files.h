// Two temporary files with the bytes given, removed with the object (POSIX).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace korvella::testing {

class TempFilePair {
 public:
  // The first holds `before1` bytes of 0xFF, then `bytes1`; the second `bytes2`.
  TempFilePair(const void* bytes1, std::size_t size1, const void* bytes2, std::size_t size2,
               std::size_t before1 = 0) {
    written_ = Write(path1_, before1, bytes1, size1) && Write(path2_, 0, bytes2, size2);
  }
  template <class Bytes>
  TempFilePair(const Bytes& bytes1, const Bytes& bytes2, std::size_t before1 = 0)
      : TempFilePair(bytes1.data(), bytes1.size(), bytes2.data(), bytes2.size(), before1) {}
  ~TempFilePair() {
    std::remove(path1_);
    std::remove(path2_);
  }
  TempFilePair(const TempFilePair&) = delete;
  TempFilePair& operator=(const TempFilePair&) = delete;

  const char* First() const { return path1_; }
  const char* Second() const { return path2_; }
  // Both made with all their bytes.
  bool Written() const { return written_; }

 private:
  static bool Write(char* path, std::size_t before, const void* bytes, std::size_t size) {
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    const std::string skipped(before, '\xff');
    const bool whole = write(fd, skipped.data(), before) == static_cast<ssize_t>(before) &&
                       write(fd, bytes, size) == static_cast<ssize_t>(size);
    return close(fd) == 0 && whole;
  }
  char path1_[32] = "/tmp/korvella-test-XXXXXX";
  char path2_[32] = "/tmp/korvella-test-XXXXXX";
  bool written_ = false;
};

}  // namespace korvella::testing
