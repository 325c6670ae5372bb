// What every system's runs are checked against.
#include "run_korvella.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

namespace korvella::testing {

std::string StartedRun::OutputSoFar() const {
  std::ifstream in(files_ + ".stdout", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void ExpectFailureReport(const std::string& output, int code, std::size_t minLevels) {
  const std::regex head(
      "Runtime error " + std::to_string(code) +
      " at \\$([0-9A-F]{8})\r\n  \\$([0-9A-F]{8})\r\n((?:  \\$[0-9A-F]{8}\r\n)*)\r\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(output, match, head)) << output;
  EXPECT_EQ(match[1], match[2]);
  EXPECT_EQ(match.suffix(), "") << "the report ends the output";
  EXPECT_GE(match[3].length() / 12, static_cast<long>(minLevels));
}

const FailureShapeCase kFailureShapeCases[] = {
    {"terminal, no level", Stream::Terminal, 0, 0, 0},
    {"terminal, one under its bound", Stream::Terminal, 8, 8, 0},
    {"terminal, at its bound", Stream::Terminal, 9, 9, 2},
    {"terminal, one past its bound", Stream::Terminal, 10, 9, 0},
    {"terminal, every level", Stream::Terminal, 257, 9, 2},
    {"pipe, no level", Stream::Pipe, 0, 0, 2},
    {"pipe, past a terminal's bound", Stream::Pipe, 10, 10, 0},
    {"pipe, one under every level", Stream::Pipe, 256, 256, 0},
    {"pipe, every level", Stream::Pipe, 257, 257, 2},
    {"file, no level", Stream::File, 0, 0, 0},
    {"file, past a terminal's bound", Stream::File, 10, 10, 2},
    {"file, one under every level", Stream::File, 256, 256, 2},
    {"file, every level", Stream::File, 257, 257, 0},
};
const std::size_t kFailureShapeCaseCount = std::size(kFailureShapeCases);

std::string ProbeFailureReport(int code, std::uint32_t location, std::size_t levels) {
  const auto hex = [](std::uint32_t offset) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(offset));
    return std::string(text);
  };
  std::string report = "Runtime error " + std::to_string(code) + " at $" + hex(location) +
                       "\r\n  $" + hex(location) + "\r\n";
  for (std::size_t i = 1; i <= levels; ++i) {
    report += "  $" + hex(location + static_cast<std::uint32_t>(i)) + "\r\n";
  }
  return report + "\r\n";
}

std::string ReportLines(const std::string& size, const std::string& precise,
                        const std::string& statistical, const std::string& average) {
  return "Size: " + size + " bytes\r\nPrecise: " + precise + " %\r\nStatistical: " + statistical +
         " %\r\nAverage: " + average + " %\r\n";
}

std::string LogLine(const std::string& precise, const std::string& statistical,
                    const std::string& average, const std::string& name1, const std::string& name2,
                    const std::string& size) {
  return "Precise: " + precise + "% (T=24.0), Stat: " + statistical + "%, Avg: " + average +
         "% for \"" + name1 + "\" and \"" + name2 + "\" (" + size + " x2 bytes read)\r\n";
}

std::string EqualFilesLogLine(const std::string& name1, const std::string& name2,
                              const std::string& size) {
  return LogLine(kHundred, kHundred, kHundred, name1, name2, size);
}

void ExpectReportThenFailure(const RunResult& run, int code) {
  EXPECT_EQ(run.status, code);
  EXPECT_THAT(run.output, ::testing::StartsWith(ReportLines("3", kHundred, kHundred, kHundred) +
                                                "Runtime error " + std::to_string(code) + " at $"));
  EXPECT_THAT(run.output, ::testing::EndsWith("\r\n\r\n"));
}

}  // namespace korvella::testing
