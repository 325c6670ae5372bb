// libkorvella gives the program's digits: the same pairs through both, compared
// byte for byte, on every system and CPU the tests run on.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "korvella.h"
#include "run_korvella.h"

namespace korvella::testing {
namespace {

TEST(Library, TheProgramsDigitsForTheSamePairs) {
  struct Case {
    const char* name;
    std::size_t size1, size2;
    int spread;              // byte values 0..spread-1 in the second file
    std::size_t equalStart;  // the first bytes of the second file are the first file's
    std::size_t consumed;    // nonzero: the first file is standard input, read this far
  };
  const std::size_t chunk = std::size_t{8} << 20;
  const std::size_t mib = std::size_t{1} << 20;
  const Case cases[] = {
      {"one byte", 1, 1, 256, 0, 0},
      {"ten against seven", 10, 7, 256, 0, 0},
      {"small, alike", 1000, 1000, 2, 0, 0},
      {"one below the chunk", chunk - 1, chunk - 1, 256, 0, 0},
      {"the chunk", chunk, chunk, 5, 0, 0},
      {"one past the chunk", chunk + 1, chunk + 1, 256, 0, 0},
      {"equal for three and a half MiB", 5 * mib, 5 * mib, 256, 7 * mib / 2, 0},
      {"equal throughout", 3 * mib + 1, 3 * mib + 9, 256, 3 * mib + 1, 0},
      {"standard input read a MiB into, then equal for two", 3 * mib, 3 * mib, 256, 2 * mib, mib},
  };
  std::mt19937 random(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string a(c.size1, '\0'), b(c.size2, '\0');
    for (auto& byte : a) byte = static_cast<char>(random());
    for (auto& byte : b) byte = static_cast<char>(random() % static_cast<unsigned>(c.spread));
    std::copy_n(a.begin(), c.equalStart, b.begin());
    TempDir dir;
    dir.Put("a", a);
    dir.Put("b", b);
    const RunResult run = c.consumed == 0
                              ? RunKorvella(dir, {.arguments = {"a", "b"}})
                              : RunKorvella(dir, {.arguments = {"", "b"},
                                                  .input = Stream::File,
                                                  .inputText = std::string(c.consumed, '\xff') + a,
                                                  .inputConsumed = c.consumed});
    ASSERT_EQ(run.status, 0);

    // The leading bytes both share, fed in uneven pieces.
    const std::size_t length = std::min(a.size(), b.size());
    korvella_comparison* const comparison = korvella_create();
    ASSERT_NE(comparison, nullptr);
    for (std::size_t at = 0, piece = 1; at < length; at += piece, piece = piece * 3 + 1) {
      piece = std::min(piece, length - at);
      korvella_feed(comparison, a.data() + at, b.data() + at, piece);
    }
    korvella_scores scores{};
    ASSERT_EQ(korvella_finish(comparison, &scores), 0);
    korvella_destroy(comparison);
    const std::string report = ReportLines(std::to_string(scores.compared_length), scores.precise,
                                           scores.statistical, scores.average);
    const std::string warning =
        a.size() != b.size() ? "Warning: file sizes mismatch, take care!\r\n" : "";
    EXPECT_EQ(run.output, warning + report);
  }
}

}  // namespace
}  // namespace korvella::testing
