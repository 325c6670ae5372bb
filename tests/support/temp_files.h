// Two temporary files with the bytes given, or sparse, removed with the object (POSIX).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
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
  // Both sparse, of `size` zeros but one byte that differs, at `differ`: read as
  // fast as memory, whatever their size.
  static TempFilePair Sparse(std::uint64_t size, std::uint64_t differ) {
    TempFilePair pair;
    pair.written_ =
        WriteSparse(pair.path1_, size, differ, 1) && WriteSparse(pair.path2_, size, differ, 2);
    return pair;
  }
  TempFilePair(TempFilePair&& other) noexcept : written_(other.written_) {
    std::copy(std::begin(other.path1_), std::end(other.path1_), path1_);
    std::copy(std::begin(other.path2_), std::end(other.path2_), path2_);
    other.path1_[0] = other.path2_[0] = '\0';  // nothing of its own to remove
  }
  ~TempFilePair() {
    if (path1_[0] != '\0') std::remove(path1_);
    if (path2_[0] != '\0') std::remove(path2_);
  }
  TempFilePair(const TempFilePair&) = delete;
  TempFilePair& operator=(const TempFilePair&) = delete;
  TempFilePair& operator=(TempFilePair&&) = delete;

  const char* First() const { return path1_; }
  const char* Second() const { return path2_; }
  // Both made with all their bytes.
  bool Written() const { return written_; }

 private:
  TempFilePair() = default;
  static bool WriteSparse(char* path, std::uint64_t size, std::uint64_t at, char byte) {
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    const bool whole = ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                       pwrite(fd, &byte, 1, static_cast<off_t>(at)) == 1;
    return close(fd) == 0 && whole;
  }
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
