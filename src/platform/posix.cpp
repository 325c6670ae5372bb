// The platform layer on Linux (x86-64 and aarch64).
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>

#include "platform/platform.h"

#if defined(__x86_64__)
#include <fpu_control.h>
#define KORVELLA_X87 1
#else
#define KORVELLA_X87 0
#endif

namespace korvella::platform {

namespace {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;

FloatingPointTrap trapHandler = nullptr;
// The signal mask from before the log was taken, restored when it is closed.
sigset_t maskBeforeLog;

// SIGTERM, SIGINT and SIGHUP: what ends a run from outside.
sigset_t TerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

int Descriptor(FileHandle handle) { return static_cast<int>(handle.value); }
FileHandle HandleOf(int descriptor) { return FileHandle{static_cast<std::uintptr_t>(descriptor)}; }

// Retries a system call that a signal interrupted.
template <typename Call>
auto Retry(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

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

// Files are opened with O_NONBLOCK, so that a FIFO without its other end cannot
// hang the run in open(); reads and writes then block as usual.
void BlockFromNowOn(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

std::uint16_t CodeOfErrno(int error) { return TranslateSystemError(WindowsCodeOf(error)); }
void StoreErrno(int error) { StoreIoError(CodeOfErrno(error)); }
void StoreErrno() { StoreErrno(errno); }

bool InOwnExecutable(const void* address) {
  Dl_info mine{};
  Dl_info theirs{};
  return dladdr(reinterpret_cast<const void*>(&InOwnExecutable), &mine) != 0 &&
         dladdr(address, &theirs) != 0 && mine.dli_fbase == theirs.dli_fbase;
}

// Follows the saved frame pointers (a frame record is the caller's frame pointer,
// then the return address, on x86-64 and aarch64 alike), up to and including the
// first return address outside the executable: the start-up code that called main.
__attribute__((noinline)) void CollectCallLevels(const void* framePointer, FailureSite& site) {
  site.levelCount = 0;
  const auto* frame = static_cast<const void* const*>(framePointer);
  // The first frame too must lie on this stack, above this call: a trap in code
  // built without frame pointers leaves anything in the register.
  const char here = 0;
  const auto start = reinterpret_cast<std::uintptr_t>(&here);
  const auto first = reinterpret_cast<std::uintptr_t>(frame);
  if (first <= start || first - start > (64u << 20)) return;
  while (site.levelCount < kMaxCallLevels && frame != nullptr &&
         reinterpret_cast<std::uintptr_t>(frame) % alignof(void*) == 0) {
    const void* returnAddress = frame[1];
    if (returnAddress == nullptr) break;
    site.levels[site.levelCount++] = returnAddress;
    if (!InOwnExecutable(returnAddress)) break;
    const auto* next = static_cast<const void* const*>(frame[0]);
    // Frames lie ever higher on the stack; anything else is not a frame of ours.
    if (next <= frame ||
        reinterpret_cast<std::uintptr_t>(next) - reinterpret_cast<std::uintptr_t>(frame) >
            (64u << 20)) {
      break;
    }
    frame = next;
  }
}

// The site of the function that called the caller of this one: where it returns
// to, and the levels above it. Inlined into its callers, which are not.
[[gnu::always_inline]] inline void SiteTwoFramesUp(const void* const* ownFrame, FailureSite& site) {
  const auto* const* callerFrame = static_cast<const void* const*>(ownFrame[0]);
  site.location = callerFrame[1];
  CollectCallLevels(callerFrame[0], site);
}

#if KORVELLA_X87
void OnFloatingPointTrap(int, siginfo_t* info, void* context) {
  std::uint16_t code = 207;
  if (info->si_code == FPE_FLTDIV || info->si_code == FPE_INTDIV) code = 200;
  if (info->si_code == FPE_FLTOVF) code = 205;
  const auto* ucontext = static_cast<const ucontext_t*>(context);
  // The x87 reports an exception at its next instruction, maybe in another
  // function: the instruction that raised it is the FPU's last-instruction
  // pointer. An integer division has no FPU state of its own.
  static FailureSite site;
  site.location = info->si_addr;
  if (code != 200 || info->si_code == FPE_FLTDIV) {
    if (ucontext->uc_mcontext.fpregs != nullptr) {
      site.location = reinterpret_cast<const void*>(ucontext->uc_mcontext.fpregs->rip);
    }
  }
  CollectCallLevels(reinterpret_cast<const void*>(ucontext->uc_mcontext.gregs[REG_RBP]), site);
  trapHandler(code, site);
}
#endif

void* RunThread(void* start) {
  const auto* thread = static_cast<const Thread*>(start);
  thread->work(thread->argument);
  return nullptr;
}

}  // namespace

void StartProcess(FloatingPointTrap onTrap) {
  // An input or the log must never land on a standard descriptor.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened != fd && opened >= 0) close(opened);
    }
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);

  trapHandler = onTrap;
#if KORVELLA_X87
  struct sigaction trap {};
  trap.sa_sigaction = OnFloatingPointTrap;
  trap.sa_flags = SA_SIGINFO;
  sigemptyset(&trap.sa_mask);
  sigaction(SIGFPE, &trap, nullptr);

  __asm__ volatile("fninit");
  const fpu_control_t controlWord = 0x1332;
  _FPU_SETCW(controlWord);
#endif
}

bool HasFloatingPointControlWord() { return KORVELLA_X87 != 0; }

std::uint16_t FloatingPointControlWord() {
#if KORVELLA_X87
  fpu_control_t controlWord = 0;
  _FPU_GETCW(controlWord);
  return static_cast<std::uint16_t>(controlWord);
#else
  return 0;
#endif
}

void EndProcess(int status) { _exit(status); }

ProcessArguments TakeProcessArguments(int argc, const char* const* argv) {
  return ProcessArguments{argc, argv, nullptr};
}

__attribute__((noinline)) void CaptureCallerSite(FailureSite& site) {
  SiteTwoFramesUp(static_cast<const void* const*>(__builtin_frame_address(0)), site);
}

__attribute__((noinline)) void RaiseFloatingPointTrap(std::uint16_t code) {
  static FailureSite site;
  SiteTwoFramesUp(static_cast<const void* const*>(__builtin_frame_address(0)), site);
  if (trapHandler != nullptr) trapHandler(code, site);
  _exit(code);  // no handler yet, or one that returned
}

std::uintptr_t ModuleOffset(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
    return reinterpret_cast<std::uintptr_t>(address);
  }
  return reinterpret_cast<std::uintptr_t>(address) -
         reinterpret_cast<std::uintptr_t>(info.dli_fbase);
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

FileHandle StandardInput() { return HandleOf(kStandardInput); }
FileHandle StandardOutput() { return HandleOf(kStandardOutput); }

bool IsCharacterDevice(FileHandle handle) {
  struct stat info {};
  return fstat(Descriptor(handle), &info) == 0 && S_ISCHR(info.st_mode);
}

FileHandle OpenForReading(std::string_view name, std::uint16_t& error) {
  error = 0;
  char path[256];
  if (name.size() >= sizeof path) {
    error = CodeOfErrno(ENAMETOOLONG);
    return kNoFile;
  }
  *std::replace_copy(name.begin(), name.end(), path, '\\', '/') = '\0';
  // Non-blocking only for the open itself (see BlockFromNowOn).
  const int fd = Retry([&] { return open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd == -1) {
    error = CodeOfErrno(errno);
    return kNoFile;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    error = CodeOfErrno(S_ISDIR(info.st_mode) ? EISDIR : errno);
    close(fd);
    return kNoFile;
  }
  BlockFromNowOn(fd);
  return HandleOf(fd);
}

namespace {

// The current and the end position, leaving the position where it was: note, move
// to the end, move back. False, with `error` set, when a move fails.
bool Positions(FileHandle handle, off_t& start, off_t& end, std::uint16_t& error) {
  const int fd = Descriptor(handle);
  error = 0;
  start = lseek(fd, 0, SEEK_CUR);
  if (start != -1) end = lseek(fd, 0, SEEK_END);
  if (start == -1 || end == -1 || lseek(fd, start, SEEK_SET) == -1) {
    error = CodeOfErrno(errno);
    return false;
  }
  return true;
}

}  // namespace

std::uint64_t QueryFileSize(FileHandle handle, std::uint16_t& error) {
  off_t start = 0;
  off_t end = 0;
  if (!Positions(handle, start, end, error)) return 0;
  return static_cast<std::uint64_t>(end);
}

std::uint64_t QueryRemainingLength(FileHandle handle, std::uint16_t& error) {
  off_t start = 0;
  off_t end = 0;
  if (!Positions(handle, start, end, error)) return 0;
  return end > start ? static_cast<std::uint64_t>(end - start) : 0;
}

namespace {

// Reads from `offset` on, or from the position where `offset` is null, until
// `count` bytes have arrived, the end of the file (or of a pipe whose writer has
// gone), or a failure, which sets `error`.
std::int32_t ReadUntil(FileHandle handle, const std::uint64_t* offset, unsigned char* buffer,
                       std::int32_t count, std::uint16_t& error) {
  error = 0;
  std::int32_t delivered = 0;
  while (delivered < count) {
    const ssize_t got = Retry([&] {
      const auto wanted = static_cast<std::size_t>(count - delivered);
      if (offset == nullptr) return read(Descriptor(handle), buffer + delivered, wanted);
      return pread(Descriptor(handle), buffer + delivered, wanted,
                   static_cast<off_t>(*offset + static_cast<std::uint64_t>(delivered)));
    });
    if (got == -1) {
      error = CodeOfErrno(errno);
      break;
    }
    if (got == 0) break;  // the end
    delivered += static_cast<std::int32_t>(got);
  }
  return delivered;
}

}  // namespace

std::int32_t ReadFully(FileHandle handle, unsigned char* buffer, std::int32_t count,
                       std::uint16_t& error) {
  return ReadUntil(handle, nullptr, buffer, count, error);
}

bool IsRegularFile(FileHandle handle) {
  struct stat info {};
  return fstat(Descriptor(handle), &info) == 0 && S_ISREG(info.st_mode);
}

std::int32_t ReadFullyAt(FileHandle handle, std::uint64_t offset, unsigned char* buffer,
                         std::int32_t count, std::uint16_t& error) {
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

void WriteText(FileHandle handle, const char* bytes, std::size_t count) {
  if (IoErrorPending() || count == 0) return;
  const ssize_t written = Retry([&] { return write(Descriptor(handle), bytes, count); });
  if (written != static_cast<ssize_t>(count)) StoreIoError(kWriteFailed);
}

FileHandle OpenLogForAppend(const char* name, int waitMilliseconds) {
  if (IoErrorPending()) return kNoFile;
  // No O_EXCL: a symlink to a log not yet there creates it. No O_TRUNC, ever. Not
  // blocking: a FIFO named korvella.log must not hang the run.
  const int fd = Retry([&] {
    return open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  });
  if (fd == -1) {
    StoreErrno();
    return kNoFile;
  }
  BlockFromNowOn(fd);
  // The wait is measured by the clock: on a network file system each attempt may
  // itself take a while.
  const std::uint64_t started = MonotonicMilliseconds();
  const timespec pause{0, 10'000'000};
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      const sigset_t termination = TerminationSignals();
      pthread_sigmask(SIG_BLOCK, &termination, &maskBeforeLog);
      return HandleOf(fd);
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (MonotonicMilliseconds() - started >= static_cast<std::uint64_t>(waitMilliseconds)) {
      errno = EWOULDBLOCK;
      break;
    }
    nanosleep(&pause, nullptr);
  }
  StoreErrno();
  close(fd);
  return kNoFile;
}

void TruncateTo(FileHandle handle, std::uint64_t length) {
  Retry([&] { return ftruncate(Descriptor(handle), static_cast<off_t>(length)); });
}

void CloseLog(FileHandle handle) {
  // Write-back errors and quotas on network file systems show up here.
  if (close(Descriptor(handle)) != 0) StoreIoError(kWriteFailed);
  pthread_sigmask(SIG_SETMASK, &maskBeforeLog, nullptr);
}

FileHandle StandardError() { return HandleOf(2); }

bool IsTerminal(FileHandle handle) { return isatty(Descriptor(handle)) == 1; }

void WriteBestEffort(FileHandle handle, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = Retry([&] { return write(Descriptor(handle), bytes, count); });
    if (written <= 0) return;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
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

void AdviseLargePages(void* buffer, std::size_t size) { madvise(buffer, size, MADV_HUGEPAGE); }

}  // namespace korvella::platform
