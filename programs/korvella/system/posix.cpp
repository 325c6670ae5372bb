// The program's process on Linux (x86-64, aarch64 and s390x).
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

#include "korvella.h"
#include "system/arguments.h"
#include "system/process.h"

#if defined(__x86_64__)
#include <fpu_control.h>
#define KORVELLA_X87 1
#else
#define KORVELLA_X87 0
#endif

namespace korvella::system {
namespace {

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

// The code the library gives the same failure.
void StoreErrno(int error) {
  StoreIoError(static_cast<std::uint16_t>(korvella_code_of_system_error(error)));
}
void StoreErrno() { StoreErrno(errno); }

bool InOwnExecutable(const void* address) {
  Dl_info mine{};
  Dl_info theirs{};
  return dladdr(reinterpret_cast<const void*>(&InOwnExecutable), &mine) != 0 &&
         dladdr(address, &theirs) != 0 && mine.dli_fbase == theirs.dli_fbase;
}

// Frames lie ever higher on the stack; anything else is not a frame of ours.
bool IsCallerFrame(const void* const* caller, const void* const* frame) {
  return caller > frame &&
         reinterpret_cast<std::uintptr_t>(caller) - reinterpret_cast<std::uintptr_t>(frame) <=
             (64u << 20);
}

const void* const* CallerFrame(const void* const* frame) {
  return static_cast<const void* const*>(frame[0]);
}

// Where a frame keeps its return address. On x86-64 and aarch64 the frame pointer
// points at a record of the caller's frame pointer and the return address. On
// s390x (built with the back chain) the compiler's frame address is where the
// function saved its registers, in its caller's frame: the back chain first, the
// return address in r14's slot.
#if defined(__s390x__)
const void* ReturnAddress(const void* const* frame) {
  constexpr std::size_t kSavedR14 = 14;
  return frame[kSavedR14];
}
#else
const void* ReturnAddress(const void* const* frame) { return frame[1]; }
#endif

// Follows the saved frames up to and including the first return address outside
// the executable: the start-up code that called main.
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
    const void* returnAddress = ReturnAddress(frame);
    if (returnAddress == nullptr) break;
    site.levels[site.levelCount++] = returnAddress;
    if (!InOwnExecutable(returnAddress)) break;
    const auto* next = CallerFrame(frame);
    if (!IsCallerFrame(next, frame)) break;
    frame = next;
  }
}

// The site of the function that called the caller of this one: where it returns
// to, and the levels above it. Inlined into its callers, which are not.
[[gnu::always_inline]] inline void SiteTwoFramesUp(const void* const* ownFrame, FailureSite& site) {
  const auto* callerFrame = CallerFrame(ownFrame);
  site.location = ReturnAddress(callerFrame);
  CollectCallLevels(CallerFrame(callerFrame), site);
}

#if KORVELLA_X87
void OnFloatingPointTrap(int, siginfo_t* info, void* context) {
  std::uint16_t code = KORVELLA_ERROR_INVALID_OPERATION;
  if (info->si_code == FPE_FLTDIV || info->si_code == FPE_INTDIV)
    code = KORVELLA_ERROR_DIVISION_BY_ZERO;
  if (info->si_code == FPE_FLTOVF) code = KORVELLA_ERROR_OVERFLOW;
  const auto* ucontext = static_cast<const ucontext_t*>(context);
  // The x87 reports an exception at its next instruction, maybe in another
  // function: the instruction that raised it is the FPU's last-instruction
  // pointer. An integer division has no FPU state of its own.
  static FailureSite site;
  site.location = info->si_addr;
  if (code != KORVELLA_ERROR_DIVISION_BY_ZERO || info->si_code == FPE_FLTDIV) {
    if (ucontext->uc_mcontext.fpregs != nullptr) {
      site.location = reinterpret_cast<const void*>(ucontext->uc_mcontext.fpregs->rip);
    }
  }
  CollectCallLevels(reinterpret_cast<const void*>(ucontext->uc_mcontext.gregs[REG_RBP]), site);
  trapHandler(code, site);
}
#endif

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

std::vector<std::string> TakeProcessArguments(int argc, const char* const* argv) {
  return common::ProgramArguments(argc, argv, common::ArgumentText::kCodePage);
}

__attribute__((noinline)) void CaptureCallerSite(FailureSite& site) {
  SiteTwoFramesUp(static_cast<const void* const*>(__builtin_frame_address(0)), site);
}

std::uintptr_t ModuleOffset(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
    return reinterpret_cast<std::uintptr_t>(address);
  }
  return reinterpret_cast<std::uintptr_t>(address) -
         reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

FileHandle StandardInput() { return HandleOf(kStandardInput); }
FileHandle StandardOutput() { return HandleOf(kStandardOutput); }

bool IsCharacterDevice(FileHandle handle) {
  struct stat info {};
  return fstat(Descriptor(handle), &info) == 0 && S_ISCHR(info.st_mode);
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
  // Non-blocking was for the open alone; writes wait as usual.
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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

std::uint64_t QueryFileSize(FileHandle handle) {
  if (IoErrorPending()) return 0;
  // Note, move to the end, move back.
  const int fd = Descriptor(handle);
  const off_t start = lseek(fd, 0, SEEK_CUR);
  const off_t end = start == -1 ? -1 : lseek(fd, 0, SEEK_END);
  if (start == -1 || end == -1 || lseek(fd, start, SEEK_SET) == -1) {
    StoreErrno();
    return 0;
  }
  return static_cast<std::uint64_t>(end);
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

std::uint64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

}  // namespace korvella::system
