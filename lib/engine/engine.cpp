#include "engine/engine.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace korvella {
namespace {

// Adds 256 counters (a histogram or the difference counts) into others.
void Merge(const std::array<std::uint64_t, 256>& from, std::array<std::uint64_t, 256>& into) {
  for (std::size_t i = 0; i < 256; ++i) into[i] += from[i];
}

// Adds `count` pairs, counted one by one, to both histograms and the difference
// counts; equal words go to a table of their own that both histograms take at
// the end.
void CountFew(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count,
              ByteHistogram& histogram1, ByteHistogram& histogram2, DifferenceCounts& differences) {
  ByteHistogram equal{};
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    if (std::memcmp(bytes1 + i, bytes2 + i, 8) == 0) {
      for (std::size_t k = i; k < i + 8; ++k) ++equal[bytes1[k]];
      continue;
    }
    for (std::size_t k = i; k < i + 8; ++k) {
      ++histogram1[bytes1[k]];
      ++histogram2[bytes2[k]];
      ++differences[static_cast<std::size_t>(PairDifference(bytes1[k], bytes2[k]))];
    }
  }
  for (; i < count; ++i) {
    ++histogram1[bytes1[i]];
    ++histogram2[bytes2[i]];
    ++differences[static_cast<std::size_t>(PairDifference(bytes1[i], bytes2[i]))];
  }
  Merge(equal, histogram1);
  Merge(equal, histogram2);
}

}  // namespace

PairCounting::~PairCounting() {
  TakeBackIfHelperLost();
  // A piece still being counted: its counts are not wanted, so the helper takes
  // no share after the one it has.
  if (inFlight_) {
    piece_.nextShare.store(piece_.count, std::memory_order_relaxed);
    helper_.Wait();
  }
  helper_.Stop();
}

void PairCounting::TakeBackIfHelperLost() {
  if (!helper_.DropIfLostInFork() || !inFlight_) return;
  counters_[1].Clear();
  piece_.nextShare.store(0, std::memory_order_relaxed);
  inFlight_ = false;
}

void PairCounting::Begin() {
  TakeBackIfHelperLost();
  Complete();
  // No thread waits on a comparison that is done.
  helper_.Stop();
  totals_ = PassTotals{};
  fed_ = 0;
  zeroUntil_ = 0;
}

void PairCounting::Feed(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count,
                        Keeping keeping) {
  TakeBackIfHelperLost();
  Complete();
  for (std::size_t piece = NextPiece(count); piece < count; piece = NextPiece(count)) {
    Start(bytes1, bytes2, piece);
    Complete();
    bytes1 += piece;
    bytes2 += piece;
    count -= piece;
  }
  Start(bytes1, bytes2, count);
  // A small piece, or no second thread, or bytes lent for this call only.
  if (!inFlight_ || keeping == Keeping::ThisCall) Complete();
}

void PairCounting::AddEqualPairs(const ByteHistogram& counts) {
  Merge(counts, totals_.histogram1);
  Merge(counts, totals_.histogram2);
}

Scores PairCounting::Finish(std::uint64_t comparedLength) {
  TakeBackIfHelperLost();
  Complete();
  return {PreciseScoreOf(totals_.DifferenceSum, comparedLength),
          StatisticalScoreOf(totals_.histogram1, totals_.histogram2, comparedLength)};
}

// A piece whose pairs take the sum into its next binade cannot be added in one
// step: the pairs are counted again, block by block, up to where that happens
// (AddDifferences), about half a piece a time. So a piece ends where the sum is
// likely to leave its binade, if the pairs go on adding what they added since it
// left 0: the one found there is then in one of the first or last blocks. The
// sum's first pairs, with no such guess, are a piece of their own.
std::size_t PairCounting::NextPiece(std::size_t count) {
  constexpr std::size_t kFirst = 64 * 1024;
  const std::size_t piece = std::min(count, kMaxPiece);
  if (fed_ == 0) return std::min(piece, kFirst);
  const ExtendedBits sum = totals_.DifferenceSum.Bits();
  if (sum.significand >> 63 == 0) {  // 0: equal pairs so far, which add nothing
    zeroUntil_ = fed_;
    return piece;
  }
  const std::uint64_t adding = fed_ - zeroUntil_;
  __extension__ using Wide = unsigned __int128;
  const Wide room = (static_cast<Wide>(1) << 64) - sum.significand;
  const Wide ahead = static_cast<Wide>(adding) * room / sum.significand;
  // Pieces that shrink with a guess that keeps failing (the pairs add less than
  // they did) still grow with what was fed: no run of tiny pieces.
  const std::uint64_t least = std::max<std::uint64_t>(kTabledFrom, adding / 64);
  return static_cast<std::size_t>(std::min<Wide>(piece, std::max<Wide>(ahead, least)));
}

void PairCounting::Start(const unsigned char* bytes1, const unsigned char* bytes2,
                         std::size_t count) {
  piece_.bytes1 = bytes1;
  piece_.bytes2 = bytes2;
  piece_.count = count;
  fed_ += count;
  piece_.nextShare.store(0, std::memory_order_relaxed);
  inFlight_ = count >= kSharedFrom && helper_.EnsureStarted();
  if (inFlight_) helper_.Wake();
}

void PairCounting::Complete() {
  if (piece_.count == 0) return;
  CountShares(false, counters_[0], counts_[0]);
  if (inFlight_) {
    helper_.Wait();
    Merge(counts_[1].histogram1, counts_[0].histogram1);
    Merge(counts_[1].histogram2, counts_[0].histogram2);
    Merge(counts_[1].differences, counts_[0].differences);
    inFlight_ = false;
  }
  Merge(counts_[0].histogram1, totals_.histogram1);
  Merge(counts_[0].histogram2, totals_.histogram2);
  AddDifferences(totals_.DifferenceSum, piece_.bytes1, piece_.bytes2, piece_.count,
                 counts_[0].differences, Quotients());
  piece_.count = 0;
}

namespace {

// The sum of `count` pairs' differences from 0, and both histograms unless
// `histograms` is false (they are known). From a sum of 0 no block can be added
// in bulk until the sum has grown: the first pairs are chained (in the same pass
// as the histograms), the rest (if any) counted and added in bulk where that
// gives the chain's bits.
void CountAtOnce(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count,
                 bool histograms, PassTotals& totals) {
  constexpr std::size_t kChainedFirst = 64 * 1024;
  const QuotientTable& quotients = Quotients();
  const std::size_t chained = std::min(count, kChainedFirst);
  if (histograms) {
    CountAndAddByUlps(totals, bytes1, bytes2, chained, quotients);
  } else {
    AddByUlps(totals.DifferenceSum, bytes1, bytes2, chained, quotients);
  }
  if (count > chained) {
    DifferenceCounts differences{};
    // The pair-by-pair count takes the histograms along; known ones are not kept.
    ByteHistogram unused1{}, unused2{};
    CountFew(bytes1 + chained, bytes2 + chained, count - chained,
             histograms ? totals.histogram1 : unused1, histograms ? totals.histogram2 : unused2,
             differences);
    AddDifferences(totals.DifferenceSum, bytes1 + chained, bytes2 + chained, count - chained,
                   differences, quotients);
  }
}

}  // namespace

Scores ScoresAtOnce(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count) {
  PassTotals totals;
  CountAtOnce(bytes1, bytes2, count, true, totals);
  return {PreciseScoreOf(totals.DifferenceSum, count),
          StatisticalScoreOf(totals.histogram1, totals.histogram2, count)};
}

Scores ScoresAtOnce(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count,
                    Counts histogram1, Counts histogram2) {
  PassTotals totals;
  CountAtOnce(bytes1, bytes2, count, false, totals);
  return {PreciseScoreOf(totals.DifferenceSum, count),
          StatisticalScoreOf(histogram1, histogram2, count)};
}

void PairCounting::CountShares(bool helper, PairCounter& counter, PieceCounts& counts) {
  counts = PieceCounts{};
  const bool few = piece_.count < kTabledFrom;
  for (;;) {
    const std::size_t start = piece_.nextShare.fetch_add(kShare, std::memory_order_relaxed);
    if (watch_ != nullptr) watch_->Taken(helper, start, piece_.count);
    if (start >= piece_.count) break;
    const std::size_t count = std::min(kShare, piece_.count - start);
    if (few) {
      CountFew(piece_.bytes1 + start, piece_.bytes2 + start, count, counts.histogram1,
               counts.histogram2, counts.differences);
    } else {
      counter.Count(piece_.bytes1 + start, piece_.bytes2 + start, count);
    }
  }
  if (!few) counter.Drain(counts.histogram1, counts.histogram2, counts.differences);
}

}  // namespace korvella
