// The library's door to the operating system: files read with errors as values,
// threads, the floating-point setting of new threads, memory and a clock. Every
// operation is reentrant and keeps no state of a caller's: several comparisons
// may run at once in one process, inside any host. One interface, one
// implementation per system (posix.cpp, win32.cpp). A program's own dealings
// with its process are in its own system/ folder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvella::platform {

// An open file or stream of the system; what it holds is the system's business.
struct FileHandle {
  std::uintptr_t value;
  friend bool operator==(FileHandle, FileHandle) = default;
};
inline constexpr FileHandle kNoFile{~std::uintptr_t{0}};

// Stored codes of the failures the program names itself.
inline constexpr std::uint16_t kWriteFailed = 101;
inline constexpr std::uint16_t kSharingViolation = 5;
// The arithmetic's failures, as the program ends with them and the library
// returns them: the x87's exceptions that the program unmasks.
inline constexpr std::uint16_t kDivisionByZero = 200;
inline constexpr std::uint16_t kOverflow = 205;
inline constexpr std::uint16_t kInvalidOperation = 207;

// The stored code for a failure the system reported, named by its Windows error
// code: below 19 as it is, 19..31 plus 131, sharing violation, directory not
// empty and already exists 5, disk full 101, anything else its low 16 bits. Never
// 0: a failure must never read as success.
std::uint16_t TranslateSystemError(std::uint32_t windowsCode);

// The longest name a file is opened by, in bytes: a longer one fails with the
// code of a name too long (206), never opening a file of another name. The
// program cuts its arguments to this length before (as it always has).
inline constexpr std::size_t kMaxNameLength = 255;

// --- Threads ------------------------------------------------------------------------

// A thread's handle and its work; it must outlive the thread.
struct Thread {
  std::uintptr_t value = 0;
  void (*work)(void*) = nullptr;
  void* argument = nullptr;
};
// Runs `work(argument)` on a new thread. False when the system cannot give one
// (memory or process limits): the caller then does the work itself.
bool StartThread(Thread& thread, void (*work)(void*), void* argument);
// Waits for a thread started by StartThread.
void JoinThread(Thread thread);
// The calling thread yields to the system's other work from now on: for work that
// may be thrown away, so that it takes only what would otherwise be idle. Best
// effort. A lowered thread still runs now and then, and JoinThread raises it
// again where the system lets a process do so, so waiting for it stays short.
void LowerThisThreadsPriority();
// A number that changes in a child process made by fork(), where the parent's
// other threads are gone: taken when such a thread starts, and compared before it
// is relied on. It counts from its first call on. kForksUncounted when the
// system would not count them; always 0 where the system has no fork().
inline constexpr std::uint64_t kForksUncounted = ~std::uint64_t{0};
std::uint64_t ForkGeneration();

// Holds off the cancellation of the calling thread (pthread_cancel) from
// construction to destruction: a cancel that arrives meanwhile acts at the
// thread's first cancellation point after that. A library call then never ends
// midway with files open, and never meets an unwind it cannot pass on. Windows
// has no such cancellation, and nothing is done there.
class CancellationHeld {
 public:
  CancellationHeld();
  ~CancellationHeld();
  CancellationHeld(const CancellationHeld&) = delete;
  CancellationHeld& operator=(const CancellationHeld&) = delete;

 private:
  int previous_ = 0;
};

// --- Files (each sets `error` to its failure, or to none) --------------------------

// A failure as a file operation reports it: the stored code the program names it
// by (0: none), and the system's own error behind it (errno, or GetLastError() on
// Windows; where the layer finds the failure itself, as for a directory or a name
// too long, the error the system gives for the same condition). Several errors of
// the system may share one stored code; `system` tells them apart.
struct SystemError {
  std::uint16_t code = 0;
  std::uint32_t system = 0;
  explicit operator bool() const { return code != 0; }
};

// Opens an existing file for reading. Both '/' and '\' separate directories in
// `name`. Standard streams are never returned; a directory is refused.
FileHandle OpenForReading(std::string_view name, SystemError& error);
// The end-of-file position, leaving the position where it was: note, move to the
// end, move back. 0 after a failure.
std::uint64_t QueryFileSize(FileHandle handle, SystemError& error);
// What an input holds from its current position to its end (a caller may already
// have read part of it), measured as QueryFileSize does; 0 when the position lies
// past the end or after a failure. Only a file can be measured: a pipe or a
// terminal (console) fails as a seek error; the null device holds 0.
// `position`, when given, gets the position it was measured from, in the same
// measure, so that the two agree while the file grows.
std::uint64_t QueryRemainingLength(FileHandle handle, SystemError& error,
                                   std::uint64_t* position = nullptr);
// Reads until `count` bytes have arrived, the end of the file (or of a pipe whose
// writer has gone), or a failure; returns how many arrived.
std::int32_t ReadFully(FileHandle handle, unsigned char* buffer, std::int32_t count,
                       SystemError& error);
// Reads as ReadFully does, from `offset` in the file, and leaves the position where
// it was.
std::int32_t ReadFullyAt(FileHandle handle, std::uint64_t offset, unsigned char* buffer,
                         std::int32_t count, SystemError& error);
// True when the input is a regular file, whose bytes ReadFullyAt can read again.
// Asking fails nothing: false when the system cannot tell.
bool IsRegularFile(FileHandle handle);
// Closes a file; the result is not examined.
void ReleaseFile(FileHandle handle);
// A handle of its own on an input's file, for ReadFullyAt from another thread while
// reads go on at the input's position; kNoFile where the system gives none. Ended
// with ReleaseFile.
FileHandle OpenAlongside(FileHandle handle);
// A file a caller of the library opened: a descriptor (POSIX) or a HANDLE
// (Windows), as an integer; and the integer a caller is given for a file opened
// here.
FileHandle HandleOfCallersFile(std::intptr_t file);
std::intptr_t CallersFileOf(FileHandle handle);
// The stored code of the system's own error, as SystemError::system holds it.
std::uint16_t CodeOfSystemError(std::uint32_t system);

// --- Memory and time ------------------------------------------------------------------

// Memory of its own from the system, for buffers of megabytes, given back to the
// system as it is released: the C library's heap keeps what it is given back, a
// heap for each of a host's threads in some, and a host that compares file after
// file on several threads would grow by megabytes a thread. Empty when the system
// has none to give.
class PageMemory {
 public:
  PageMemory() = default;
  explicit PageMemory(std::size_t bytes);
  ~PageMemory();
  PageMemory(PageMemory&& other) noexcept : bytes_(other.bytes_), size_(other.size_) {
    other.bytes_ = nullptr;
    other.size_ = 0;
  }
  PageMemory& operator=(PageMemory&& other) noexcept;
  PageMemory(const PageMemory&) = delete;
  PageMemory& operator=(const PageMemory&) = delete;
  unsigned char* Bytes() const { return bytes_; }
  explicit operator bool() const { return bytes_ != nullptr; }

 private:
  friend class PageCache;
  PageMemory(unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  unsigned char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

// Blocks of one size kept for the next user, up to kKept of them: a comparison of
// files takes one and gives it back, so that a scan of many files maps its memory
// once a job rather than once a file (a block mapped anew pays its page faults
// every time). Lock-free, so that a child made by fork() meets no lock held: a
// block held by a thread lost in the fork is simply never given back.
class PageCache {
 public:
  static constexpr int kKept = 8;
  explicit constexpr PageCache(std::size_t bytes) : bytes_(bytes) {}
  // A block kept, or a new one (empty when the system has none).
  PageMemory Take();
  // Keeps `memory` for the next Take, or gives it back to the system when kKept
  // blocks are kept already.
  void Give(PageMemory memory);

 private:
  std::size_t bytes_;
  std::atomic<unsigned char*> kept_[kKept]{};
};

// The machine's physical memory in bytes (0 when the system does not say).
std::uint64_t PhysicalMemory();
// A monotonic clock in milliseconds, cheap enough to read for every read request.
std::uint64_t MonotonicMilliseconds();

}  // namespace korvella::platform
