// Loaded into korvella with LD_PRELOAD by the end-to-end tests: makes the system
// fail where a real one rarely does, as KORVELLA_FAULT says (several faults:
// separated by commas).
//   no-thread          pthread_create refuses (as under a process or memory limit)
//   term-mid-log       SIGTERM arrives right after the first write to korvella.log
//   int-mid-log, hup-mid-log   the same with SIGINT, SIGHUP
//   log-close-fails    closing korvella.log reports EIO (a write-back error)
//   fast-clock         the monotonic clock runs a thousand times too fast
//   slow-flock         each flock takes 20 ms longer (a lock round trip over NFS)
//   shrink             a file whose name ends in "shrinks" ends after its first
//                      8 MiB while it is read, as if cut short meanwhile
//   shrink-again       such a file ends after its first MiB when read again at an
//                      offset (cut short after it was read)
//   pread-fails        every read at an offset fails with EIO
//   pread-fails-aside  the same for reads made by any thread but the main one
//   sweep-record       appends the name of each system call korvella's main thread
//                      makes through the functions below to ./sweep-calls, one per
//                      line (other threads' calls come at times of their own)
//   sweep N ERRNO      the main thread's call number N (from 0, in that order)
//                      fails with ERRNO
// Both sweeps fail other threads' reads at an offset, as pread-fails-aside: what
// the main thread reads again after a count ahead would otherwise depend on how far
// that got, and so would the numbers of its later calls.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char* FaultText() {
  static const char* const fault = std::getenv("KORVELLA_FAULT");
  return fault;
}

bool Fault(const char* name) {
  const char* const fault = FaultText();
  if (fault == nullptr) return false;
  const std::size_t length = std::strlen(name);
  for (const char* at = fault; at != nullptr;) {
    if (std::strncmp(at, name, length) == 0 && (at[length] == '\0' || at[length] == ',')) {
      return true;
    }
    at = std::strchr(at, ',');
    if (at != nullptr) ++at;
  }
  return false;
}

// Whether the file open on `fd` has a name that ends in `tail`.
bool NameEndsIn(int fd, const char* tail) {
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  const std::size_t tailLength = std::strlen(tail);
  return static_cast<std::size_t>(length) >= tailLength &&
         std::strcmp(path + length - tailLength, tail) == 0;
}

bool IsLog(int fd) { return NameEndsIn(fd, "/korvella.log"); }

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The sweep: every call through the functions below is counted; one of them may
// be made to fail. Bookkeeping goes straight to the kernel, past these functions.
long callNumber = 0;

void Record(const char* name) {
  static int fd = -1;
  if (fd == -1) {
    const int opened = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "sweep-calls",
                                                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    // Far from the descriptors korvella gets, so that it sees the same numbers.
    fd = static_cast<int>(syscall(SYS_fcntl, opened, F_DUPFD_CLOEXEC, 100));
    syscall(SYS_close, opened);
  }
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%s\n", name);
  syscall(SYS_write, fd, line, static_cast<std::size_t>(length));
}

bool OnMainThread() { return syscall(SYS_gettid) == getpid(); }

bool Sweeping() {
  const char* const fault = FaultText();
  return fault != nullptr && std::strncmp(fault, "sweep", 5) == 0;
}

// The errno that call `name` is to fail with, or 0.
int SweepError(const char* name) {
  const char* const fault = FaultText();
  if (!Sweeping() || !OnMainThread()) return 0;
  if (std::strcmp(fault, "sweep-record") == 0) {
    Record(name);
    return 0;
  }
  long number = -1;
  int error = 0;
  if (std::sscanf(fault, "sweep %ld %d", &number, &error) != 2) return 0;
  return callNumber++ == number ? error : 0;
}

// For the calls that fail as -1 with errno: whether this one is to fail, errno set.
bool FailsNow(const char* name) {
  const int error = SweepError(name);
  if (error != 0) errno = error;
  return error != 0;
}

// Reads at an offset; a "...shrinks" file read again ends after its first MiB.
ssize_t ReadAt(ssize_t (*next)(int, void*, std::size_t, off_t), int fd, void* bytes,
               std::size_t count, off_t offset) {
  if (FailsNow("pread")) return -1;
  if (Fault("pread-fails") || ((Fault("pread-fails-aside") || Sweeping()) && !OnMainThread())) {
    errno = EIO;
    return -1;
  }
  if (Fault("shrink-again") && NameEndsIn(fd, "shrinks")) {
    constexpr off_t kKept = 1L << 20;
    if (offset >= kKept) return 0;
    count = std::min(count, static_cast<std::size_t>(kKept - offset));
  }
  return next(fd, bytes, count, offset);
}

}  // namespace

extern "C" {

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  if (Fault("no-thread")) return EAGAIN;
  if (const int error = SweepError("pthread_create")) return error;
  static const auto next =
      Next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  return next(thread, attributes, start, argument);
}

ssize_t write(int fd, const void* bytes, std::size_t count) {
  if (FailsNow("write")) return -1;
  static const auto next = Next<ssize_t (*)(int, const void*, std::size_t)>("write");
  const ssize_t written = next(fd, bytes, count);
  static bool raised = false;
  if (!raised && IsLog(fd)) {
    const int signal = Fault("term-mid-log")  ? SIGTERM
                       : Fault("int-mid-log") ? SIGINT
                       : Fault("hup-mid-log") ? SIGHUP
                                              : 0;
    if (signal != 0) {
      raised = true;
      kill(getpid(), signal);  // to the process, as a user or a service manager sends it
    }
  }
  return written;
}

ssize_t read(int fd, void* bytes, std::size_t count) {
  if (FailsNow("read")) return -1;
  static const auto next = Next<ssize_t (*)(int, void*, std::size_t)>("read");
  if (Fault("shrink") && NameEndsIn(fd, "shrinks")) {
    constexpr long kKept = 8L << 20;
    const long at = syscall(SYS_lseek, fd, 0L, SEEK_CUR);
    if (at >= kKept) return 0;
    if (at >= 0 && count > static_cast<std::size_t>(kKept - at)) {
      count = static_cast<std::size_t>(kKept - at);
    }
  }
  return next(fd, bytes, count);
}

#define KORVELLA_PREAD(function)                                                           \
  ssize_t function(int fd, void* bytes, std::size_t count, off_t offset) {                 \
    static const auto next = Next<ssize_t (*)(int, void*, std::size_t, off_t)>(#function); \
    return ReadAt(next, fd, bytes, count, offset);                                         \
  }
KORVELLA_PREAD(pread)
KORVELLA_PREAD(pread64)

int close(int fd) {
  static const auto next = Next<int (*)(int)>("close");
  if (const int error = SweepError("close")) {
    next(fd);  // Linux releases the descriptor whatever close reports
    errno = error;
    return -1;
  }
  const bool failLog = Fault("log-close-fails") && IsLog(fd);
  const int result = next(fd);
  if (!failLog) return result;
  errno = EIO;
  return -1;
}

#define KORVELLA_OPEN(function)                                               \
  int function(const char* path, int flags, ...) {                            \
    mode_t mode = 0;                                                          \
    if ((flags & O_CREAT) != 0) {                                             \
      va_list rest;                                                           \
      va_start(rest, flags);                                                  \
      mode = va_arg(rest, mode_t);                                            \
      va_end(rest);                                                           \
    }                                                                         \
    if (FailsNow("open")) return -1;                                          \
    static const auto next = Next<int (*)(const char*, int, ...)>(#function); \
    return next(path, flags, mode);                                           \
  }
KORVELLA_OPEN(open)
KORVELLA_OPEN(open64)

// Only the commands korvella uses: F_GETFD and F_GETFL take no argument, the
// others an int.
#define KORVELLA_FCNTL(function)                                      \
  int function(int fd, int command, ...) {                            \
    int argument = 0;                                                 \
    if (command != F_GETFD && command != F_GETFL) {                   \
      va_list rest;                                                   \
      va_start(rest, command);                                        \
      argument = va_arg(rest, int);                                   \
      va_end(rest);                                                   \
    }                                                                 \
    if (FailsNow("fcntl")) return -1;                                 \
    static const auto next = Next<int (*)(int, int, ...)>(#function); \
    return next(fd, command, argument);                               \
  }
KORVELLA_FCNTL(fcntl)
KORVELLA_FCNTL(fcntl64)

int fstat(int fd, struct stat* info) {
  if (FailsNow("fstat")) return -1;
  static const auto next = Next<int (*)(int, struct stat*)>("fstat");
  return next(fd, info);
}

off_t lseek(int fd, off_t offset, int whence) {
  if (FailsNow("lseek")) return -1;
  static const auto next = Next<off_t (*)(int, off_t, int)>("lseek");
  return next(fd, offset, whence);
}

int ftruncate(int fd, off_t length) {
  if (FailsNow("ftruncate")) return -1;
  static const auto next = Next<int (*)(int, off_t)>("ftruncate");
  return next(fd, length);
}

int madvise(void* address, std::size_t length, int advice) {
  if (FailsNow("madvise")) return -1;
  static const auto next = Next<int (*)(void*, std::size_t, int)>("madvise");
  return next(address, length, advice);
}

int flock(int fd, int operation) {
  if (FailsNow("flock")) return -1;
  static const auto next = Next<int (*)(int, int)>("flock");
  if (Fault("slow-flock")) {
    const timespec pause{0, 20'000'000};
    nanosleep(&pause, nullptr);
  }
  return next(fd, operation);
}

int clock_gettime(clockid_t clock, timespec* now) {
  static const auto next = Next<int (*)(clockid_t, timespec*)>("clock_gettime");
  const int result = next(clock, now);
  if (result == 0 && clock == CLOCK_MONOTONIC && Fault("fast-clock")) {
    const long long ms = (now->tv_sec * 1000LL + now->tv_nsec / 1000000) * 1000;
    now->tv_sec = ms / 1000;
    now->tv_nsec = (ms % 1000) * 1000000;
  }
  return result;
}

}  // extern "C"
