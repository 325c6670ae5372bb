#include "engine/bulk_sum.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/scores.h"

namespace korvella {
namespace {

__extension__ typedef unsigned __int128 Wide;

// Blocks that the fallback splits a block into; small enough that the chain over
// one (where the binade changes) costs little.
constexpr std::size_t kFallbackBlock = 32 * 1024;

// The exponent field alone: the sums and quotients here are never negative.
int ExponentOf(const ExtendedBits& bits) { return bits.signAndExponent & 0x7FFF; }

// q in ulps of a sum whose exponent field is `sumExponent`, rounded to nearest;
// false when the part below the ulp is exactly one half.
bool UlpsOf(Extended q, int sumExponent, std::uint64_t& ulps) {
  const ExtendedBits parts = q.Bits();
  const int shift = sumExponent - ExponentOf(parts);  // q's significand >> shift
  if (shift < 0) return false;                        // q at least as large as the sum's binade
  if (shift >= 66) {
    ulps = 0;  // below a quarter ulp
    return true;
  }
  const Wide scaled = static_cast<Wide>(parts.significand) << 2;  // two guard bits
  const Wide whole = scaled >> (shift + 2);
  const Wide below = scaled - (whole << (shift + 2));
  const Wide half = static_cast<Wide>(1) << (shift + 1);
  if (below == half) return false;
  ulps = static_cast<std::uint64_t>(whole + (below > half ? 1 : 0));
  return true;
}

constexpr int kBias = 16383;

// d / kTolerance rounded to 64 significant bits, ties to even, in integers.
struct Quotient {
  std::uint64_t significand = 0;
  int exponent = 0;  // unbiased: 2^exponent <= q < 2^(exponent + 1)
};

constexpr Quotient QuotientOf(int d) {
  const Wide tolerance = kTolerance;
  const Wide dividend = static_cast<Wide>(d);
  // The least e with q < 2^(e + 1), from 2^-8 up (q is at least 1/24), all
  // scaled by 2^8 to stay in integers.
  int exponent = -8;
  while ((tolerance << (exponent + 9)) <= (dividend << 8)) ++exponent;
  const Wide scaled = dividend << (63 - exponent);
  Wide significand = scaled / tolerance;
  const Wide twiceBelow = 2 * (scaled % tolerance);
  if (twiceBelow > tolerance || (twiceBelow == tolerance && (significand & 1) != 0)) ++significand;
  if (significand >> 64 != 0) {
    significand >>= 1;
    ++exponent;
  }
  return {static_cast<std::uint64_t>(significand), exponent};
}

// Each quotient in ulps of a sum in the binade [2^e, 2^(e + 1)), e from
// kFirstBinade: 16 and up, above every quotient (10.625 at most), up to 2^28,
// beyond what the pairs counted at once reach.
constexpr int kFirstBinade = 4;
constexpr int kBinades = 24;

// Indexed by the signed bytes' difference plus 255, so that a pair needs no
// absolute value: ulps[255], an equal pair, is nothing.
constexpr std::size_t kDifferences = 511;

struct BinadeSteps {
  std::array<std::uint64_t, kDifferences> ulps{};
  // False when a quotient lies exactly halfway between two whole ulps: the sum's
  // last bit would decide.
  bool exact = true;
};

constexpr std::array<BinadeSteps, kBinades> MakeSteps() {
  std::array<BinadeSteps, kBinades> all{};
  for (int b = 0; b < kBinades; ++b) {
    BinadeSteps& steps = all[static_cast<std::size_t>(b)];
    for (int d = 1; d < 256; ++d) {
      const Quotient q = QuotientOf(d);
      const int shift = kFirstBinade + b - q.exponent;  // at least 1
      const std::uint64_t whole = q.significand >> shift;
      const std::uint64_t below = q.significand & ((std::uint64_t{1} << shift) - 1);
      const std::uint64_t half = std::uint64_t{1} << (shift - 1);
      if (below == half) steps.exact = false;
      steps.ulps[static_cast<std::size_t>(255 + d)] = whole + (below > half ? 1 : 0);
      steps.ulps[static_cast<std::size_t>(255 - d)] = whole + (below > half ? 1 : 0);
    }
  }
  return all;
}

constexpr std::array<BinadeSteps, kBinades> kSteps = MakeSteps();

}  // namespace

ExtendedBits QuotientBits(int d) {
  const Quotient q = QuotientOf(d);
  return {q.significand, static_cast<std::uint16_t>(q.exponent + kBias)};
}

namespace {

// The chain in whole ulps, and with kCount both byte histograms in the same pass.
template <bool kCount>
void ChainInUlps(Extended& sum, const unsigned char* bytes1, const unsigned char* bytes2,
                 std::size_t count, const QuotientTable& quotients, ByteHistogram* histogram1,
                 ByteHistogram* histogram2) {
  const auto countPair = [&](std::size_t i) {
    if constexpr (kCount) {
      ++(*histogram1)[bytes1[i]];
      ++(*histogram2)[bytes2[i]];
    }
  };
  // The hardware's adds, over `chained` pairs from i.
  const auto chain = [&](std::size_t i, std::size_t chained) {
    Extended s = sum;
    for (const std::size_t end = i + chained; i < end; ++i) {
      countPair(i);
      const int d = PairDifference(bytes1[i], bytes2[i]);
      if (d > 0) s = quotients.quotient[static_cast<std::size_t>(d)] + s;
    }
    sum = s;
  };
  // Pairs the hardware adds at a time where no table holds (a sum below 16 may
  // stay there for long: equal bytes add nothing), and a block too short to pay
  // for going to whole ulps and back.
  constexpr std::size_t kChained = 64;
  if (count <= kChained) {
    chain(0, count);
    return;
  }
  std::size_t i = 0;
  while (i < count) {
    const ExtendedBits bits = sum.Bits();
    const int binade = ExponentOf(bits) - kBias - kFirstBinade;
    if (binade < 0 || binade >= kBinades || (bits.signAndExponent & 0x8000) != 0 ||
        (bits.significand >> 63) == 0 || !kSteps[static_cast<std::size_t>(binade)].exact) {
      const std::size_t chained = std::min(count - i, kChained);
      chain(i, chained);
      i += chained;
      continue;
    }
    // Whole ulps while the sum stays in the binade: a step that would carry out of
    // the significand is one whose exact sum, or its rounding, reaches the next
    // binade, and the hardware adds that pair.
    const std::uint64_t* const steps = kSteps[static_cast<std::size_t>(binade)].ulps.data();
    std::uint64_t ulps = bits.significand;
    bool carried = false;
    // One pair; false, and nothing counted, when its step carries.
    const auto step = [&](std::size_t at) {
      // Read once: a counter's increment might otherwise be taken to change them.
      const unsigned char a = bytes1[at];
      const unsigned char b = bytes2[at];
      std::uint64_t next = 0;
      if (__builtin_add_overflow(
              ulps, steps[static_cast<std::size_t>(255 + ByteMagnitude(b) - ByteMagnitude(a))],
              &next)) {
        return false;
      }
      if constexpr (kCount) {
        ++(*histogram1)[a];
        ++(*histogram2)[b];
      }
      ulps = next;
      return true;
    };
    // Eight pairs at a time: equal words, common in alike files, add nothing.
    while (!carried && i + 8 <= count) {
      std::uint64_t word1 = 0;
      std::uint64_t word2 = 0;
      std::memcpy(&word1, bytes1 + i, sizeof word1);
      std::memcpy(&word2, bytes2 + i, sizeof word2);
      if (word1 == word2) {
        if constexpr (kCount) {
          for (std::size_t k = 0; k < 8; ++k) {
            const unsigned char a = bytes1[i + k];
            ++(*histogram1)[a];
            ++(*histogram2)[a];
          }
        }
        i += 8;
        continue;
      }
      const std::size_t end = i + 8;
      for (; i < end; ++i) {
        if (!step(i)) {
          carried = true;
          break;
        }
      }
    }
    while (!carried && i < count) {
      if (step(i)) {
        ++i;
      } else {
        carried = true;
      }
    }
    sum = Extended::FromBits(false, bits.signAndExponent, ulps);
    if (carried) {
      chain(i, 1);
      ++i;
    }
  }
}

}  // namespace

void AddByUlps(Extended& sum, const unsigned char* bytes1, const unsigned char* bytes2,
               std::size_t count, const QuotientTable& quotients) {
  ChainInUlps<false>(sum, bytes1, bytes2, count, quotients, nullptr, nullptr);
}

void CountAndAddByUlps(PassTotals& totals, const unsigned char* bytes1, const unsigned char* bytes2,
                       std::size_t count, const QuotientTable& quotients) {
  ChainInUlps<true>(totals.DifferenceSum, bytes1, bytes2, count, quotients, &totals.histogram1,
                    &totals.histogram2);
}

QuotientTable::QuotientTable() {
  for (int d = 1; d < 256; ++d) {
    const ExtendedBits bits = QuotientBits(d);
    quotient[static_cast<std::size_t>(d)] =
        Extended::FromBits(false, bits.signAndExponent, bits.significand);
  }
}

namespace {
const QuotientTable kQuotients;
}  // namespace

const QuotientTable& Quotients() { return kQuotients; }

namespace {

// The whole ulps that `counts` add to a positive normal sum of the given bits, or
// false where a step is not a whole number of ulps there.
bool UlpsOfCounts(const ExtendedBits& s, const DifferenceCounts& counts,
                  const QuotientTable& quotients, Wide& total) {
  const int exponent = ExponentOf(s);
  if (exponent == 0 || exponent == 0x7FFF || (s.significand >> 63) == 0 ||
      (s.signAndExponent & 0x8000) != 0) {
    return false;
  }
  total = 0;
  for (std::size_t d = 1; d < 256; ++d) {
    if (counts[d] == 0) continue;
    std::uint64_t ulps = 0;
    if (!UlpsOf(quotients.quotient[d], exponent, ulps)) return false;
    total += static_cast<Wide>(counts[d]) * ulps;
  }
  return true;
}

}  // namespace

bool AddInBulk(Extended& sum, const DifferenceCounts& counts, const QuotientTable& quotients) {
  // Equal pairs leave the sum untouched, whatever it is.
  if (std::all_of(counts.begin() + 1, counts.end(), [](std::uint64_t n) { return n == 0; }))
    return true;
  const ExtendedBits s = sum.Bits();
  Wide total = 0;
  if (!UlpsOfCounts(s, counts, quotients, total)) return false;
  // Every partial sum lies between S and the final one: all stay in the binade
  // exactly when the final one does.
  const Wide result = static_cast<Wide>(s.significand) + total;
  if (result >> 64 != 0) return false;
  sum = Extended::FromBits(false, static_cast<std::uint16_t>(ExponentOf(s)),
                           static_cast<std::uint64_t>(result));
  return true;
}

void AddByChain(Extended& sum, const unsigned char* bytes1, const unsigned char* bytes2,
                std::size_t count, const QuotientTable& quotients) {
  Extended s = sum;
  for (std::size_t i = 0; i < count; ++i) {
    const int d = PairDifference(bytes1[i], bytes2[i]);
    if (d > 0) s = quotients.quotient[static_cast<std::size_t>(d)] + s;
  }
  sum = s;
}

namespace {

// Counts the differences of `length` pairs (at most kFallbackBlock) into
// `counts`. Equal pairs add nothing, and their count is never asked: equal words
// are passed over whole. Four tables in turn, so that a difference that comes
// again does not wait on its own last count.
void CountDifferences(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t length,
                      DifferenceCounts& counts) {
  std::array<std::array<std::uint32_t, 256>, 4> ways{};
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    if (std::memcmp(bytes1 + i, bytes2 + i, 8) == 0) continue;
    for (std::size_t k = 0; k < 8; ++k) {
      ++ways[k & 3][static_cast<std::size_t>(PairDifference(bytes1[i + k], bytes2[i + k]))];
    }
  }
  for (; i < length; ++i) ++ways[0][static_cast<std::size_t>(PairDifference(bytes1[i], bytes2[i]))];
  for (std::size_t d = 0; d < 256; ++d)
    counts[d] += ways[0][d] + ways[1][d] + ways[2][d] + ways[3][d];
}

// Where the binade is likely to change, if the pairs' steps are spread evenly:
// past the middle of `count` pairs. Then fewer blocks are counted from the end.
bool LikelyChangesLate(const Extended& sum, const DifferenceCounts& counts,
                       const QuotientTable& quotients) {
  const ExtendedBits s = sum.Bits();
  Wide total = 0;
  if (!UlpsOfCounts(s, counts, quotients, total)) return false;
  const Wide room = (static_cast<Wide>(1) << 64) - s.significand;
  return 2 * room > total;
}

}  // namespace

void AddDifferences(Extended& sum, const unsigned char* bytes1, const unsigned char* bytes2,
                    std::size_t count, const DifferenceCounts& counts,
                    const QuotientTable& quotients) {
  if (AddInBulk(sum, counts, quotients)) return;
  DifferenceCounts rest = counts;
  std::size_t start = 0;
  if (count > kFallbackBlock && LikelyChangesLate(sum, counts, quotients)) {
    // Blocks counted from the end until the pairs before them stay in the
    // binade: those are added in bulk as the whole less the blocks counted, and
    // the rest goes on below from the block where the binade changes.
    DifferenceCounts after{};
    for (std::size_t block = (count - 1) / kFallbackBlock; block > 0; --block) {
      const std::size_t begin = block * kFallbackBlock;
      CountDifferences(bytes1 + begin, bytes2 + begin, std::min(count - begin, kFallbackBlock),
                       after);
      DifferenceCounts before = counts;
      for (std::size_t d = 1; d < before.size(); ++d) before[d] -= after[d];
      if (AddInBulk(sum, before, quotients)) {
        start = begin;
        rest = after;
        break;
      }
    }
  }
  // Block by block up to where the binade changes; after each block, what is left
  // of the counts may fit in one step again.
  for (; start < count; start += kFallbackBlock) {
    const std::size_t length = std::min(count - start, kFallbackBlock);
    DifferenceCounts blockCounts{};
    CountDifferences(bytes1 + start, bytes2 + start, length, blockCounts);
    if (!AddInBulk(sum, blockCounts, quotients)) {
      AddByUlps(sum, bytes1 + start, bytes2 + start, length, quotients);
    }
    for (std::size_t d = 1; d < rest.size(); ++d) rest[d] -= blockCounts[d];
    if (start + length < count && AddInBulk(sum, rest, quotients)) return;
  }
}

}  // namespace korvella
