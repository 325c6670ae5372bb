#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <system_error>

#include "system/arguments.h"
#include "system/streams.h"
#include "system/wide.h"
#include "system/words.h"

namespace korvella::common {
namespace {

HANDLE HandleOf(Stream stream) {
  return GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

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
    at += written;
  }
  return true;
}

}  // namespace

bool IsTerminal(Stream stream) { return IsConsole(HandleOf(stream)); }

std::size_t TerminalColumns(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool WriteAll(Stream stream, std::string_view bytes, std::string& error) {
  const HANDLE handle = HandleOf(stream);
  if (IsConsole(handle)) return WriteToConsole(handle, bytes, error);
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD request = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    if (WriteFile(handle, bytes.data(), request, &written, nullptr) == 0) {
      error = WordsOfSystemError(GetLastError());
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

std::vector<std::string> ProgramArguments(int, const char* const*, ArgumentText text) {
  if (text == ArgumentText::kCodePage) return SplitCommandLine(GetCommandLineA());
  const wchar_t* const line = GetCommandLineW();
  const std::u16string wide(line, line + wcslen(line));
  return SplitCommandLine(NarrowFromWide(wide));
}

std::string WordsOfSystemError(unsigned long code) {
  wchar_t* text = nullptr;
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

}  // namespace korvella::common
