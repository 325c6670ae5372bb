#include "console/progress_line.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace korvella::common {
namespace {

// What the line wrote, and the width the terminal tells: the test's own terminal.
std::string written;
std::size_t columns = 0;

void Capture(std::string_view text) { written += text; }
std::size_t Columns() { return columns; }

constexpr std::string_view kFull = "12 of 300 files, 4.5 MiB, 1.2 MiB/s, 0:03 left";  // 46
constexpr std::string_view kCounted = "12 of 300 files, 4.5 MiB";                     // 24
constexpr std::string_view kCount = "12 of 300 files";                                // 15

TEST(ProgressLine, TheLongestFormThatFitsAndNeverTheLastColumn) {
  struct Case {
    const char* name;
    std::size_t columns;
    std::string drawn;
  };
  const Case cases[] = {
      {"width unknown: the full line", 0, std::string(kFull)},
      {"wide", 80, std::string(kFull)},
      {"one column more than the full line", 47, std::string(kFull)},
      {"exactly the full line: it would reach the last column", 46, std::string(kCounted)},
      {"40 columns", 40, std::string(kCounted)},
      {"no room for the bytes", 24, std::string(kCount)},
      {"narrower than the shortest: cut", 10, "12 of 300"},
      {"one column", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    written.clear();
    columns = c.columns;
    ProgressLine line(Capture, Columns);
    line.ShowFitted({kFull, kCounted, kCount});
    EXPECT_EQ(written, "\r" + c.drawn);
  }
}

TEST(ProgressLine, FollowsAResizeAndBlanksNoFurtherThanTheWidth) {
  written.clear();
  columns = 80;
  ProgressLine line(Capture, Columns);
  line.ShowFitted({kFull, kCounted, kCount});
  EXPECT_EQ(written, "\r" + std::string(kFull));
  // Narrowed to 30: the short form, blanks up to the 29th column at most.
  written.clear();
  columns = 30;
  line.ShowFitted({kFull, kCounted, kCount});
  EXPECT_EQ(written, "\r" + std::string(kCounted) + std::string(29 - kCounted.size(), ' '));
  // Widened again: the full line, and the erase covers just what is shown.
  written.clear();
  columns = 100;
  line.ShowFitted({kFull, kCounted, kCount});
  EXPECT_EQ(written, "\r" + std::string(kFull));
  // Narrowed again before the erase: the blanks stop short of the last column.
  written.clear();
  columns = 20;
  line.Erase();
  EXPECT_EQ(written, "\r" + std::string(19, ' ') + "\r");
  EXPECT_FALSE(line.Shown());
}

}  // namespace
}  // namespace korvella::common
