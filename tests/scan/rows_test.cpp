// korvella-scan's rows on their own: what a sorted scan holds until its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "rows/order.h"
#include "rows/picture.h"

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

namespace korvella::scan {
namespace {

// The sort through integer scores gives the comparator's order: scores of every
// length of fraction (the same value written twice among them), ties broken by
// the names, and texts the integers cannot hold, which fall back to the texts.
TEST(SortAndKeep, TheIntegerSortGivesTheTextsOrder) {
  const std::vector<std::vector<const char*>> sets = {
      {"100.000000000000000", "99.999999999999999", "5.5", "5.500000000000000", "5.49",
       "0.000000000000001", "0.000000000000000", "7.0", "7.000000000000001"},
      {"7", "3.25"},                                // a text without a point
      {"12.5", ".5", "3.25"},                       // a text without whole digits
      {"1.0000000000000001", "1.000000000000000"},  // beyond 15 decimals
  };
  for (const auto& texts : sets) {
    SCOPED_TRACE(texts[0]);
    // The rows' names are views: their text lives here, as the walk's does.
    std::vector<std::string> names, names2;
    for (std::size_t i = 0; i < texts.size() * 3; ++i) {
      names.push_back("f" + std::to_string((i * 7) % 5));
      names2.push_back("g" + std::to_string(i));
    }
    std::vector<Row> rows;
    for (std::size_t i = 0; i < texts.size() * 3; ++i) {
      Row row;
      row.name = names[i];
      row.name2 = names2[i];
      std::snprintf(row.scores.average, sizeof row.scores.average, "%s", texts[i % texts.size()]);
      row.larger = row.scores.compared_length = 1;
      rows.push_back(row);
    }
    std::vector<Row> expected = rows;
    std::sort(expected.begin(), expected.end(),
              [](const Row& a, const Row& b) { return ComesBefore(a, b, SortKey::kAverage); });
    SortAndKeep(rows, SortKey::kAverage, Keep{});
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].name2, expected[i].name2) << i;
    }
  }
}

TEST(Picture, EveryPairHasACellOfItsOwn) {
  PairMatrix matrix(7);
  for (std::size_t a = 0; a < 7; ++a) {
    for (std::size_t b = a + 1; b < 7; ++b) matrix.Set(b, a, static_cast<float>(a * 10 + b));
  }
  for (std::size_t a = 0; a < 7; ++a) {
    EXPECT_EQ(matrix.At(a, a), 100.0f);
    for (std::size_t b = a + 1; b < 7; ++b) {
      EXPECT_EQ(matrix.At(a, b), static_cast<float>(a * 10 + b));
      EXPECT_EQ(matrix.At(b, a), matrix.At(a, b));
    }
  }
}

TEST(Picture, AlikeFilesSideBySide) {
  // Two families, their files shuffled among each other, and a file alike to none.
  const std::size_t family[] = {0, 1, 0, 2, 1, 0, 1};
  PairMatrix matrix(7);
  for (std::size_t a = 0; a < 7; ++a) {
    for (std::size_t b = a + 1; b < 7; ++b) {
      matrix.Set(a, b,
                 family[a] == family[b] && family[a] != 2 ? 90.0f - static_cast<float>(b) : 10.0f);
    }
  }
  const std::vector<std::size_t> order = PictureOrder(matrix, {});
  ASSERT_EQ(order.size(), 7u);
  // Each family's files one after another, however the chain starts.
  std::vector<std::size_t> runs;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i == 0 || family[order[i]] != family[order[i - 1]]) runs.push_back(family[order[i]]);
  }
  EXPECT_EQ(runs.size(), 3u) << "families split";
  // Groups given come first, as given; the rest after them.
  const std::vector<std::size_t> grouped = PictureOrder(matrix, {{3, 6}});
  EXPECT_EQ(grouped[0], 3u);
  EXPECT_EQ(grouped[1], 6u);
  EXPECT_EQ(grouped.size(), 7u);
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(Picture, ANameACellUpToThreeHundredFilesThenBlocks) {
  struct Case {
    const char* name;
    std::size_t files;
    std::size_t blocks;
  };
  const Case cases[] = {
      {"one file", 1, 1}, {"300 files", 300, 300}, {"301 files: blocks of two", 301, 151}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairMatrix matrix(c.files);
    std::vector<std::string> names;
    std::vector<std::string_view> views;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < c.files; ++i) names.push_back("f<" + std::to_string(i) + ">");
    for (std::size_t i = 0; i < c.files; ++i) views.push_back(names[i]), order.push_back(i);
    const std::string svg = SetPicture(matrix, views, order, "a & b");
    // The cells, the background and the colour scale.
    EXPECT_EQ(Count(svg, "<rect "), c.blocks * c.blocks + 2);
    EXPECT_NE(svg.find(">a &amp; b</text>"), std::string::npos);
    EXPECT_NE(svg.find(c.blocks == c.files ? ">f&lt;0&gt;</text>"
                                           : ">f&lt;0&gt; \xE2\x80\xA6 f&lt;1&gt; (2)</text>"),
              std::string::npos);
    EXPECT_EQ(svg.find("<script"), std::string::npos);
  }
  // What XML cannot hold is escaped as the formats escape bytes, before the name is cut.
  PairMatrix matrix(2);
  const std::string odd = "odd \xEF\xBF\xBE & " + std::string(60, 'x');
  const std::string svg = SetPicture(matrix, {odd, "plain"}, {0, 1}, "t");
  EXPECT_EQ(svg.find("\xEF\xBF\xBE"), std::string::npos);
  EXPECT_NE(svg.find(">\xE2\x80\xA6" + std::string(39, 'x') + "</text>"), std::string::npos);
  const std::string whole = SetPicture(matrix, {"a \xEF\xBF\xBF & b", "c"}, {0, 1}, "t");
  EXPECT_NE(whole.find(">a \\xEF\\xBF\\xBF &amp; b</text>"), std::string::npos);
}

}  // namespace
}  // namespace korvella::scan
