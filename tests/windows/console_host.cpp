// console_host OUTPUT CODEPAGE[w] DURING_LINES COMMAND...
// Started on a console of its own (a pseudo console of the test), runs COMMAND
// with standard output and standard error on that console, its output code page
// set to CODEPAGE (0: as it is), and writes to OUTPUT the command's exit status and
// the console's lines as the console shows them: in its code page, or with a "w"
// after it, the console's characters themselves in UTF-8. With DURING_LINES above 0 it
// also writes, as soon as the console shows that many lines (or the command has
// ended), the lines shown then to OUTPUT.during, in one step: a test waits for
// that file to appear.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The rest of the command line after `count` tokens (none of which holds a
// blank inside quotes other than the first, the program's own path).
const char* SkipTokens(const char* line, int count) {
  for (int i = 0; i < count; ++i) {
    while (*line == ' ' || *line == '\t') ++line;
    if (*line == '"') {
      ++line;
      while (*line != '\0' && *line != '"') ++line;
      if (*line == '"') ++line;
    } else {
      while (*line != '\0' && *line != ' ' && *line != '\t') ++line;
    }
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

bool wideLines = false;

// One line of the console in UTF-8, without its trailing blanks.
std::string WideLine(HANDLE console, SHORT row, SHORT width) {
  std::wstring line(static_cast<std::size_t>(width), L' ');
  DWORD got = 0;
  ReadConsoleOutputCharacterW(console, line.data(), static_cast<DWORD>(line.size()), {0, row},
                              &got);
  line.resize(got);
  line.erase(line.find_last_not_of(L' ') + 1);
  std::string text(line.size() * 4, '\0');
  text.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(),
                          static_cast<int>(text.size()), nullptr, nullptr)));
  return text;
}

// The lines down to the cursor's, each without its trailing blanks.
std::string ScreenLines(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return "(no screen buffer)\n";
  std::string lines;
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    if (wideLines) {
      lines += WideLine(console, row, info.dwSize.X) + "\n";
      continue;
    }
    std::string line(static_cast<std::size_t>(info.dwSize.X), ' ');
    DWORD got = 0;
    ReadConsoleOutputCharacterA(console, line.data(), static_cast<DWORD>(line.size()), {0, row},
                                &got);
    line.resize(got);
    line.erase(line.find_last_not_of(' ') + 1);
    lines += line + "\n";
  }
  return lines;
}

void WriteFileText(const std::string& path, const std::string& text) {
  const std::string partial = path + ".partial";
  if (FILE* out = std::fopen(partial.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
}

// Lines shown above the cursor.
SHORT LinesShown(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  return GetConsoleScreenBufferInfo(console, &info) ? info.dwCursorPosition.Y : SHORT{0};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 100;
  const std::string output = argv[1];
  const UINT codePage = static_cast<UINT>(std::atoi(argv[2]));
  wideLines = std::strchr(argv[2], 'w') != nullptr;
  const SHORT duringLines = static_cast<SHORT>(std::atoi(argv[3]));
  std::string command = SkipTokens(GetCommandLineA(), 4);

  if (codePage != 0 && !SetConsoleOutputCP(codePage)) return 101;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE console =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  const HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE || nul == INVALID_HANDLE_VALUE) return 102;

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = console;
  startup.hStdError = console;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 103;
  }
  if (duringLines > 0) {
    while (LinesShown(console) < duringLines &&
           WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT) {
    }
    WriteFileText(output + ".during", ScreenLines(console));
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  WriteFileText(output, std::to_string(status) + "\n" + ScreenLines(console));
  return 0;
}
