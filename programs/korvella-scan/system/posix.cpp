/*
 * POSIX versions of the scan's system functions: what a name is (through fstatat on a Place, which
 * holds a directory and a final name), a directory's names through readdir, a check that the
 * reference file opens, tells its size and reads, and reads from descriptors held in OpenFile.
 * Failures become the system's words through WordsOf. TakeMemory and GiveBackMemory must get the
 * same size, since the size alone chooses between the heap and a mapping.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "system/posix_paths.h"
#include "system/system.h"
#include "system/words.h"

namespace korvella::scan_system {
namespace {

using common::OpenAt;
using common::Place;

// errno is widened to the unsigned type the shared lookup of words takes.
std::string WordsOf(int error) {
  return common::WordsOfSystemError(static_cast<unsigned long>(error));
}

}  // namespace

FileStatus StatusOf(const std::string& path, bool follow) {
  FileStatus status;
  struct stat info {};
  const Place place(path);
  // A path whose directory cannot be reached gives found false, with that failure's words.
  if (place.Error() != 0) {
    status.error = WordsOf(place.Error());
    return status;
  }
  // Without `follow`, AT_SYMLINK_NOFOLLOW reports the link itself, so S_ISLNK below can hold;
  // FIFOs, sockets and devices keep kOther and a size of 0.
  if (fstatat(place.Directory(), place.Name(), &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    status.error = WordsOf(errno);
    return status;
  }
  status.found = true;
  status.id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  if (S_ISREG(info.st_mode)) {
    status.kind = Kind::kRegular;
    status.size = static_cast<std::uint64_t>(info.st_size);
  } else if (S_ISDIR(info.st_mode)) {
    status.kind = Kind::kDirectory;
  } else if (S_ISLNK(info.st_mode)) {
    status.kind = Kind::kLink;
  }
  return status;
}

bool ListDirectory(const std::string& path, std::vector<std::string>& names, std::string& error) {
  const int opened = OpenAt(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // On success fdopendir owns the descriptor and closedir closes it; only when fdopendir fails is
  // it closed here.
  DIR* const directory = opened < 0 ? nullptr : fdopendir(opened);
  if (directory == nullptr) {
    error = WordsOf(errno);
    if (opened >= 0) close(opened);
    return false;
  }
  for (;;) {
    // readdir gives null both at the end and on failure, so errno is cleared before each call to
    // tell them apart afterwards; names gathered before a failure stay in `names`.
    errno = 0;
    const dirent* const entry = readdir(directory);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  const int failure = errno;
  closedir(directory);
  if (failure != 0) {
    error = WordsOf(failure);
    return false;
  }
  return true;
}

Usable CheckReference(const std::string& path, std::string& error) {
  // O_NONBLOCK keeps the open of a FIFO with no writer from waiting, and O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  const int file = OpenAt(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) {
    error = WordsOf(errno);
    return Usable::kRefused;
  }
  Usable usable = Usable::kUsable;
  // A pipe or FIFO cannot seek, so lseek fails here and the reference is refused.
  const off_t size = lseek(file, 0, SEEK_END);
  unsigned char first = 0;
  if (size < 0) {
    error = WordsOf(errno);
    usable = Usable::kRefused;
  } else if (size == 0) {
    usable = Usable::kEmpty;
  } else if (pread(file, &first, 1, 0) < 0) {
    error = WordsOf(errno);
    usable = Usable::kRefused;
  }
  close(file);
  return usable;
}

bool Rewind(OpenFile file) { return lseek(static_cast<int>(file), 0, SEEK_SET) == 0; }

std::int64_t Read(OpenFile file, void* buffer, std::uint64_t size, std::string& error) {
  for (;;) {
    // Each call asks for at most 1 << 30 bytes: a request of 3 GiB returns at most 1 GiB, and the
    // caller reads again. A call broken by a signal (EINTR) is simply repeated.
    const ssize_t got = read(static_cast<int>(file), buffer,
                             static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 30)));
    if (got >= 0) return got;
    if (errno != EINTR) {
      error = WordsOf(errno);
      return -1;
    }
  }
}

std::uint64_t SizeOf(OpenFile file) {
  struct stat info {};
  if (fstat(static_cast<int>(file), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

namespace {
// Transparent huge pages: a block of at least one is mapped, with the advice.
constexpr std::uint64_t kHugePage = std::uint64_t{2} << 20;
}  // namespace

// A block is mapped a huge page longer than asked, and cut to start on a huge
// page's boundary: the system gives huge pages only for whole aligned ones.
unsigned char* TakeMemory(std::uint64_t size) {
  // Under one huge page the heap is used, and GiveBackMemory compares the same size to pick
  // delete[].
  if (size < kHugePage) return new (std::nothrow) unsigned char[size];
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // Rounded up to whole pages: with 4 KiB pages, 3 MiB and 1 byte keeps 3 MiB and 4 KiB.
  const std::uint64_t kept = (size + page - 1) / page * page;
  void* const mapped =
      mmap(nullptr, kept + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* const taken = static_cast<unsigned char*>(mapped);
  // The distance to the next 2 MiB boundary: a mapping 1.5 MiB past one gives 0.5 MiB, which is
  // unmapped in front; a mapping already on a boundary gives 0.
  const std::uint64_t before =
      (kHugePage - reinterpret_cast<std::uintptr_t>(taken) % kHugePage) % kHugePage;
  if (before > 0) munmap(taken, before);
  // The rest of the extra huge page is unmapped behind the kept block, the whole of it when
  // nothing was cut in front.
  munmap(taken + before + kept, kHugePage - before);
  // Advice only: memory the system keeps in small pages holds the bytes as well.
  madvise(taken + before, size, MADV_HUGEPAGE);
  return taken + before;
}

void GiveBackMemory(unsigned char* bytes, std::uint64_t size) {
  // The size must be the one given to TakeMemory, or the wrong way of giving back is chosen.
  if (size < kHugePage) {
    delete[] bytes;
  } else if (bytes != nullptr) {
    munmap(bytes, size);
  }
}

}  // namespace korvella::scan_system
