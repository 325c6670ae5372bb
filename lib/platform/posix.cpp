// The library's system layer on Linux (x86-64 and aarch64): reentrant, errors as values.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>

#include "platform/platform.h"

// Descriptors as handles, retries after a signal, and the stored code of an
// errno value.
namespace korvella::platform::posix {

inline int Descriptor(FileHandle handle) { return static_cast<int>(handle.value); }
inline FileHandle HandleOf(int descriptor) {
  return FileHandle{static_cast<std::uintptr_t>(descriptor)};
}

// Retries a system call that a signal interrupted.
template <typename Call>
auto Retry(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Files are opened with O_NONBLOCK, so that a FIFO without its other end cannot
// hang the run in open(); reads and writes then block as usual.
inline void BlockFromNowOn(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// The stored code of an errno value, through the Windows code of the same condition;
// and both, as a file operation reports them.
std::uint16_t CodeOfErrno(int error);
SystemError ErrorOf(int error);

}  // namespace korvella::platform::posix

namespace korvella::platform {

using posix::BlockFromNowOn;
using posix::CodeOfErrno;
using posix::Descriptor;
using posix::ErrorOf;
using posix::HandleOf;
using posix::Retry;

namespace {

// The Windows code of the same condition.
std::uint32_t WindowsCodeOf(int error) {
  switch (error) {
    case ENOENT: return 2;
    case ENOTDIR:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EROFS: return 19;
    case ENXIO:
    case ENODEV: return 21;
    case EIO: return 23;
    case ESPIPE: return 25;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK: return 32;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 112;
    case EEXIST: return 183;
    case ENOTEMPTY: return 145;
    case ENAMETOOLONG: return 206;
    case EINVAL: return 87;
    default: return 31;
  }
}

void* RunThread(void* start) {
  const auto* thread = static_cast<const Thread*>(start);
  thread->work(thread->argument);
  return nullptr;
}

}  // namespace

std::uint16_t posix::CodeOfErrno(int error) { return TranslateSystemError(WindowsCodeOf(error)); }

SystemError posix::ErrorOf(int error) {
  return {CodeOfErrno(error), static_cast<std::uint32_t>(error)};
}

bool StartThread(Thread& thread, void (*work)(void*), void* argument) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  // The counting needs little stack; a small one is had under tight memory limits.
  pthread_attr_setstacksize(&attributes, 256u << 10);
  thread.work = work;
  thread.argument = argument;
  // Signals sent to the process go to the caller's threads only: the program's
  // main thread holds termination signals back over the log, so no other thread
  // may take them and end it mid-line, and a host process's own threads expect
  // theirs (an alarm that interrupts their call). Only the faults a thread makes
  // itself stay open. The new thread inherits the mask it is started with.
  sigset_t all;
  sigfillset(&all);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) sigdelset(&all, fault);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &all, &before);
  pthread_t id{};
  const bool started = pthread_create(&id, &attributes, RunThread, &thread) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  if (started) thread.value = static_cast<std::uintptr_t>(id);
  return started;
}

void JoinThread(Thread thread) { pthread_join(static_cast<pthread_t>(thread.value), nullptr); }

void LowerThisThreadsPriority() {
  // SCHED_IDLE, the thread's own: measured with four comparisons at once on two
  // cores, it takes less from the others than the lowest nice value. It still has
  // a small share of a busy processor, which bounds a wait for the thread; raising
  // it back needs a privilege most users lack, so it is not tried.
  const sched_param none{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
}

std::uint64_t ForkGeneration() {
  // Counted by the child's side of every fork() after the first call: a library
  // registers only if it has threads to look after.
  static std::atomic<std::uint64_t> forks{0};
  static const bool counting =
      pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); }) == 0;
  return counting ? forks.load(std::memory_order_relaxed) : kForksUncounted;
}

CancellationHeld::CancellationHeld() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }

CancellationHeld::~CancellationHeld() { pthread_setcancelstate(previous_, nullptr); }

FileHandle OpenForReading(std::string_view name, SystemError& error) {
  error = {};
  char path[kMaxNameLength + 1];
  if (name.size() >= sizeof path) {
    error = ErrorOf(ENAMETOOLONG);
    return kNoFile;
  }
  *std::replace_copy(name.begin(), name.end(), path, '\\', '/') = '\0';
  // Non-blocking only for the open itself (see BlockFromNowOn).
  const int fd = Retry([&] { return open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd == -1) {
    error = ErrorOf(errno);
    return kNoFile;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    error = ErrorOf(S_ISDIR(info.st_mode) ? EISDIR : errno);
    close(fd);
    return kNoFile;
  }
  BlockFromNowOn(fd);
  return HandleOf(fd);
}

namespace {

// The current and the end position, leaving the position where it was: note, move
// to the end, move back. False, with `error` set, when a move fails.
bool Positions(FileHandle handle, off_t& start, off_t& end, SystemError& error) {
  const int fd = Descriptor(handle);
  error = {};
  start = lseek(fd, 0, SEEK_CUR);
  if (start != -1) end = lseek(fd, 0, SEEK_END);
  if (start == -1 || end == -1 || lseek(fd, start, SEEK_SET) == -1) {
    error = ErrorOf(errno);
    return false;
  }
  return true;
}

}  // namespace

std::uint64_t QueryFileSize(FileHandle handle, SystemError& error) {
  off_t start = 0;
  off_t end = 0;
  if (!Positions(handle, start, end, error)) return 0;
  return static_cast<std::uint64_t>(end);
}

std::uint64_t QueryRemainingLength(FileHandle handle, SystemError& error, std::uint64_t* position) {
  off_t start = 0;
  off_t end = 0;
  if (!Positions(handle, start, end, error)) return 0;
  if (position != nullptr) *position = static_cast<std::uint64_t>(start);
  return end > start ? static_cast<std::uint64_t>(end - start) : 0;
}

namespace {

// Reads from `offset` on, or from the position where `offset` is null, until
// `count` bytes have arrived, the end of the file (or of a pipe whose writer has
// gone), or a failure, which sets `error`.
std::int32_t ReadUntil(FileHandle handle, const std::uint64_t* offset, unsigned char* buffer,
                       std::int32_t count, SystemError& error) {
  error = {};
  std::int32_t delivered = 0;
  while (delivered < count) {
    const ssize_t got = Retry([&] {
      const auto wanted = static_cast<std::size_t>(count - delivered);
      if (offset == nullptr) return read(Descriptor(handle), buffer + delivered, wanted);
      return pread(Descriptor(handle), buffer + delivered, wanted,
                   static_cast<off_t>(*offset + static_cast<std::uint64_t>(delivered)));
    });
    if (got == -1) {
      error = ErrorOf(errno);
      break;
    }
    if (got == 0) break;  // the end
    delivered += static_cast<std::int32_t>(got);
  }
  return delivered;
}

}  // namespace

std::int32_t ReadFully(FileHandle handle, unsigned char* buffer, std::int32_t count,
                       SystemError& error) {
  return ReadUntil(handle, nullptr, buffer, count, error);
}

bool IsRegularFile(FileHandle handle) {
  struct stat info {};
  return fstat(Descriptor(handle), &info) == 0 && S_ISREG(info.st_mode);
}

std::int32_t ReadFullyAt(FileHandle handle, std::uint64_t offset, unsigned char* buffer,
                         std::int32_t count, SystemError& error) {
  return ReadUntil(handle, &offset, buffer, count, error);
}

void ReleaseFile(FileHandle handle) {
  close(Descriptor(handle));  // closing an input cannot fail in a way the run could act on
}

FileHandle OpenAlongside(FileHandle handle) {
  // pread leaves the shared position alone, so a duplicate is a handle of its own.
  const int copy = fcntl(Descriptor(handle), F_DUPFD_CLOEXEC, 0);
  return copy == -1 ? kNoFile : HandleOf(copy);
}

FileHandle HandleOfCallersFile(std::intptr_t file) {
  // Nothing but a descriptor's range: anything else is refused by the system as
  // a bad descriptor, never taken for another one.
  return file >= 0 && file <= INT_MAX ? HandleOf(static_cast<int>(file)) : kNoFile;
}

std::intptr_t CallersFileOf(FileHandle handle) { return Descriptor(handle); }

std::uint16_t CodeOfSystemError(std::uint32_t system) {
  return CodeOfErrno(static_cast<int>(system));
}

PageMemory::PageMemory(std::size_t bytes) {
  void* const pages =
      mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return;
  bytes_ = static_cast<unsigned char*>(pages);
  size_ = bytes;
}

PageMemory::~PageMemory() {
  if (bytes_ != nullptr) munmap(bytes_, size_);
}

std::uint64_t PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::uint64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

}  // namespace korvella::platform
