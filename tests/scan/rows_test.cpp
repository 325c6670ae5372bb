// korvella-scan's rows on their own: what a sorted scan holds until its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "rows/order.h"

namespace korvella::scan {
namespace {

// A compared row scoring `average` (two decimals), named by its index.
Row Scored(int index, int hundredths, std::vector<std::string>& names) {
  Row row;
  row.name = names[static_cast<std::size_t>(index)];
  const std::string score =
      std::to_string(hundredths / 100) + "." + std::to_string(100 + hundredths % 100).substr(1);
  std::snprintf(row.scores.average, sizeof row.scores.average, "%s", score.c_str());
  row.larger = row.scores.compared_length = 1;
  return row;
}

TEST(BestRows, HoldsTheBestTopRowsAloneAndGivesThemInOrder) {
  constexpr int kRows = 1000;
  std::vector<std::string> names;
  // Scores spread over 0..99.99, in an order of their own; the best first, apart.
  std::vector<int> scores;
  for (int i = 0; i < kRows; ++i) {
    names.push_back("f" + std::to_string(100000 + i));
    scores.push_back((i * 7919) % 10000);
  }
  std::vector<int> best = scores;
  std::sort(best.rbegin(), best.rend());
  const auto atLeast99 = static_cast<std::size_t>(
      std::count_if(scores.begin(), scores.end(), [](int score) { return score >= 9900; }));
  struct Case {
    const char* name;
    SortKey key;
    Keep keep;
    std::size_t most;  // rows held at any time
    std::size_t given;
  };
  Keep top10;
  top10.top = 10;
  Keep none;
  none.top = 0;
  Keep all;
  Keep atLeast;
  atLeast.min = "99";
  const Case cases[] = {
      {"the ten best", SortKey::kAverage, top10, 10, 10},
      {"the ten best, by name", SortKey::kName, top10, 10, 10},
      {"none", SortKey::kAverage, none, 0, 0},
      {"every row", SortKey::kAverage, all, kRows, kRows},
      {"those of at least 99", SortKey::kAverage, atLeast, atLeast99, atLeast99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BestRows kept(c.key, c.keep, kRows);
    std::size_t most = 0;
    for (int i = 0; i < kRows; ++i) {
      kept.Offer(Scored(i, scores[static_cast<std::size_t>(i)], names));
      most = std::max(most, kept.Held());
    }
    EXPECT_LE(most, c.most);
    const std::vector<Row> rows = kept.Take();
    ASSERT_EQ(rows.size(), c.given);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (c.key == SortKey::kName) {
        EXPECT_LT(rows[i - 1].name, rows[i].name);
      } else {
        EXPECT_GE(CompareDecimals(rows[i - 1].scores.average, rows[i].scores.average), 0);
      }
    }
    if (c.keep.top == 10u && c.key == SortKey::kAverage) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row expected = Scored(0, best[i], names);
        EXPECT_STREQ(rows[i].scores.average, expected.scores.average) << i;
      }
    }
  }
}

}  // namespace
}  // namespace korvella::scan
