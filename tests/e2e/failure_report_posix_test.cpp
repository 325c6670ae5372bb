// The failure report's shape on a terminal, a pipe and a file, bounds included.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "run_korvella.h"

namespace korvella::testing {
namespace {

// For each case, the probe must exit with 154 after printing its report lines. The location is
// read back from the CRLF-ended header as eight hex digits and passed to ProbeFailureReport, so
// that the whole output can be compared exactly.
TEST(FailureReport, ItsShapeOnEachKindOfOutput) {
  TempDir dir;
  for (std::size_t i = 0; i < kFailureShapeCaseCount; ++i) {
    const FailureShapeCase& c = kFailureShapeCases[i];
    SCOPED_TRACE(c.name);
    const RunResult run =
        RunKorvella(dir, {.program = KORVELLA_FAILURE_PROBE,
                          .arguments = {std::to_string(c.levels), std::to_string(c.lines)},
                          .output = c.output});
    EXPECT_EQ(run.status, 154);
    std::smatch location;
    ASSERT_TRUE(std::regex_search(run.output, location,
                                  std::regex("Runtime error 154 at \\$([0-9A-F]{8})\r\n")))
        << run.output;
    std::string expected;
    for (int line = 0; line < c.lines; ++line) expected += "Size: 3 bytes\r\n";
    expected += ProbeFailureReport(154, std::stoul(location[1], nullptr, 16), c.shown);
    EXPECT_EQ(run.output, expected);
  }
}

}  // namespace
}  // namespace korvella::testing
