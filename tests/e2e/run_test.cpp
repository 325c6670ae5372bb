// Complete runs: the report, the log, and the runs cut short by a file that
// delivers less than it measured.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "run_korvella.h"

namespace korvella::testing {
namespace {

using ::testing::StartsWith;

// Each case writes two files named "a" and "b" into a fresh directory, runs with both names, and
// checks the exit status, the console report and the whole of korvella.log. Because the log is
// compared whole, it must hold exactly this run's one line.
TEST(Report, TheReportAndTheLogLineOfACompleteRun) {
  // The warning comes before the report whenever the two sizes differ, whichever file is the
  // longer.
  const std::string kWarning = "Warning: file sizes mismatch, take care!\r\n";
  struct Case {
    const char* name;
    std::string bytes1, bytes2;
    std::string output;
    std::string log;
  };
  // The first case spells out the report and the log line in full rather than building them with
  // ReportLines and LogLine. Worked number for the second case: (66.666666666666667 + 100) / 2
  // gives 83.333333333333333.
  const Case cases[] = {
      {"identical files of 1024 bytes", std::string(1024, 'q'), std::string(1024, 'q'),
       "Size: 1024 bytes\r\n"
       "Precise: 100.000000000000000 %\r\n"
       "Statistical: 100.000000000000000 %\r\n"
       "Average: 100.000000000000000 %\r\n",
       "Precise: 100.000000000000000% (T=24.0), Stat: 100.000000000000000%, Avg: "
       "100.000000000000000% for \"a\" and \"b\" (1024 x2 bytes read)\r\n"},
      // The average of the scores, not of their printed digits (66.67 + 100).
      {"average from the scores", std::string("\x00\x08", 2), std::string("\x08\x00", 2),
       ReportLines("2", "66.666666666666667", kHundred, "83.333333333333333"),
       LogLine("66.666666666666667", kHundred, "83.333333333333333", "a", "b", "2")},
      // Only the shorter length is compared, whichever file is the shorter.
      {"sizes ten and seven", "0123456789", "0123456",
       kWarning + ReportLines("7", kHundred, kHundred, kHundred),
       LogLine(kHundred, kHundred, kHundred, "a", "b", "7")},
      {"sizes seven and ten", "0123456", "0123456789",
       kWarning + ReportLines("7", kHundred, kHundred, kHundred),
       LogLine(kHundred, kHundred, kHundred, "a", "b", "7")},
      {"one byte 0 against FF", std::string(1, '\0'), "\xff",
       ReportLines("1", "95.833333333333333", "0.000000000000000", "47.916666666666667"),
       LogLine("95.833333333333333", "0.000000000000000", "47.916666666666667", "a", "b", "1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new TempDir per case keeps each run's log apart; a shared one would collect lines from
    // earlier cases and fail the log comparison.
    TempDir dir;
    dir.Put("a", c.bytes1);
    dir.Put("b", c.bytes2);
    const RunResult run = RunKorvella(dir, {.arguments = {"a", "b"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(dir.Get("korvella.log"), c.log);
  }
}

// Standard input is a file whose first 3 bytes are already consumed, and the remainder is compared
// against "b", which always holds 10 bytes. For example, "xyz0123456" leaves 7 bytes, so 7 bytes
// are compared and the size warning is printed.
TEST(Inputs, StandardInputAlreadyPartlyReadIsMeasuredFromWhereItStands) {
  // A caller read "xyz" before korvella started: only what remains is compared.
  struct Case {
    const char* name;
    std::string input;
    std::string output;
    std::string logSize;
  };
  const Case cases[] = {
      {"what remains is as long as the other file", "xyz0123456789",
       ReportLines("10", kHundred, kHundred, kHundred), "10"},
      {"what remains is the shorter", "xyz0123456",
       "Warning: file sizes mismatch, take care!\r\n" +
           ReportLines("7", kHundred, kHundred, kHundred),
       "7"},
      {"nothing remains", "xyz", kEmpty + kUsage, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Put("b", "0123456789");
    const RunResult run = RunKorvella(
        dir,
        {.arguments = {"", "b"}, .input = Stream::File, .inputText = c.input, .inputConsumed = 3});
    EXPECT_EQ(run.output, c.output);
    // An empty logSize marks the case where nothing remains: the run treats it as an empty file,
    // ends with status 1 and creates no log.
    if (c.logSize.empty()) {
      EXPECT_EQ(run.status, 1);
      EXPECT_FALSE(std::filesystem::exists(dir / "korvella.log"));
    } else {
      EXPECT_EQ(run.status, 0);
      // The first name is logged as the empty string it was given as.
      EXPECT_EQ(dir.Get("korvella.log"), EqualFilesLogLine("", "b", c.logSize));
    }
  }
}

// The log must grow only by the runs' lines placed right after the earlier bytes. No line end is
// added, the trailing 1A byte is kept, and nothing is cut.
TEST(Log, AppendsAfterTheExistingBytesWhateverTheyAre) {
  const std::string line = LogLine(kHundred, kHundred, kHundred, "a", "b", "3");
  const std::string earlier[] = {"", "old line\r\n", "no line end", "ends in EOF\x1a",
                                 std::string(1000, 'z')};
  for (const auto& before : earlier) {
    // Only the first 20 bytes name the case, so the 1000-byte one stays short in the trace.
    SCOPED_TRACE(before.substr(0, 20));
    TempDir dir;
    dir.Put("a", "abc");
    dir.Put("b", "abc");
    // The empty case puts no log at all, so the first run creates it.
    if (!before.empty()) dir.Put("korvella.log", before);
    EXPECT_EQ(RunKorvella(dir, {.arguments = {"a", "b"}}).status, 0);
    EXPECT_EQ(dir.Get("korvella.log"), before + line);
    // Swapped names give a second, different line, so the order of the two appends shows in the
    // log.
    EXPECT_EQ(RunKorvella(dir, {.arguments = {"b", "a"}}).status, 0);
    EXPECT_EQ(dir.Get("korvella.log"),
              before + line + LogLine(kHundred, kHundred, kHundred, "b", "a", "3"));
  }
}

TEST(Log, LongNamesAndSeparatorsAsTyped) {
  TempDir dir;
  const std::string name1(255, 'a');
  const std::string name2(255, 'b');
  dir.Put(name1, "xyz");
  dir.Put(name2, "xyz");
  std::filesystem::create_directory(dir / "sub");
  dir.Put("sub/c", "xyz");
  ASSERT_EQ(RunKorvella(dir, {.arguments = {name1, name2}}).status, 0);
  // Names that differ only in the separator are not the same name, and each is logged exactly as
  // typed.
  ASSERT_EQ(RunKorvella(dir, {.arguments = {"sub/c", "sub\\c"}}).status, 0);
  const std::string first = LogLine(kHundred, kHundred, kHundred, name1, name2, "3");
  // The first line is longer than 256 bytes, so this shows a long line is logged without being
  // cut.
  EXPECT_GT(first.size(), 256u);
  EXPECT_EQ(dir.Get("korvella.log"),
            first + LogLine(kHundred, kHundred, kHundred, "sub/c", "sub\\c", "3"));
}

// Appending to a directory named korvella.log fails. The report is still printed first, and the
// run then ends in the failure report with code 5.
TEST(Log, ADirectoryInItsPlaceEndsInTheFailureReport) {
  TempDir dir;
  dir.Put("a", "abc");
  dir.Put("b", "abc");
  std::filesystem::create_directory(dir / "korvella.log");
  ExpectReportThenFailure(RunKorvella(dir, {.arguments = {"a", "b"}}), 5);
}

// HeldFile keeps korvella.log locked. First the lock is released while a run waits, then it is
// kept until a second run gives up.
TEST(Log, ARunWaitsForTheLockThenGivesUpAsASharingViolation) {
  TempDir dir;
  dir.Put("a", "abc");
  dir.Put("b", "abc");
  dir.Put("korvella.log", "held\r\n");
  auto held = std::make_unique<HeldFile>(dir / "korvella.log");

  // The report is written out before the log is taken: once it is there, the run
  // is at the lock, and still running because it waits.
  StartedRun waiting(dir, {.arguments = {"a", "b"}});
  const std::string report = ReportLines("3", kHundred, kHundred, kHundred);
  // Polling ends once the whole report is out or after 60 seconds, so a run that never prints
  // cannot hang the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waiting.OutputSoFar() != report && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Still running with the whole report printed shows the run is blocked at the lock, not
  // finished.
  EXPECT_TRUE(waiting.Running());
  held->Release();
  EXPECT_EQ(waiting.Wait().status, 0);
  EXPECT_EQ(dir.Get("korvella.log"),
            "held\r\n" + LogLine(kHundred, kHundred, kHundred, "a", "b", "3"));

  // Held for good: after ten seconds the run gives up, the log untouched.
  const std::string before = dir.Get("korvella.log");
  // Assigning a new HeldFile destroys the released one and takes the lock again.
  held = std::make_unique<HeldFile>(dir / "korvella.log");
  const auto started = std::chrono::steady_clock::now();
  ExpectReportThenFailure(RunKorvella(dir, {.arguments = {"a", "b"}}), 5);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  // The bounds of 9.9 and 20 seconds bracket the ten-second give-up: they rule out giving up at
  // once and leave room for a slow machine.
  EXPECT_GE(took.count(), 9.9);
  EXPECT_LT(took.count(), 20.0);
  // The lock is dropped before the log is read, so the read is not blocked by it.
  held.reset();
  EXPECT_EQ(dir.Get("korvella.log"), before);
}

// 32 runs started together, with alternating name order, all append to one log. The log must split
// into whole lines, each equal to one of the two expected lines.
TEST(Log, ParallelRunsEachAppendTheirWholeLine) {
  TempDir dir;
  const std::string name1(200, 'p');
  const std::string name2(200, 'q');
  // 200-byte names and 100000-byte files make each run and its line long, which widens the window
  // in which appends could interleave.
  dir.Put(name1, std::string(100000, 'm'));
  dir.Put(name2, std::string(100000, 'm'));
  constexpr int kRuns = 32;
  std::vector<std::unique_ptr<StartedRun>> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::make_unique<StartedRun>(
        dir, RunOptions{.arguments = {i % 2 ? name1 : name2, i % 2 ? name2 : name1}}));
  }
  for (auto& run : runs) EXPECT_EQ(run->Wait().status, 0);
  const std::string forward = LogLine(kHundred, kHundred, kHundred, name1, name2, "100000");
  const std::string backward = LogLine(kHundred, kHundred, kHundred, name2, name1, "100000");
  const std::string log = dir.Get("korvella.log");
  std::size_t at = 0;
  int lines = 0;
  while (at < log.size()) {
    // compare with a length past the end compares only what is left, so a final line that is cut
    // off fails both checks.
    const bool isForward = log.compare(at, forward.size(), forward) == 0;
    const bool isBackward = log.compare(at, backward.size(), backward) == 0;
    ASSERT_TRUE(isForward || isBackward) << "torn line at byte " << at;
    // Both lines have the same length, since the names are equally long and only swap places, so
    // one step fits either line.
    at += forward.size();
    ++lines;
  }
  // Exactly kRuns lines means no line was lost and none was doubled.
  EXPECT_EQ(lines, kRuns);
}

}  // namespace
}  // namespace korvella::testing
