// Hostile inputs and failing systems, provoked for real: every run must end with
// a true status, and the log must hold whole lines only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/scores.h"
#include "results/format.h"
#include "run_korvella.h"

namespace korvella::testing {
namespace {

TEST(FailingOutput, StandardOutputEnds) {
  struct Case {
    const char* name;
    Stream output;
    int status;
    bool logged;
  };
  const Case cases[] = {
      // The null device takes its place: the run completes.
      {"closed", Stream::Closed, 0, true},
      // The report is written out before the log is touched; that fails, and a
      // failed run logs nothing.
      {"pipe without reader", Stream::PipeReaderGone, 101, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Put("a", "abc");
    dir.Put("b", "abc");
    const RunResult run = RunKorvella(dir, {.arguments = {"a", "b"}, .output = c.output});
    EXPECT_EQ(run.status, c.status);
    if (c.logged) {
      EXPECT_EQ(dir.Get("korvella.log"), EqualFilesLogLine("a", "b", "3"));
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "korvella.log"));
    }
  }
}

TEST(HostileInputs, AReadTheSystemRefusesEndsInTheFailureReport) {
  // Standard input open for writing only: it can be measured, but not read.
  TempDir dir;
  dir.Put("b", "hello");
  const RunResult run = RunKorvella(
      dir, {.arguments = {"", "b"}, .input = Stream::WriteOnlyFile, .inputText = "hello"});
  EXPECT_EQ(run.status, kReadRefusedCode);
  EXPECT_THAT(run.output,
              ::testing::StartsWith("Runtime error " + std::to_string(kReadRefusedCode) + " at $"));
  ExpectFailureReport(run.output, kReadRefusedCode, 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "korvella.log"));
}

TEST(HostileInputs, OddNamesArePrintedAndLoggedAsTypedControlCharactersAsQuestionMarks) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"with space", "with space"},
      {"caf\xe9 \x80\xff", "caf\xe9 \x80\xff"},
      {"-leading-dash", "-leading-dash"},
      {std::string(255, 'n'), std::string(255, 'n')},
      // A line feed would split the log line; an escape sequence would reach the
      // user's terminal.
      {"line\nfeed", "line?feed"},
      {"tab\tand\rreturn", "tab?and?return"},
      {"\x1b]0;title\x07", "?]0;title?"},
      {"del\x7f\x1f", "del??"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown.substr(0, 20));
    TempDir dir;
    // Windows names hold no control characters; such a name can only be missing.
    dir.Put("other", "xyz");
    if (!kWindows || c.name == c.shown) {
      dir.Put(c.name, "xyz");
      const RunResult run = RunKorvella(dir, {.arguments = {c.name, "other"}});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(dir.Get("korvella.log"), EqualFilesLogLine(c.shown, "other", "3"));
    }
    const RunResult missing = RunKorvella(dir, {.arguments = {"other", "x" + c.name}});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output,
              "Error: can't open file x" + c.shown.substr(0, 254) + "\r\n" + kUsage);
  }
  // 300 bytes: only the first 255 are opened, printed and logged.
  const std::string longName(300, 'L');
  TempDir dir;
  dir.Put(longName.substr(0, 255), "xyz");
  dir.Put("other", "xyz");
  EXPECT_EQ(RunKorvella(dir, {.arguments = {longName, "other"}}).status, 0);
  EXPECT_EQ(dir.Get("korvella.log"), EqualFilesLogLine(longName.substr(0, 255), "other", "3"));
}

TEST(HostileInputs, SparseFilesOfFiveGibibytes) {
  TempDir dir;
  const std::uint64_t size = 5ull << 30;
  const std::uint64_t where = size - 12345;
  for (const char* name : {"a", "b"}) {
    std::ofstream(dir / name, std::ios::binary).put('\0');
    std::filesystem::resize_file(dir / name, size);
  }
  {
    std::fstream b(dir / "b", std::ios::binary | std::ios::in | std::ios::out);
    b.seekp(static_cast<std::streamoff>(where));
    b.put('\x01');
  }
  const RunResult run = RunKorvella(dir, {.arguments = {"a", "b"}});
  EXPECT_EQ(run.status, 0);
  // One pair differs by 1: the totals are known without reading 10 GiB here.
  ByteHistogram h1{}, h2{};
  h1[0] = size;
  h2[0] = size - 1;
  h2[1] = 1;
  const Extended statistical = StatisticalScoreOf(h1, h2, size);
  const Extended precise = PreciseScoreOf(Extended(1) / 24, size);
  EXPECT_EQ(run.output,
            ReportLines("5368709120", FormatFixed(precise, 15), FormatFixed(statistical, 15),
                        FormatFixed(AverageScore(statistical, precise), 15)));
}

}  // namespace
}  // namespace korvella::testing
