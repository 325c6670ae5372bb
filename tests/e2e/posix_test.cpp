// What only Linux has: FIFOs, sockets, /dev/full, /proc and /sys, resource
// limits, symlinks, termination signals and faults injected with LD_PRELOAD.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "korvella_command.h"
#include "run_korvella.h"

namespace korvella::testing {
namespace {

using ::testing::StartsWith;

// The calls a run made through the shim, in order, as its "sweep-record" fault
// left them in `dir`; the record is taken away.
std::vector<std::string> TakeRecordedCalls(const TempDir& dir) {
  std::vector<std::string> calls;
  std::istringstream record(dir.Get("sweep-calls"));
  for (std::string call; std::getline(record, call);) calls.push_back(call);
  std::filesystem::remove(dir / "sweep-calls");
  return calls;
}

TEST(ShortRead, AFileThatDeliversLessThanItsSize) {
  // Files named "...shrinks" end after their first 8 MiB while read, or after their
  // first MiB when read again (the shim), as if cut short meanwhile; the others are
  // whole. "late" equals the others up to its last MiB: file 1's equal start is
  // read again there.
  TempDir dir;
  for (const char* name : {"big", "shrinks", "also-shrinks"})
    dir.Put(name, std::string(10 << 20, 'x'));
  dir.Put("late", std::string(9 << 20, 'x') + std::string(1 << 20, 'y'));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* fault;
    std::string message;
  };
  const Case cases[] = {
      {"first file short", {"shrinks", "big"}, "shrink", "Error reading file shrinks\r\n"},
      {"second file short", {"big", "shrinks"}, "shrink", "Error reading file shrinks\r\n"},
      {"both short: the first is named",
       {"also-shrinks", "shrinks"},
       "shrink",
       "Error reading file also-shrinks\r\n"},
      {"first file short when read again",
       {"shrinks", "late"},
       "shrink-again",
       "Error reading file shrinks\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunKorvella(dir, {.arguments = c.arguments, .fault = c.fault});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, c.message);
    EXPECT_FALSE(std::filesystem::exists(dir / "korvella.log"));
  }
  // Read again, it fails (and so does any count ahead of it): the run ends with the
  // failure's code.
  const RunResult failed = RunKorvella(dir, {.arguments = {"big", "late"}, .fault = "pread-fails"});
  EXPECT_EQ(failed.status, 154);
  ExpectFailureReport(failed.output, 154, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "korvella.log"));
  // Only the count ahead's reads fail: it stops there, the rest is read again, and
  // the run is whole.
  const RunResult aside =
      RunKorvella(dir, {.arguments = {"big", "late"}, .fault = "pread-fails-aside"});
  std::filesystem::remove(dir / "korvella.log");
  const RunResult plain = RunKorvella(dir, {.arguments = {"big", "late"}});
  std::filesystem::remove(dir / "korvella.log");
  EXPECT_EQ(aside.status, 0);
  EXPECT_EQ(aside.output, plain.output);
  // A real one: a sysfs attribute claims 4096 bytes and delivers a few dozen.
  const std::string sysfs = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (access(sysfs.c_str(), R_OK) == 0) {
    dir.Put("page", std::string(4096, 'x'));
    const RunResult run = RunKorvella(dir, {.arguments = {sysfs, "page"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "Error reading file " + sysfs + "\r\n");
  }
}

TEST(Log, ALogThatCannotBeOpenedEndsWithTheSystemsCode) {
  struct Case {
    const char* name;
    std::string target;  // where korvella.log points
    int code;
  };
  const Case cases[] = {
      {"a symlink into a missing directory", "missing/korvella.log", 2},
      {"a symlink loop", "korvella.log", 3},
      {"a symlink to a directory", "/tmp", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Put("a", "abc");
    dir.Put("b", "abc");
    std::filesystem::create_symlink(c.target, dir / "korvella.log");
    ExpectReportThenFailure(RunKorvella(dir, {.arguments = {"a", "b"}}), c.code);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  }
}

// Each error the system can name, provoked at a call of a run (the shim makes it
// fail), ends with its own stored code.
TEST(StoredCodes, EachSystemErrorEndsWithItsCode) {
  TempDir dir;
  dir.Put("a", "abc");
  dir.Put("b", "abd");
  ASSERT_EQ(RunKorvella(dir, {.arguments = {"a", "b"}, .fault = "sweep-record"}).status, 0);
  const std::vector<std::string> calls = TakeRecordedCalls(dir);
  // The number of the n-th call (from 0) to `name`.
  const auto numberOf = [&calls](const std::string& name, int n) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i] == name && n-- == 0) return i;
    }
    ADD_FAILURE() << "no call " << name;
    return calls.size();
  };
  struct Case {
    const char* call;
    int occurrence;  // the log is the third open
    int error;
    int code;
  };
  const Case cases[] = {
      {"open", 2, ENOENT, 2},    {"open", 2, ENOTDIR, 3},   {"open", 2, ELOOP, 3},
      {"open", 2, EMFILE, 4},    {"open", 2, ENFILE, 4},    {"open", 2, EACCES, 5},
      {"open", 2, EPERM, 5},     {"open", 2, EISDIR, 5},    {"read", 0, EBADF, 6},
      {"read", 0, ENOMEM, 8},    {"open", 2, EROFS, 150},   {"open", 2, ENXIO, 152},
      {"open", 2, ENODEV, 152},  {"read", 0, EIO, 154},     {"lseek", 0, ESPIPE, 156},
      {"flock", 0, ENOLCK, 162}, {"open", 2, ETXTBSY, 5},   {"open", 2, EBUSY, 5},
      {"write", 0, ENOSPC, 101}, {"write", 0, EDQUOT, 101}, {"write", 0, EIO, 101},
      {"open", 2, EEXIST, 5},    {"open", 2, ENOTEMPTY, 5}, {"open", 2, ENAMETOOLONG, 206},
      {"lseek", 0, EINVAL, 87},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " fails with " + std::strerror(c.error));
    std::filesystem::remove(dir / "korvella.log");
    const std::string fault =
        "sweep " + std::to_string(numberOf(c.call, c.occurrence)) + " " + std::to_string(c.error);
    const RunResult run = RunKorvella(dir, {.arguments = {"a", "b"}, .fault = fault.c_str()});
    EXPECT_EQ(run.status, c.code);
    ExpectFailureReport(run.output, c.code, 1);
    EXPECT_EQ(dir.Get("korvella.log"), "") << "nothing appended";
  }
}

TEST(Log, DiskFullLeavesTheEarlierBytesAndNoTornLine) {
  const std::string before(1000, 'z');
  const std::string line = LogLine(kHundred, kHundred, kHundred, "a", "b", "3");
  for (const std::uint64_t room : {std::size_t{0}, std::size_t{100}, line.size() - 1}) {
    SCOPED_TRACE(room);
    TempDir dir;
    dir.Put("a", "abc");
    dir.Put("b", "abc");
    dir.Put("korvella.log", before);
    const RunResult run =
        RunKorvella(dir, {.arguments = {"a", "b"}, .fileSizeLimit = before.size() + room});
    ExpectReportThenFailure(run, 101);
    EXPECT_EQ(dir.Get("korvella.log"), before);
  }
}

TEST(Log, TheLockWaitIsTenSecondsByTheClockHoweverLongEachAttemptTakes) {
  TempDir dir;
  dir.Put("a", "abc");
  dir.Put("b", "abc");
  dir.Put("korvella.log", "held\r\n");
  HeldFile held(dir / "korvella.log");
  const auto started = std::chrono::steady_clock::now();
  const RunResult run = RunKorvella(dir, {.arguments = {"a", "b"}, .fault = "slow-flock"});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  ExpectReportThenFailure(run, 5);
  // Counting 10 ms per attempt, 20 ms more each would make it 30 s.
  EXPECT_GE(took.count(), 9.9);
  EXPECT_LT(took.count(), 20.0);
  EXPECT_EQ(dir.Get("korvella.log"), "held\r\n");
}

TEST(FailingOutput, AReportThatCannotBeWrittenOutLogsNothing) {
  // A file-size limit below the report's length: the write-out at its end fails.
  for (const std::uint64_t limit : {1, 60}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    dir.Put("a", "abc");
    dir.Put("b", "abc");
    const RunResult run = RunKorvella(dir, {.arguments = {"a", "b"}, .fileSizeLimit = limit});
    EXPECT_EQ(run.status, 101);
    EXPECT_FALSE(std::filesystem::exists(dir / "korvella.log"));
  }
}

TEST(FailingOutput, AFullCharacterDeviceFailsAtTheFirstLineEnd) {
  // Before the log is touched.
  TempDir dir;
  dir.Put("a", "abc");
  dir.Put("b", "abc");
  const RunResult run = RunKorvella(dir, {.arguments = {"a", "b"}, .output = Stream::DevFull});
  EXPECT_EQ(run.status, 101);
  EXPECT_FALSE(std::filesystem::exists(dir / "korvella.log"));
}

TEST(HostileInputs, SpecialFilesEndWithTheirMessageOrCode) {
  TempDir dir;
  dir.Put("b", "0123456789");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A listening socket in the directory.
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (dir / "socket").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(sock, 1), 0);

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string outputStart;
  };
  const Case cases[] = {
      // The open must not wait for a writer; the size query then fails.
      {"a FIFO without writer cannot be measured", {"fifo", "b"}, 156, "Runtime error 156 at $"},
      {"a socket cannot be opened", {"socket", "b"}, 1, "Error: can't open file socket\r\n"},
      {"/dev/null is empty", {"/dev/null", "b"}, 1, kEmpty},
      {"/dev/zero measures 0", {"b", "/dev/zero"}, 1, kEmpty},
      // procfs refuses a seek to the end: EINVAL, stored as 87.
      {"a /proc file cannot be measured", {"/proc/self/status", "b"}, 87, "Runtime error 87 at $"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunKorvella(dir, {.arguments = c.arguments});
    EXPECT_EQ(run.status, c.status);
    EXPECT_THAT(run.output, StartsWith(c.outputStart));
    EXPECT_FALSE(std::filesystem::exists(dir / "korvella.log"));
  }
  close(sock);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(Resources, NoSecondThreadToBeHad) {
  // Large enough for the second counting thread.
  TempDir dir;
  std::string a(1 << 20, '\0'), b(1 << 20, '\0');
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<char>(i * 7);
    b[i] = static_cast<char>(i % 5 == 0 ? i : i * 7);
  }
  dir.Put("a", a);
  dir.Put("b", b);
  const RunResult free = RunKorvella(dir, {.arguments = {"a", "b"}});
  ASSERT_EQ(free.status, 0);
  const std::string log = dir.Get("korvella.log");

  struct Case {
    const char* name;
    RunOptions options;
  };
  std::vector<Case> cases = {
      {"thread creation refused", {.arguments = {"a", "b"}, .fault = "no-thread"}},
  };
  // The sanitizers' shadow memory does not fit under such a limit.
  // Nor do an emulator's own reservations: the limit would measure the emulator.
  if (!kSanitized && KorvellaCommand().size() == 1) {
    cases.push_back(
        {"ulimit -v 50000", {.arguments = {"a", "b"}, .addressSpaceLimit = 50000 << 10}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "korvella.log");
    const RunResult run = RunKorvella(dir, c.options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, free.output);
    EXPECT_EQ(dir.Get("korvella.log"), log);
  }
}

TEST(LogFaults, ATerminationSignalWhileTheLogIsWrittenWaitsForTheWholeLine) {
  // Long names: the line takes three writes, and the signal, sent to the process,
  // comes after the first. Small inputs, and inputs large enough for the second
  // counting thread, which must not take the signal either. The report is out
  // before the log is taken; the signal's own status ends the run.
  const std::pair<const char*, int> signals[] = {
      {"term-mid-log", SIGTERM}, {"int-mid-log", SIGINT}, {"hup-mid-log", SIGHUP}};
  for (const auto& [fault, signal] : signals) {
    for (const std::size_t size : {std::size_t{3}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(fault) + ", " + std::to_string(size) + " bytes");
      TempDir dir;
      const std::string name1(200, 'p'), name2(200, 'q');
      dir.Put(name1, std::string(size, 'x'));
      dir.Put(name2, std::string(size, 'x'));
      dir.Put("korvella.log", "earlier\r\n");
      const RunResult run = RunKorvella(dir, {.arguments = {name1, name2}, .fault = fault});
      EXPECT_TRUE(run.signaled);
      EXPECT_EQ(run.status, 128 + signal);
      EXPECT_EQ(run.output, ReportLines(std::to_string(size), kHundred, kHundred, kHundred));
      EXPECT_EQ(dir.Get("korvella.log"),
                "earlier\r\n" + EqualFilesLogLine(name1, name2, std::to_string(size)));
    }
  }
}

TEST(LogFaults, ALogKeptElsewhereThroughASymlink) {
  TempDir dir;
  dir.Put("a", "abc");
  dir.Put("b", "abc");
  std::filesystem::create_directory(dir / "logs");
  std::filesystem::create_symlink("logs/kept.log", dir / "korvella.log");
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(RunKorvella(dir, {.arguments = {"a", "b"}}).status, 0);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "korvella.log"));
  EXPECT_EQ(dir.Get("logs/kept.log"),
            EqualFilesLogLine("a", "b", "3") + EqualFilesLogLine("a", "b", "3"));
}

TEST(LogFaults, AFailedCloseOfTheLogIsAFailedWrite) {
  TempDir dir;
  dir.Put("a", "abc");
  dir.Put("b", "abc");
  const RunResult run = RunKorvella(dir, {.arguments = {"a", "b"}, .fault = "log-close-fails"});
  EXPECT_EQ(run.status, 101);
  EXPECT_THAT(run.output, StartsWith(ReportLines("3", kHundred, kHundred, kHundred) +
                                     "Runtime error 101 at $"));
  ExpectFailureReport(run.output, 101, 2);
}

// Each call korvella makes through the C library, failing in turn with each error
// that call can really return: every run still ends by an exit with a true status,
// and the log holds this run's line only after a complete run.
TEST(SystemCallSweep, EveryCallFailingInTurnEndsWithATrueStatusAndAnHonestLog) {
  const std::map<std::string, std::vector<int>> errors = {
      {"open", {EACCES, EMFILE, ENOMEM, EINTR, EIO, ENOSPC}},
      {"fcntl", {EBADF}},
      {"fstat", {EIO, ENOMEM, EOVERFLOW}},
      {"lseek", {EINVAL, EOVERFLOW, ESPIPE}},
      {"read", {EIO, EINTR, EAGAIN, ENOMEM}},
      {"pread", {EIO, EINTR, ENOMEM}},
      {"write", {EIO, ENOSPC, EDQUOT, EFBIG, EINTR, EAGAIN, EPIPE}},
      {"close", {EIO, EINTR, ENOSPC}},
      {"flock", {EINTR, ENOLCK, EWOULDBLOCK}},
      {"ftruncate", {EIO, EINTR}},
      {"madvise", {EINVAL, ENOMEM, EAGAIN}},
      {"pthread_create", {EAGAIN}},
  };
  const std::regex expected(
      "(Error: can't open file [ab]\r\n|Error: can'not compare empty files\r\n)?" +
      std::string(kUsage) + "|Error reading file [ab]\r\n");
  const std::string before = "earlier\r\n";
  // Three bytes; and a pair equal for its first MiB and more, whose start is read
  // again.
  const std::string equalStart((1 << 20) + 5, 'x');
  const std::pair<std::string, std::string> pairs[] = {{"abc", "abd"},
                                                       {equalStart + "a", equalStart + "b"}};
  for (const auto& [a, b] : pairs)
    for (const Stream output : {Stream::File, Stream::Pipe}) {
      SCOPED_TRACE(std::to_string(a.size()) + " bytes, " +
                   (output == Stream::File ? "output to a file" : "output to a pipe"));
      TempDir dir;
      dir.Put("a", a);
      dir.Put("b", b);
      dir.Put("korvella.log", before);
      const RunResult clean =
          RunKorvella(dir, {.arguments = {"a", "b"}, .output = output, .fault = "sweep-record"});
      ASSERT_EQ(clean.status, 0);
      const std::string line = dir.Get("korvella.log").substr(before.size());
      ASSERT_THAT(line, StartsWith("Precise: "));
      const std::vector<std::string> calls = TakeRecordedCalls(dir);
      ASSERT_GE(calls.size(), 20u) << "the record of calls";

      for (std::size_t number = 0; number < calls.size(); ++number) {
        ASSERT_TRUE(errors.count(calls[number])) << "no errors listed for " << calls[number];
        for (const int error : errors.at(calls[number])) {
          const std::string fault = "sweep " + std::to_string(number) + " " + std::to_string(error);
          SCOPED_TRACE(fault + ": " + calls[number] + " fails with " + std::strerror(error));
          dir.Put("korvella.log", before);
          const RunResult run =
              RunKorvella(dir, {.arguments = {"a", "b"}, .output = output, .fault = fault.c_str()});
          ASSERT_FALSE(run.signaled) << "ended by signal " << run.status - 128;
          const std::string log = dir.Get("korvella.log");
          if (run.status == 0) {
            EXPECT_EQ(run.output, clean.output);
            EXPECT_EQ(log, before + line);
            continue;
          }
          if (run.status == 1) {
            EXPECT_TRUE(std::regex_match(run.output, expected)) << run.output;
          } else {
            ExpectFailureReport(run.output, run.status, 1);
            // Before the report, only what the clean run printed, or part of it.
            const std::string printed = run.output.substr(0, run.output.find("Runtime error "));
            EXPECT_EQ(clean.output.compare(0, printed.size(), printed), 0) << run.output;
          }
          // Only a failed close of the log itself comes after the line.
          const bool logClose = calls[number] == "close" && run.status == 101;
          if (!(logClose && log == before + line)) {
            EXPECT_EQ(log, before);
          }
        }
      }
    }
}

}  // namespace
}  // namespace korvella::testing
