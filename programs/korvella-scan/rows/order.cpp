#include "rows/order.h"

#include <algorithm>
#include <cstdint>
#include <exception>

namespace korvella::scan {
namespace {

// Digits before the point, without leading zeros, and after it, without trailing zeros.
struct DecimalParts {
  std::string_view whole;
  std::string_view fraction;
};

DecimalParts PartsOf(std::string_view text) {
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  return {whole, fraction};
}

int Sign(int value) { return (value > 0) - (value < 0); }

// A score's text in units of its last place, 10^-15, as an integer that orders
// as CompareDecimals does: digits, a point and at most 15 digits, as the library
// writes every score. False for any other text.
bool ScoreUnits(std::string_view text, std::uint64_t& units) {
  const std::size_t point = text.find('.');
  if (point == 0 || point > 4 || point == std::string_view::npos || text.size() - point > 16) {
    return false;
  }
  units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == point) continue;
    if (text[i] < '0' || text[i] > '9') return false;
    units = units * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  for (std::size_t digits = text.size() - point - 1; digits < 15; ++digits) units *= 10;
  return true;
}

// Sorts `rows` as ComesBefore orders them by a score: through an index of each
// row's score as an integer, which costs far less than comparing texts and moving
// rows at every step, then each row moved once into its place. False, with the
// rows untouched, when a score is not a text that ScoreUnits takes.
bool SortByScoreUnits(std::vector<Row>& rows, SortKey by) {
  struct Ranked {
    std::uint64_t units;
    std::size_t index;
  };
  std::vector<Ranked> order(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    order[i].index = i;
    if (!ScoreUnits(RankedScore(rows[i], by), order[i].units)) return false;
  }
  std::sort(order.begin(), order.end(), [&rows](const Ranked& a, const Ranked& b) {
    if (a.units != b.units) return a.units > b.units;
    const Row& x = rows[a.index];
    const Row& y = rows[b.index];
    if (x.name != y.name) return x.name < y.name;
    return x.name2 < y.name2;
  });
  // Each row moved once into its place, cycle by cycle, in the rows' own vector:
  // a second one would double what the rows take at the end of a long scan.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start].index == start) continue;
    Row held = std::move(rows[start]);
    for (std::size_t to = start;;) {
      const std::size_t from = order[to].index;
      order[to].index = to;
      if (from == start) {
        rows[to] = std::move(held);
        break;
      }
      rows[to] = std::move(rows[from]);
      to = from;
    }
  }
  return true;
}

}  // namespace

bool IsDecimal(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view("0") : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return !part.empty() &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(whole) && digits(fraction);
}

int CompareDecimals(std::string_view a, std::string_view b) {
  const DecimalParts x = PartsOf(a), y = PartsOf(b);
  if (x.whole.size() != y.whole.size()) return x.whole.size() < y.whole.size() ? -1 : 1;
  if (const int whole = x.whole.compare(y.whole); whole != 0) return Sign(whole);
  return Sign(x.fraction.compare(y.fraction));
}

std::string_view RankedScore(const Row& row, SortKey key) {
  switch (key) {
    case SortKey::kPrecise: return row.scores.precise;
    case SortKey::kStatistical: return row.scores.statistical;
    case SortKey::kAverage:
    case SortKey::kName:
    case SortKey::kNone: break;
  }
  return row.scores.average;
}

bool ComesBefore(const Row& row, const Row& other, SortKey key) {
  if (key != SortKey::kName) {
    const int order = CompareDecimals(RankedScore(row, key), RankedScore(other, key));
    if (order != 0) return order > 0;
  }
  if (row.name != other.name) return row.name < other.name;
  return row.name2 < other.name2;
}

std::string ShareText(const Row& row) {
  if (!row.Compared() || row.larger == 0) return "";
  // 100 x compared / larger, exactly, in integers.
  __extension__ typedef unsigned __int128 Wide;
  const Wide numerator = static_cast<Wide>(row.scores.compared_length) * 100;
  const Wide larger = std::max<Wide>(row.larger, row.scores.compared_length);
  std::string text = std::to_string(static_cast<std::uint64_t>(numerator / larger)) + '.';
  Wide rest = numerator % larger;
  for (int digit = 0; digit < 15; ++digit) {
    rest *= 10;
    text += static_cast<char>('0' + static_cast<int>(rest / larger));
    rest %= larger;
  }
  return text;
}

bool AtLeastMin(const Row& row, SortKey key, const Keep& keep) {
  return (!keep.min || CompareDecimals(RankedScore(row, key), *keep.min) >= 0) &&
         (!keep.minShare || CompareDecimals(ShareText(row), *keep.minShare) >= 0);
}

bool KeptAsTheyCome::Take(const Row& row) {
  if (!AtLeastMin(row, key_, keep_) || (keep_.top && kept_ >= *keep_.top)) return false;
  ++kept_;
  return true;
}

void SortAndKeep(std::vector<Row>& rows, SortKey key, const Keep& keep) {
  if (key == SortKey::kNone) {
    KeptAsTheyCome kept(key, keep);
    std::erase_if(rows, [&](const Row& row) { return !kept.Take(row); });
    return;
  }
  std::erase_if(rows, [&](const Row& row) { return !AtLeastMin(row, key, keep); });
  // The best by score first, also when they are shown by name.
  const SortKey rank = key == SortKey::kName ? SortKey::kAverage : key;
  const auto before = [](SortKey by) {
    return [by](const Row& a, const Row& b) { return ComesBefore(a, b, by); };
  };
  if (!SortByScoreUnits(rows, rank)) std::sort(rows.begin(), rows.end(), before(rank));
  if (keep.top && rows.size() > *keep.top) rows.resize(*keep.top);
  if (key == SortKey::kName) std::sort(rows.begin(), rows.end(), before(key));
}

BestRows::BestRows(SortKey key, const Keep& keep, std::uint64_t expected)
    : rank_(key == SortKey::kName ? SortKey::kAverage : key), key_(key), keep_(keep) {
  if (keep.top) {
    rows_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*keep.top, expected)));
    return;
  }
  // Every row is kept: room for them all at once, rather than grown (each time
  // moving the rows and touching fresh memory) up to twice that; as they come
  // when there cannot be. Under a minimum most may go, and room is taken for a few.
  constexpr std::uint64_t kFew = 1 << 16;
  // Beyond this many (about half a GiB), grown: room taken is committed memory
  // where the system counts it so, and rows that fail or are empty never come.
  constexpr std::uint64_t kMostAtOnce = 1 << 21;
  if (!keep.min && !keep.minShare) {
    try {
      rows_.reserve(static_cast<std::size_t>(std::min(expected, kMostAtOnce)));
      return;
    } catch (const std::exception&) {
    }
  }
  rows_.reserve(static_cast<std::size_t>(std::min(expected, kFew)));
}

void BestRows::Offer(Row&& row) {
  if (!AtLeastMin(row, rank_, keep_)) return;
  if (!keep_.top) {
    rows_.push_back(std::move(row));
    return;
  }
  if (*keep_.top == 0) return;
  const auto better = [this](const Row& a, const Row& b) { return ComesBefore(a, b, rank_); };
  if (rows_.size() == *keep_.top) {
    // Full: the row comes in only in place of the worst kept.
    if (!better(row, rows_.front())) return;
    std::pop_heap(rows_.begin(), rows_.end(), better);
    rows_.back() = std::move(row);
  } else {
    rows_.push_back(std::move(row));
  }
  std::push_heap(rows_.begin(), rows_.end(), better);
}

std::vector<Row> BestRows::Take() {
  std::vector<Row> rows = std::move(rows_);
  SortAndKeep(rows, key_, keep_);
  return rows;
}

}  // namespace korvella::scan
