/*
 * Implements the system layer on Windows: writing to a console or file, reading the program's
 * arguments, wording errors, opening and writing files by names of any length, and handling
 * Ctrl+C. Text is held as generalized UTF-8 and is turned into UTF-16 (system/wide.h) before it
 * reaches a console or a wide file function. OpenForReading and WriteWholeFile get their names
 * through WidePath, which switches to the extended-length form for long paths. Error words come
 * from WordsOfSystemError, which is built on FormatMessageW. The control handler shares the stop
 * callback and the `interrupted` flag with StopOnInterrupt and Interrupted.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <system_error>

#include "system/arguments.h"
#include "system/files.h"
#include "system/interrupts.h"
#include "system/streams.h"
#include "system/wide.h"
#include "system/win32_paths.h"
#include "system/words.h"

namespace korvella::common {
namespace {

std::string WordsOf(DWORD error) { return WordsOfSystemError(error); }

void (*interruptStop)() = nullptr;
std::atomic<bool> interrupted{false};

// On a thread of the system's own.
BOOL WINAPI OnControl(DWORD event) {
  // Returning FALSE for any other event, such as a closing console, passes it on to the next
  // handler; returning TRUE for Ctrl+C and Ctrl+Break keeps the process alive.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // The flag is stored before `stop` runs, so anything `stop` wakes already sees Interrupted() as
  // true.
  interrupted.store(true);
  interruptStop();
  return TRUE;
}

HANDLE HandleOf(Stream stream) {
  return GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// GetConsoleMode succeeds only on a console handle, so output redirected to a file or pipe does
// not count as a terminal.
bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// A console shows text, in UTF-16: written as bytes it would be read in the
// console's code page, and a name outside it would come out garbled.
bool WriteToConsole(HANDLE console, std::string_view text, std::string& error) {
  const std::u16string wide = WideFromNarrow(text);
  std::size_t at = 0;
  while (at < wide.size()) {
    // In pieces a console takes whole, never between the two halves of a pair.
    std::size_t piece = std::min<std::size_t>(wide.size() - at, 8192);
    // A piece that would end on a high surrogate with more text after it is cut by one unit, so
    // the pair goes out together in the next piece.
    if (at + piece < wide.size() && wide[at + piece - 1] >= 0xD800 &&
        wide[at + piece - 1] <= 0xDBFF) {
      --piece;
    }
    const std::wstring units(wide.begin() + static_cast<std::ptrdiff_t>(at),
                             wide.begin() + static_cast<std::ptrdiff_t>(at + piece));
    DWORD written = 0;
    if (WriteConsoleW(console, units.data(), static_cast<DWORD>(units.size()), &written, nullptr) ==
        0) {
      error = WordsOfSystemError(GetLastError());
      return false;
    }
    if (written == 0) {  // taken as written, though nothing was: never to loop on it
      error = WordsOfSystemError(ERROR_WRITE_FAULT);
      return false;
    }
    // `written` counts UTF-16 units, so the next piece starts exactly where the console stopped.
    at += written;
  }
  return true;
}

}  // namespace

bool IsTerminal(Stream stream) { return IsConsole(HandleOf(stream)); }

std::size_t TerminalColumns(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
  // Gives the width of the visible window, not of the buffer: Left 0 and Right 119 give 120
  // columns.
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool WriteAll(Stream stream, std::string_view bytes, std::string& error) {
  const HANDLE handle = HandleOf(stream);
  if (IsConsole(handle)) return WriteToConsole(handle, bytes, error);
  while (!bytes.empty()) {
    DWORD written = 0;
    // Each request is at most 0x10000000 bytes, so its size fits a DWORD; a short write leaves the
    // rest for the next pass.
    const DWORD request = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    if (WriteFile(handle, bytes.data(), request, &written, nullptr) == 0) {
      error = WordsOfSystemError(GetLastError());
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// argc and argv go unused: the line is read again from the process, either in the ANSI code page
// or as UTF-16 narrowed to generalized UTF-8, then split by SplitCommandLine.
std::vector<std::string> ProgramArguments(int, const char* const*, ArgumentText text) {
  if (text == ArgumentText::kCodePage) return SplitCommandLine(GetCommandLineA());
  const wchar_t* const line = GetCommandLineW();
  const std::u16string wide(line, line + wcslen(line));
  return SplitCommandLine(NarrowFromWide(wide));
}

std::string WordsOfSystemError(unsigned long code) {
  wchar_t* text = nullptr;
  // FormatMessageW allocates the text itself, and LocalFree below releases it; when no message is
  // found, the standard library's system_category text is used instead.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words = length == 0 ? std::system_category().message(static_cast<int>(code))
                                  : NarrowFromWide(std::u16string(text, text + length));
  LocalFree(text);
  // The system's messages end a sentence and a line.
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) {
    words.pop_back();
  }
  return words;
}

bool WidePath(const std::string& path, std::wstring& wide, std::string& error, std::size_t suffix) {
  bool wellFormed = true;
  const std::u16string units = WideFromNarrow(path, &wellFormed);
  // Bytes that are not generalized UTF-8 would have been replaced by U+FFFD and so would name
  // another file, which is why they are refused with ERROR_INVALID_NAME.
  if (!wellFormed) {
    error = WordsOf(ERROR_INVALID_NAME);
    return false;
  }
  wide.assign(units.begin(), units.end());
  // A path that stays below MAX_PATH - 12 units, with `suffix` more added, is passed on as given,
  // whether relative or not.
  if (wide.size() + suffix < MAX_PATH - 12) return true;
  // The extended form takes a full path, taken as it is: no "." or ".." and no
  // forward slashes, which the system's own making of the full path settles.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(needed, L'\0');
  const DWORD length =
      needed == 0 ? 0 : GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  // A zero length is the system's own failure; a length at or over `needed` means the result did
  // not fit, and it is reported as too long.
  if (length == 0 || length >= needed) {
    error = WordsOf(length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const std::u16string extended =
      ExtendedLengthPath(std::u16string(full.begin(), full.begin() + length));
  wide.assign(extended.begin(), extended.end());
  return true;
}

OpenFile OpenForReading(const std::string& path, std::string& error) {
  std::wstring wide;
  if (!WidePath(path, wide, error)) return kNotOpen;
  // Sharing both reading and writing lets the program read files that other processes have open
  // for writing; OPEN_EXISTING fails on a missing file instead of creating one.
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = WordsOf(GetLastError());
    return kNotOpen;
  }
  // The HANDLE travels as an integer (OpenFile), and Close casts it back.
  return reinterpret_cast<OpenFile>(file);
}

void Close(OpenFile file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& error) {
  std::wstring wide;
  if (!WidePath(path, wide, error)) return false;
  // CREATE_ALWAYS makes the file or empties an existing one; meanwhile others may read it but not
  // write to it.
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = WordsOf(GetLastError());
    return false;
  }
  bool written = true;
  while (!bytes.empty()) {
    DWORD done = 0;
    // Each call writes at most 1 GiB, so the count fits a DWORD.
    const auto request = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    if (WriteFile(file, bytes.data(), request, &done, nullptr) == 0) {
      error = WordsOf(GetLastError());
      written = false;
      break;
    }
    if (done == 0) {  // taken as written, though nothing was: never to loop on it
      error = WordsOf(ERROR_WRITE_FAULT);
      written = false;
      break;
    }
    bytes.remove_prefix(done);
  }
  // A failing close is reported only when the writes succeeded, so the error kept is always the
  // first one.
  if (CloseHandle(file) == 0 && written) {
    error = WordsOf(GetLastError());
    written = false;
  }
  return written;
}

// Here a closed pipe is not detected without writing, so the answer is always false, and the next
// write's error reports it.
bool OutputClosed() { return false; }

void EndAsOutputClosed() {}

void StopOnInterrupt(void (*stop)()) {
  // The callback is stored before the handler is installed, so the handler never calls a null
  // pointer.
  interruptStop = stop;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

void InterruptsEnd() { SetConsoleCtrlHandler(OnControl, FALSE); }

bool Interrupted() { return interrupted.load(); }

// STATUS_CONTROL_C_EXIT is the exit status of a process ended by Ctrl+C.
void EndAsInterrupted() { ExitProcess(STATUS_CONTROL_C_EXIT); }

}  // namespace korvella::common
