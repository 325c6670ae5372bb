#include <windows.h>

#include <system_error>

#include "system/arguments.h"
#include "system/streams.h"

namespace korvella::common {
namespace {

HANDLE HandleOf(Stream stream) {
  return GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

std::string WordsOf(DWORD error) {
  std::string words = std::system_category().message(static_cast<int>(error));
  // The system's messages end a sentence and a line.
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) {
    words.pop_back();
  }
  return words;
}

}  // namespace

bool IsTerminal(Stream stream) {
  DWORD mode = 0;
  return GetConsoleMode(HandleOf(stream), &mode) != 0;
}

std::size_t TerminalColumns(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool WriteAll(Stream stream, std::string_view bytes, std::string& error) {
  const HANDLE handle = HandleOf(stream);
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD request = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    if (WriteFile(handle, bytes.data(), request, &written, nullptr) == 0) {
      error = WordsOf(GetLastError());
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

std::vector<std::string> ProgramArguments(int, const char* const*) {
  return SplitCommandLine(GetCommandLineA());
}

}  // namespace korvella::common
