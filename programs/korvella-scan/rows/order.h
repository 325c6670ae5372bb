// Which rows korvella-scan keeps, and in what order: by a score, best first, or
// by name, or as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rows/row.h"

namespace korvella::scan {

enum class SortKey { kAverage, kPrecise, kStatistical, kName, kNone };

// -1, 0 or 1 as decimal `a` is below, equal to or above decimal `b`: digits with
// at most one point, compared exactly (the scores' texts, or a bound given).
int CompareDecimals(std::string_view a, std::string_view b);
// Whether `text` is such a decimal: digits, then a point and digits, or not.
bool IsDecimal(std::string_view text);

// The share of the larger file that was compared, in percent with 15 decimals,
// cut (not rounded: only a file compared whole shows 100); empty for a row that
// compared nothing.
std::string ShareText(const Row& row);

// The score that `key` ranks by (the average for kName and kNone).
std::string_view RankedScore(const Row& row, SortKey key);

// Whether compared `row` comes before `other`: the higher score, then the name in
// byte order (a pair's first name, then its second); by name alone for kName. Not
// used for kNone.
bool ComesBefore(const Row& row, const Row& other, SortKey key);

// What to keep: at least `min` in the ranked score and `minShare` in the share,
// and the `top` best by the score.
struct Keep {
  std::optional<std::string> min;
  std::optional<std::string> minShare;
  std::optional<std::size_t> top;
};
bool AtLeastMin(const Row& row, SortKey key, const Keep& keep);

// Rows kept as they come: each at least `min`, until `top` are kept.
class KeptAsTheyCome {
 public:
  KeptAsTheyCome(SortKey key, const Keep& keep) : key_(key), keep_(keep) {}
  // Whether `row` is kept (and counted).
  bool Take(const Row& row);

 private:
  SortKey key_;
  const Keep& keep_;
  std::size_t kept_ = 0;
};

// Keeps the compared rows that `keep` says, the best by the ranked score (with
// kNone, the first ones), and sorts them by `key` (kNone leaves them).
void SortAndKeep(std::vector<Row>& rows, SortKey key, const Keep& keep);

// The rows of a sorted scan as they come, holding no more than the output needs:
// those of at least `min`, and with `top`, the best `top` of them alone (a scan of
// a million files with -n 10 holds ten rows, not a million). Not for kNone.
class BestRows {
 public:
  // `expected`: how many rows may come. Room for those kept is taken at once:
  // the best `top`, or all of them without a minimum.
  BestRows(SortKey key, const Keep& keep, std::uint64_t expected);
  void Offer(Row&& row);
  // The rows kept, in the order SortAndKeep gives.
  std::vector<Row> Take();
  // How many rows are held now.
  std::size_t Held() const { return rows_.size(); }

 private:
  SortKey rank_;  // what the best are chosen by
  SortKey key_;
  const Keep& keep_;
  std::vector<Row> rows_;  // with `top`, a heap whose first row is the worst kept
};

}  // namespace korvella::scan
