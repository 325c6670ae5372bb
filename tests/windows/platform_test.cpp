// The Windows system layers on their own, the program's and the library's: the
// floating-point setting and its traps, the kinds of handles, reads, the log's hold
// on console events.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/win32_hooks.h"
#include "process/run.h"
#include "system/process.h"
#include "system/win32_hooks.h"

namespace korvella {
namespace {

volatile long double zero = 0;

// Returns with the division's exception still pending: the x87 reports it at the
// caller's next x87 instruction.
__attribute__((noinline)) long double DivideWithoutStoring(long double a, long double b) {
  return a / b;
}

__attribute__((noinline)) void DivideByZeroAndStore() {
  volatile long double result = DivideWithoutStoring(1, zero);
  (void)result;
}

// Exits with 0 when the trap's location lies inside DivideWithoutStoring, as the
// unwind tables bound it; 1 when it does not.
void ExitByLocation(std::uint16_t, const system::FailureSite& site) {
  DWORD64 base = 0;
  const auto* function = RtlLookupFunctionEntry(
      reinterpret_cast<DWORD64>(reinterpret_cast<const void*>(&DivideWithoutStoring)), &base,
      nullptr);
  const auto offset = system::ModuleOffset(site.location);
  const bool inside =
      function != nullptr && offset >= function->BeginAddress && offset < function->EndAddress;
  system::EndProcess(inside ? 0 : 1);
}

TEST(FloatingPointTraps, NameTheInstructionThatRaisedTheException) {
  EXPECT_EXIT(
      {
        system::StartProcess(ExitByLocation);
        DivideByZeroAndStore();
        system::EndProcess(2);
      },
      ::testing::ExitedWithCode(0), "");
}

// The same in a death test's child as in the test.
std::string TempPath(const char* name) {
  char base[MAX_PATH + 1];
  GetTempPathA(sizeof base, base);
  return std::string(base) + "korvella-platform-" + name;
}

// A file holding "0123456789", open at `position`, gone once closed.
HANDLE TenDigitFile(const char* name, LONG position) {
  const HANDLE file = CreateFileA(TempPath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  DWORD written = 0;
  WriteFile(file, "0123456789", 10, &written, nullptr);
  SetFilePointer(file, position, nullptr, FILE_BEGIN);
  return file;
}

std::string ReadFileBytes(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  std::string bytes(4096, '\0');
  DWORD got = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  bytes.resize(got);
  return bytes;
}

TEST(Handles, KindsAndSizes) {
  const HANDLE file = TenDigitFile("sizes", 4);
  DWORD written = 0;
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  // Bytes waiting in the pipe: Windows may let a seek on it succeed, and a
  // measurement would then see them; the rule never tries.
  WriteFile(writer, "abc", 3, &written, nullptr);
  const HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  struct Case {
    const char* name;
    HANDLE handle;
    bool characterDevice;
    platform::InputKind kind;
    std::uint64_t remaining;
    std::uint16_t error;
  };
  const Case cases[] = {
      // What remains from the position on; the position stays where it was.
      {"a file at byte 4", file, false, platform::InputKind::kMeasurable, 6, 0},
      // Measures 0, as /dev/null does on Linux.
      {"NUL", nul, true, platform::InputKind::kEmptyDevice, 0, 0},
      // A seek error, as on Linux, whatever the system would make of a seek.
      {"a pipe", reader, false, platform::InputKind::kNotSeekable, 0, 156},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::FileHandle handle{reinterpret_cast<std::uintptr_t>(c.handle)};
    const system::FileHandle programs{reinterpret_cast<std::uintptr_t>(c.handle)};
    EXPECT_EQ(system::IsCharacterDevice(programs), c.characterDevice);
    EXPECT_FALSE(system::IsTerminal(programs));
    EXPECT_EQ(platform::InputKindOf(handle), c.kind);
    platform::SystemError error;
    EXPECT_EQ(platform::QueryRemainingLength(handle, error), c.remaining);
    EXPECT_EQ(error.code, c.error);
  }
  // The log's own measure is the end.
  EXPECT_EQ(system::QueryFileSize(system::FileHandle{reinterpret_cast<std::uintptr_t>(file)}), 10u);
  LARGE_INTEGER position{};
  SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT);
  EXPECT_EQ(position.QuadPart, 4);
  // The pipe's bytes are all still there to be read.
  char bytes[4] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(reader, bytes, 3, &got, nullptr));
  EXPECT_EQ(std::string(bytes, got), "abc");
  CloseHandle(nul);
  CloseHandle(reader);
  CloseHandle(writer);
  CloseHandle(file);
}

// A read at an offset (a file's start read again) leaves the position of a plain
// read where it was, which Windows itself would move; at the end it is short.
TEST(Handles, AReadAtAnOffsetLeavesThePositionWhereItWas) {
  const HANDLE file = TenDigitFile("offset", 0);
  const platform::FileHandle handle{reinterpret_cast<std::uintptr_t>(file)};
  const auto read = [](auto&& call, std::int32_t count) {
    unsigned char bytes[16] = {};
    const std::int32_t got = call(bytes, count);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(got));
  };
  platform::SystemError error;
  const auto plain = [&](unsigned char* bytes, std::int32_t count) {
    return platform::ReadFully(handle, bytes, count, error);
  };
  const auto at = [&](std::uint64_t offset) {
    return [&handle, &error, offset](unsigned char* bytes, std::int32_t count) {
      return platform::ReadFullyAt(handle, offset, bytes, count, error);
    };
  };
  EXPECT_EQ(read(plain, 3), "012");
  EXPECT_EQ(read(at(0), 2), "01");
  EXPECT_EQ(read(at(6), 3), "678");
  EXPECT_EQ(read(plain, 3), "345");
  EXPECT_EQ(read(at(8), 5), "89");
  EXPECT_EQ(read(plain, 10), "6789");
  EXPECT_EQ(error.code, 0);
  CloseHandle(file);
}

// A second handle on an input, for the count ahead on another thread: its reads at
// offsets leave the input's position alone. A file whose opener shares nothing
// gives none.
TEST(Handles, ASecondHandleReadsWithoutMovingTheFirst) {
  const std::string path = TempPath("alongside");
  {
    const HANDLE file = TenDigitFile("alongside-unshared", 0);
    EXPECT_EQ(platform::OpenAlongside(platform::FileHandle{reinterpret_cast<std::uintptr_t>(file)}),
              platform::kNoFile);
    CloseHandle(file);
  }
  const HANDLE writer =
      CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(writer, "0123456789", 10, &written, nullptr);
  CloseHandle(writer);
  platform::SystemError error;
  const platform::FileHandle input = platform::OpenForReading(path, error);
  ASSERT_EQ(error.code, 0);
  unsigned char bytes[4] = {};
  EXPECT_EQ(platform::ReadFully(input, bytes, 3, error), 3);
  const platform::FileHandle second = platform::OpenAlongside(input);
  ASSERT_NE(second, platform::kNoFile);
  EXPECT_EQ(platform::ReadFullyAt(second, 7, bytes, 3, error), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 3), "789");
  EXPECT_EQ(platform::ReadFully(second, bytes, 2, error), 2) << "its own position, at 0";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 2), "01");
  EXPECT_EQ(platform::ReadFully(input, bytes, 4, error), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "3456");
  EXPECT_EQ(error.code, 0);
  platform::ReleaseFile(second);
  platform::ReleaseFile(input);
  DeleteFileA(path.c_str());
}

TEST(Handles, APipeWhoseWriterHasGoneIsAtItsEnd) {
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  DWORD written = 0;
  WriteFile(writer, "abc", 3, &written, nullptr);
  CloseHandle(writer);
  unsigned char buffer[16];
  const platform::FileHandle handle{reinterpret_cast<std::uintptr_t>(reader)};
  platform::SystemError error;
  EXPECT_EQ(platform::ReadFully(handle, buffer, sizeof buffer, error), 3);
  EXPECT_EQ(error.code, 0) << "ERROR_BROKEN_PIPE is the end, not a failure";
  EXPECT_EQ(platform::ReadFully(handle, buffer, sizeof buffer, error), 0);
  EXPECT_EQ(error.code, 0);
  CloseHandle(reader);
}

TEST(LogHandle, AppendsAtTheEndAndIsCutBackOnlyToWhereItWas) {
  const std::string path = TempPath("log");
  DeleteFileA(path.c_str());
  const HANDLE before =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  DWORD written = 0;
  WriteFile(before, "earlier\r\n", 9, &written, nullptr);
  CloseHandle(before);

  const system::FileHandle log = system::OpenLogForAppend(path.c_str(), 1000);
  ASSERT_EQ(system::TakeIoError(), 0);
  EXPECT_EQ(system::QueryFileSize(log), 9u);
  system::WriteText(log, "torn", 4);
  system::TruncateTo(log, 9);
  system::WriteText(log, "line\r\n", 6);
  system::CloseLog(log);
  EXPECT_EQ(system::TakeIoError(), 0);
  EXPECT_EQ(ReadFileBytes(path), "earlier\r\nline\r\n");
  DeleteFileA(path.c_str());
}

TEST(LogHandle, HeldByAnotherHandleItIsWaitedForThenGivenUp) {
  const std::string path = TempPath("held");
  const HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS,
                                  FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(system::OpenLogForAppend(path.c_str(), 300), system::kNoFile);
  EXPECT_GE(GetTickCount64() - start, 300u);
  EXPECT_EQ(system::TakeIoError(), system::kSharingViolation);
  CloseHandle(held);
}

TEST(LogHandle, AFailedCloseIsAFailedWrite) {
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  // A live handle that refuses to be closed (a closed one could be reused meanwhile).
  ASSERT_TRUE(
      SetHandleInformation(writer, HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE));
  system::CloseLog(system::FileHandle{reinterpret_cast<std::uintptr_t>(writer)});
  EXPECT_EQ(system::TakeIoError(), system::kWriteFailed);
  SetHandleInformation(writer, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0);
  CloseHandle(writer);
  CloseHandle(reader);
}

TEST(LogHandle, AReaderOfTheLogBlocksNoRunButAWriterIsWaitedFor) {
  const std::string path = TempPath("viewed");
  DeleteFileA(path.c_str());
  // A viewer that lets writers in, as a pager or an editor that follows the file.
  const HANDLE viewer = CreateFileA(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  const system::FileHandle log = system::OpenLogForAppend(path.c_str(), 300);
  ASSERT_EQ(system::TakeIoError(), 0);
  // While the log is held, another reader still gets in; another writer does not.
  const HANDLE secondViewer =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(secondViewer, INVALID_HANDLE_VALUE);
  const HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  system::WriteText(log, "line\r\n", 6);
  system::CloseLog(log);
  EXPECT_EQ(system::TakeIoError(), 0);
  CloseHandle(secondViewer);
  CloseHandle(viewer);
  EXPECT_EQ(ReadFileBytes(path), "line\r\n");
  DeleteFileA(path.c_str());
}

TEST(LogHandle, ACtrlCWhileItIsHeldEndsTheRunOnceTheLineIsWhole) {
  const std::string path = TempPath("ctrl-c");
  DeleteFileA(path.c_str());
  // Held until the log is closed, then the run ends with the system's own Ctrl+C
  // status, every time; not with the status the program would have had.
  EXPECT_EXIT(
      {
        FreeConsole();
        AllocConsole();
        SetConsoleCtrlHandler(nullptr, FALSE);  // Ctrl+C may come disabled from the parent
        const system::FileHandle log = system::OpenLogForAppend(path.c_str(), 1000);
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        // The event arrives on a thread of its own; without the hold the process
        // ends meanwhile, before the line is written.
        const ULONGLONG start = GetTickCount64();
        while (!system::TerminationHeld()) {
          if (GetTickCount64() - start > 30'000) system::EndProcess(4);  // no event came
          Sleep(1);
        }
        system::WriteText(log, "whole line\r\n", 12);
        system::CloseLog(log);
        system::EndProcess(3);
      },
      [](int status) { return static_cast<unsigned>(status) == 0xC000013Au; }, "");
  EXPECT_EQ(ReadFileBytes(path), "whole line\r\n");
  DeleteFileA(path.c_str());
}

}  // namespace
}  // namespace korvella
