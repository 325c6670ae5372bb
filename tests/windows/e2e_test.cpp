// What only Windows has, for real: share modes between processes, file names
// that ignore case, the program's own command-line rules, NUL, read-only files,
// a console and the program's version resource.
#define _WIN32_WINNT 0x0A00
#define NTDDI_VERSION 0x0A000006  // pseudo consoles
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_korvella.h"

namespace korvella::testing {
namespace {

// Builds the exact output of a run that cannot open `name`: the error line, ended by CR LF,
// followed by the usage text.
std::string CantOpen(const std::string& name) {
  return "Error: can't open file " + name + "\r\n" + kUsage;
}

TEST(ShareModes, AnInputHeldByAnotherProcess) {
  struct Case {
    const char* name;
    DWORD access;
    DWORD share;
    bool opens;
  };
  // Each case sets how another process holds "seven" and whether the run can still read it.
  // Holding it for writing makes the run fail even though the holder shares both reading and
  // writing, so the run refuses an input that someone else may be writing.
  const Case cases[] = {
      {"held for writing", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {"held for reading without sharing", GENERIC_READ, 0, false},
      {"held for reading, sharing reading", GENERIC_READ, FILE_SHARE_READ, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Put("seven", "1234567");
    dir.Put("other", "1234567");
    // The handle stays open across both runs below and is closed only after them. Both runs
    // therefore see the same hold.
    const HANDLE held = CreateFileA((dir / "seven").string().c_str(), c.access, c.share, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Both argument orders are tried. The expected error names "seven" either way, so the held
    // file is reported whether it is the first or the second input.
    for (const auto& arguments :
         {std::vector<std::string>{"seven", "other"}, std::vector<std::string>{"other", "seven"}}) {
      // Both files hold "1234567", so a run that opens them reports a size of 7 and three full
      // matches.
      const RunResult run = RunKorvella(dir, {.arguments = arguments});
      EXPECT_EQ(run.status, c.opens ? 0 : 1);
      EXPECT_EQ(run.output,
                c.opens ? ReportLines("7", kHundred, kHundred, kHundred) : CantOpen("seven"));
    }
    CloseHandle(held);
  }
}

TEST(Names, TwoSpellingsOfOneFileCompareItWithItself) {
  TempDir dir;
  dir.Put("a.bin", std::string(1000, 'k') + "xyz");
  // Every pair names the one file "a.bin", spelled with a different case or path. Each run must
  // succeed with 1003 bytes: 1000 'k' bytes plus "xyz".
  const std::vector<std::string> spellings[] = {{"a.bin", "A.BIN"}, {".\\a.bin", "a.BIN"}};
  std::string log;
  for (const auto& names : spellings) {
    SCOPED_TRACE(names[1]);
    const RunResult run = RunKorvella(dir, {.arguments = names});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, ReportLines("1003", kHundred, kHundred, kHundred));
    // The log is expected to keep each name exactly as it was typed, not a normalized form. The
    // second spelling is therefore checked in the file.
    log += EqualFilesLogLine(names[0], names[1], "1003");
  }
  // Both runs append to the same log, so the file must hold the two lines in run order.
  EXPECT_EQ(dir.Get("korvella.log"), log);
}

TEST(CommandLine, SplitByTheProgramsOwnRules) {
  struct Case {
    const char* name;
    std::string tail;
    std::string output;
  };
  // Each tail follows the program's name as raw command-line text. Every case ends in an error or
  // usage and exit status 1, so only the output tells the cases apart.
  const Case cases[] = {
      // The C runtime would read \" as a quote inside the argument.
      {"a backslash before a quote is a plain byte", "\"sub\\\" seven", CantOpen("sub\\")},
      // ...and would expand the wildcard.
      {"no wildcard expansion", "* seven", CantOpen("*")},
      {"a doubled quote gives nothing", "a\"\"b seven", CantOpen("ab")},
      {"quoting starts and stops inside a token", "s\"ub\\mis\"sing seven",
       CantOpen("sub\\missing")},
      // A tab is no byte of a Windows file name; it is shown as '?'.
      {"a tab inside quotes stays", "\"with\ttab\" seven", CantOpen("with?tab")},
      {"two empty arguments", "\"\" \"\"",
       "Error: the same name in both.\r\n" + std::string(kUsage)},
      {"one argument", "seven", kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Put("seven", "1234567");
    // "sub" exists as a directory. "sub\\" therefore names something real that still cannot be
    // opened as an input.
    std::filesystem::create_directory(dir / "sub");
    const RunResult run = RunKorvella(dir, {.commandTail = c.tail});
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.status, 1);
  }
}

TEST(HostileInputs, SpecialNames) {
  TempDir dir;
  dir.Put("b", "0123456789");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string output;
  };
  // All three cases exit with status 1. NUL, in either case, counts as an empty input.
  const Case cases[] = {
      {"NUL is empty", {"NUL", "b"}, kEmpty + kUsage},
      {"so is nul", {"b", "nul"}, kEmpty + kUsage},
      {"a directory with a trailing separator", {"b", "sub\\"}, CantOpen("sub\\")},
  };
  // The directory is created before any run, so "sub\\" names a real directory.
  std::filesystem::create_directory(dir / "sub");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunKorvella(dir, {.arguments = c.arguments});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, c.output);
    // None of these runs may create a log, because each ends before any comparison is recorded.
    EXPECT_FALSE(std::filesystem::exists(dir / "korvella.log"));
  }
}

TEST(Log, AReadOnlyLogEndsInTheFailureReportUntouched) {
  TempDir dir;
  dir.Put("a", "abc");
  dir.Put("b", "abc");
  dir.Put("korvella.log", "kept\r\n");
  const std::string log = (dir / "korvella.log").string();
  // The log gets the read-only attribute so that the run's attempt to append to it fails.
  ASSERT_TRUE(SetFileAttributesA(log.c_str(), FILE_ATTRIBUTE_READONLY));
  // A write open that succeeds anyway means the attribute is not enforced for this user. The test
  // cannot produce the failure and skips instead.
  const HANDLE probe =
      CreateFileA(log.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    GTEST_SKIP() << "this user may write read-only files (root under Wine)";
  }
  ExpectReportThenFailure(RunKorvella(dir, {.arguments = {"a", "b"}}), 5);
  // The failed run must leave the earlier log contents byte for byte.
  EXPECT_EQ(dir.Get("korvella.log"), "kept\r\n");
}

// --- On a console ----------------------------------------------------------------

struct ConsoleRun {
  // Stays -1 when console_host wrote no report or the report had no line break.
  int status = -1;
  std::string lines;   // as the console shows them, one "\n" after each
  std::string during;  // the same, once `duringLines` lines were shown
};

// Where console_host puts what the console shows for a run in `dir`.
std::string ConsoleReportPath(const TempDir& dir) { return dir.Path().string() + ".console"; }

// Runs korvella on a console of its own (a pseudo console, which Wine runs
// without a display), through console_host, which reads the console back.
ConsoleRun RunOnConsole(const TempDir& dir, const std::vector<std::string>& arguments,
                        UINT codePage, int duringLines = 0, const std::string& program = "",
                        bool wideLines = false) {
  // The pseudo console reads its input from inputRead and writes its rendering to outputWrite. Our
  // ends are inputWrite and outputRead.
  HANDLE inputRead = nullptr, inputWrite = nullptr, outputRead = nullptr, outputWrite = nullptr;
  EXPECT_TRUE(CreatePipe(&inputRead, &inputWrite, nullptr, 0));
  EXPECT_TRUE(CreatePipe(&outputRead, &outputWrite, nullptr, 0));
  HPCON console = nullptr;
  // The 120-column width is presumably wider than the lines compared here, so none should wrap.
  EXPECT_EQ(CreatePseudoConsole({120, 50}, inputRead, outputWrite, 0, &console), S_OK);
  // The console's own rendering is not looked at, but must be drained.
  std::thread drain([outputRead] {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(outputRead, buffer, sizeof buffer, &got, nullptr) && got != 0) {
    }
  });

  SIZE_T size = 0;
  // This first call only reports the buffer size a one-attribute list needs. The second call fills
  // the buffer.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  InitializeProcThreadAttributeList(list, 1, 0, &size);
  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console, sizeof console,
                            nullptr, nullptr);
  STARTUPINFOEXA startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = list;

  std::string host = KORVELLA_CONSOLE_HOST;
  std::replace(host.begin(), host.end(), '/', '\\');
  const std::string report = ConsoleReportPath(dir);
  // console_host's command line is: the report path, the code page (followed by "w" when wideLines
  // is set), the number of lines to capture early, and then the program's own command line. For
  // example, code page 437 with 4 early lines gives `"host" "dir.console" 437 4 ...`.
  std::string commandLine = "\"" + host + "\" \"" + report + "\" " + std::to_string(codePage) +
                            (wideLines ? "w " : " ") + std::to_string(duringLines) + " " +
                            KorvellaCommandLine({.program = program, .arguments = arguments});
  PROCESS_INFORMATION process{};
  const std::string directory = dir.Path().string();
  EXPECT_TRUE(CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                             EXTENDED_STARTUPINFO_PRESENT, nullptr, directory.c_str(),
                             &startup.StartupInfo, &process));
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD hostStatus = 0;
  GetExitCodeProcess(process.hProcess, &hostStatus);
  EXPECT_EQ(hostStatus, 0u) << "console_host failed";
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // Closing the pseudo console and our write end lets the drain's ReadFile fail or return 0. The
  // join then returns. outputRead is closed only after the join because the thread still reads it.
  ClosePseudoConsole(console);
  CloseHandle(inputRead);
  CloseHandle(inputWrite);
  CloseHandle(outputWrite);
  drain.join();
  CloseHandle(outputRead);
  DeleteProcThreadAttributeList(list);

  ConsoleRun run;
  const auto read = [](const std::string& path) {
    std::string text;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      std::size_t got = 0;
      while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
      std::fclose(in);
    }
    // The report is removed after reading, so a later run in the same directory never reads a
    // stale one.
    std::remove(path.c_str());
    return text;
  };
  const std::string text = read(report);
  // The report's first line is the program's exit status, and everything after it is the console
  // text. With no line break, the status stays -1 and the lines stay empty.
  const std::size_t firstLine = text.find('\n');
  if (firstLine != std::string::npos) {
    run.status = std::stoi(text.substr(0, firstLine));
    run.lines = text.substr(firstLine + 1);
  }
  if (duringLines > 0) run.during = read(report + ".during");
  return run;
}

// The lines a console shows for `output`: CR LF ends each.
std::string Shown(std::string output) {
  std::string lines;
  // Turns each CR LF into "\n". For example, "a\r\nb" becomes "a\nb\n", and "a\r\n" becomes
  // "a\n\n", where the final empty line is the one the cursor waits on.
  for (std::size_t at; (at = output.find("\r\n")) != std::string::npos;) {
    lines += output.substr(0, at) + "\n";
    output.erase(0, at + 2);
  }
  return lines + output + "\n";  // the cursor's line
}

TEST(Console, ARunShowsWhatItWouldWriteToAFile) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool logDirectory;
  };
  const Case cases[] = {
      {"a complete run", {"ten", "seven"}, false},
      {"a message", {"ten", "nope"}, false},
      // The same locations and levels: a report is no shorter on a console when
      // it has fewer than nine levels.
      {"a failure report", {"ten", "seven"}, true},
  };
  // The same runs are made under an OEM code page and under UTF-8. Both must match the redirected
  // output.
  for (const UINT codePage : {437u, 65001u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", code page " + std::to_string(codePage));
      TempDir dir;
      dir.Put("ten", "0123456789");
      dir.Put("seven", "0123456");
      // A directory named korvella.log cannot be opened as the log, which forces the failure
      // report.
      if (c.logDirectory) std::filesystem::create_directory(dir / "korvella.log");
      // The same arguments are run twice: once with redirected output and once on a console, and
      // both runs must agree.
      const RunResult redirected = RunKorvella(dir, {.arguments = c.arguments});
      const ConsoleRun onConsole = RunOnConsole(dir, c.arguments, codePage);
      EXPECT_EQ(onConsole.status, redirected.status);
      EXPECT_EQ(onConsole.lines, Shown(redirected.output));
    }
  }
}

// korvella-scan shows every name on a console, whatever its code page: it writes
// there in UTF-16, not bytes that the code page would read as other characters.
TEST(Console, KorvellaScanShowsEveryNameWhateverTheCodePage) {
  TempDir dir;
  dir.Put("ref", "0123456789");
  std::filesystem::create_directory(dir / "d");
  // The names use a Latin accent, Greek letters, and a character outside the BMP. Some of these
  // have no spelling in code pages 437 or 1252.
  for (const wchar_t* name : {L"d\\caf\u00e9", L"d\\\u0394\u03b9\u03b1", L"d\\\U0001F600"}) {
    const std::wstring path = (dir.Path() / name).wstring();
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "0123456789", 10, &written, nullptr));
    CloseHandle(file);
  }
  const std::vector<std::string> arguments = {"-f", "table", "ref", "d"};
  const RunResult redirected =
      RunKorvella(dir, {.program = KORVELLA_SCAN_BINARY, .arguments = arguments});
  ASSERT_EQ(redirected.status, 0) << redirected.output;
  // UTF-8 in a file: each name's bytes, by them in byte order.
  EXPECT_NE(redirected.output.find("d/caf\xC3\xA9\n"), std::string::npos) << redirected.output;
  EXPECT_NE(redirected.output.find("d/\xCE\x94\xCE\xB9\xCE\xB1\n"), std::string::npos);
  EXPECT_NE(redirected.output.find("d/\xF0\x9F\x98\x80\n"), std::string::npos);
  for (const UINT codePage : {437u, 1252u, 65001u}) {
    SCOPED_TRACE("code page " + std::to_string(codePage));
    const ConsoleRun run = RunOnConsole(dir, arguments, codePage, 0, KORVELLA_SCAN_BINARY, true);
    EXPECT_EQ(run.status, 0);
    // This holds under every code page, which means no name was converted through the code page.
    EXPECT_EQ(run.lines, redirected.output + "\n");  // and the cursor's line
  }
}

// The failure report's shape on a console, a pipe and a file, bounds included.
TEST(FailureReport, ItsShapeOnEachKindOfOutput) {
  TempDir dir;
  for (std::size_t i = 0; i < kFailureShapeCaseCount; ++i) {
    const FailureShapeCase& c = kFailureShapeCases[i];
    SCOPED_TRACE(c.name);
    // The failure probe takes two arguments: how many levels to report and how many "Size" lines
    // to print first.
    const std::vector<std::string> arguments = {std::to_string(c.levels), std::to_string(c.lines)};
    std::string output;
    int status = -1;
    if (c.output == Stream::Terminal) {
      // Code page 0 is passed to console_host here.
      const ConsoleRun run = RunOnConsole(dir, arguments, 0, 0, KORVELLA_FAILURE_PROBE);
      status = run.status;
      output = run.lines;
    } else {
      const RunResult run = RunKorvella(
          dir, {.program = KORVELLA_FAILURE_PROBE, .arguments = arguments, .output = c.output});
      status = run.status;
      output = run.output;
    }
    EXPECT_EQ(status, 154);
    const std::size_t at = output.find("Runtime error 154 at $");
    ASSERT_NE(at, std::string::npos) << output;
    // "Runtime error 154 at $" is 22 characters long, so the location is the 8 hex digits after
    // it. For example, "$0040A1F0" gives 0x40A1F0.
    const std::uint32_t location = std::stoul(output.substr(at + 22, 8), nullptr, 16);
    std::string expected;
    // Each line printed before the failure is expected to be whole, ended by CR LF.
    for (int line = 0; line < c.lines; ++line) expected += "Size: 3 bytes\r\n";
    expected += ProbeFailureReport(154, location, c.shown);
    EXPECT_EQ(output, c.output == Stream::Terminal ? Shown(expected) : expected);
  }
}

TEST(Console, EachLineIsShownWhenItEnds) {
  // While the run waits for the log, its report is on the console already.
  TempDir dir;
  dir.Put("a", "abc");
  dir.Put("b", "abc");
  dir.Put("korvella.log", "");
  // The log is held before the run starts, so the run must wait for it after printing its report.
  auto held = std::make_unique<HeldFile>(dir / "korvella.log");
  // Released once the console shows the four lines (console_host says so with
  // its file), whenever Wine got the program going.
  std::thread release([&held, &dir] {
    const std::string during = ConsoleReportPath(dir) + ".during";
    const ULONGLONG start = GetTickCount64();
    // Polls every 10 ms for the ".during" file that console_host writes once four lines are shown,
    // giving up after 60 s. The hold is released either way.
    while (GetFileAttributesA(during.c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetTickCount64() - start < 60'000) {
      Sleep(10);
    }
    held->Release();
  });
  const ConsoleRun run = RunOnConsole(dir, {"a", "b"}, 0, 4);
  release.join();
  // Status 0 shows that the run got the log before its wait ran out.
  EXPECT_EQ(run.status, 0) << "released before the ten seconds were up";
  EXPECT_EQ(run.during, Shown(ReportLines("3", kHundred, kHundred, kHundred)));
  // Once the log is released, nothing is added to the console; the report was complete beforehand.
  EXPECT_EQ(run.lines, run.during);
  EXPECT_EQ(dir.Get("korvella.log"), EqualFilesLogLine("a", "b", "3"));
}

TEST(Program, CarriesItsVersionResource) {
  std::string binary = KORVELLA_BINARY;
  std::replace(binary.begin(), binary.end(), '/', '\\');
  DWORD ignored = 0;
  // A size of 0 means the binary has no version resource.
  const DWORD size = GetFileVersionInfoSizeA(binary.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource in " << binary;
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(binary.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // "\\" asks for the fixed-size block at the root of the resource. Windows marks that block with
  // the signature checked next.
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD major = KORVELLA_VERSION_MAJOR, minor = KORVELLA_VERSION_MINOR,
              patch = KORVELLA_VERSION_PATCH;
  // Each DWORD packs two 16-bit parts. Version 1.2.3 would give 0x00010002 here and 0x00030000
  // below, so the expected fourth part is 0.
  EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
  EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, (major << 16) | minor);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  // Returns "(none)" for a missing string, so a failed check shows the absence instead of crashing
  // on a null pointer.
  const auto text = [&info](const char* name) {
    char* value = nullptr;
    UINT chars = 0;
    // Reads the string table under the 040904B0 key only. Strings stored under any other key read
    // as missing.
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &chars) ||
        value == nullptr) {
      return std::string("(none)");
    }
    return std::string(value);
  };
  EXPECT_EQ(text("FileVersion"), KORVELLA_VERSION);
  EXPECT_EQ(text("ProductVersion"), KORVELLA_VERSION);
  EXPECT_EQ(text("ProductName"), "korvella");
  EXPECT_EQ(text("OriginalFilename"), "korvella.exe");
  EXPECT_THAT(text("FileDescription"), ::testing::HasSubstr("how alike two files are"));
  EXPECT_THAT(text("LegalCopyright"), ::testing::HasSubstr("the korvella developers"));
}

}  // namespace
}  // namespace korvella::testing
