// The program's dealings with its own process: start and end, the failure site
// and floating-point traps, the pending-error slot that every file and console
// operation of the program records its failure in (doing nothing at all while a
// failure is pending), the standard streams, the inputs, the result log with its
// hold, the terminal and the clock. Process-wide state throughout: for the
// program alone, never for the library. One implementation per system
// (posix.cpp, win32.cpp); the inputs are opened and failures named through the
// library's C interface, as the library opens and names its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvella::system {

// An open file or stream of the system: a descriptor (POSIX) or a HANDLE
// (Windows), as the library's C interface takes it.
struct FileHandle {
  std::uintptr_t value;
  friend bool operator==(FileHandle, FileHandle) = default;
};
inline constexpr FileHandle kNoFile{~std::uintptr_t{0}};

// Stored codes of the failures the program names itself.
inline constexpr std::uint16_t kWriteFailed = 101;
inline constexpr std::uint16_t kSharingViolation = 5;

// The longest name the program takes, in bytes: it cuts its arguments to this.
inline constexpr std::size_t kMaxNameLength = 255;

// --- The pending-error slot (pending.cpp, shared by every system) -----------------

// True while a failed operation's code waits to be taken.
bool IoErrorPending();
// Returns the pending code (0 when none) and clears the slot.
std::uint16_t TakeIoError();
// Records a failure unless one is already pending (the first failure wins).
void StoreIoError(std::uint16_t code);

// --- Process -----------------------------------------------------------------------

// Where a failure was detected and the return locations of the enclosing calls,
// innermost first, up to and including the start-up code that called main.
inline constexpr std::size_t kMaxCallLevels = 257;
struct FailureSite {
  const void* location = nullptr;
  std::array<const void*, kMaxCallLevels> levels{};
  std::size_t levelCount = 0;
};

// Called with the stored code and the site when a floating-point exception
// traps; it must not return.
using FloatingPointTrap = void (*)(std::uint16_t code, const FailureSite& site);

// Start-up: standard streams usable, broken pipes and file-size limits reported
// as write failures instead of killing the process, and, where the CPU has the
// x87, control word 0x1332 (64-bit significand, nearest, invalid, zero-divide and
// overflow trapping) with trapped exceptions handed to `onTrap`.
void StartProcess(FloatingPointTrap onTrap);
// Ends the process at once with `status`; nothing is flushed or closed.
[[noreturn]] void EndProcess(int status);

// The arguments, the program's own name first (programs/common: argv, or on
// Windows the command line split by the program's rules). Called by main itself,
// with its own argc and argv: on Windows it also notes where main returns to, the
// start-up code, where a failure report's levels end.
std::vector<std::string> TakeProcessArguments(int argc, const char* const* argv);

// Fills `site` with the place the calling function returns to and the call
// levels above it. Used by the check after each file or console operation.
void CaptureCallerSite(FailureSite& site);
// The address relative to the start of the module (executable or library) that
// holds it, so that it is the same in every run.
std::uintptr_t ModuleOffset(const void* address);

// --- Files, through the slot --------------------------------------------------------

FileHandle StandardInput();
FileHandle StandardOutput();
// True when the handle is a character device (terminal or console, the null
// device). Asked once per stream.
bool IsCharacterDevice(FileHandle handle);
// Opens an input as the library opens the files it compares, recording a failure
// in the slot and doing nothing while one is pending.
FileHandle OpenForReading(std::string_view name);
// Closes an input; the result is not examined. Nothing while a failure is pending.
void CloseFile(FileHandle handle);
// The end-of-file position, leaving the position where it was; 0, and the failure
// recorded, where the file cannot be measured (a pipe).
std::uint64_t QueryFileSize(FileHandle handle);
// One write of `count` bytes; a failure or a short write stores 101.
void WriteText(FileHandle handle, const char* bytes, std::size_t count);

// --- The result log ----------------------------------------------------------------

// Opens the log for appending, creating it when absent and never truncating it
// (a symlink to a file not yet there creates that file), and holds it for this
// process alone, waiting up to `waitMilliseconds` for another holder; a hold not
// had stores 5. From then until CloseLog, termination signals (Ctrl+C) wait, so
// that a line is in the log whole or not at all.
FileHandle OpenLogForAppend(const char* name, int waitMilliseconds);
// Cuts the file back to `length` bytes. Runs even while a failure is pending: it
// undoes a partly written log line after that failure, and leaves the slot as is.
void TruncateTo(FileHandle handle, std::uint64_t length);
// Closes the log and lets waiting termination signals through. A failed close
// stores 101: write-back errors and quotas on network file systems show there.
void CloseLog(FileHandle handle);

// --- The progress display (best effort, never part of the output) ----------------

FileHandle StandardError();
// True when the handle is an interactive terminal or console (not the null device).
bool IsTerminal(FileHandle handle);
// Writes what it can; failures are ignored and leave the pending slot alone.
void WriteBestEffort(FileHandle handle, const char* bytes, std::size_t count);
// A monotonic clock in milliseconds.
std::uint64_t MonotonicMilliseconds();
// --- For tests only -----------------------------------------------------------------

// True where StartProcess set the x87 control word (x86 only).
bool HasFloatingPointControlWord();
// The x87 control word now in force (0 where there is none).
std::uint16_t FloatingPointControlWord();

}  // namespace korvella::system
