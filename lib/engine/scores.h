// The arithmetic of a comparison, on bytes already in memory: the byte histograms,
// the sum of byte differences and the two scores, every step in 80-bit
// extended precision in a fixed order, so that the printed digits never change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "extended/extended.h"

namespace korvella {

using ByteHistogram = std::array<std::uint64_t, 256>;

// The divisor of the byte differences in the precise score: always 24.
inline constexpr int kTolerance = 24;

// What the passes accumulate.
struct PassTotals {
  ByteHistogram histogram1{};
  ByteHistogram histogram2{};
  Extended DifferenceSum;
};

// 128 - b read as a signed byte: 0x00 gives 128, 0x7F gives 1, 0x80 gives 256.
constexpr int ByteMagnitude(unsigned char byte) { return 128 - static_cast<signed char>(byte); }

constexpr int PairDifference(unsigned char a, unsigned char b) {
  const int difference = ByteMagnitude(a) - ByteMagnitude(b);
  return difference < 0 ? -difference : difference;
}

// The two scores of a comparison, as the engine computes them.
struct Scores {
  Extended precise;
  Extended statistical;
};

// 100 minus the scaled histogram distance, over the byte values in ascending
// order, divided by 256 and clamped at 0. Any 256 counts: a histogram, or a
// caller's own counts, taken where they are.
using Counts = std::span<const std::uint64_t, 256>;
Extended StatisticalScoreOf(Counts histogram1, Counts histogram2, std::uint64_t comparedLength);

// 100 - (DifferenceSum / length) * 100, clamped at 0.
Extended PreciseScoreOf(Extended differenceSum, std::uint64_t comparedLength);

// (statistical + precise), rounded, then halved.
Extended AverageScore(Extended statisticalScore, Extended preciseScore);

// The precise score that no order of the bytes behind two histograms of
// `comparedLength` bytes each can exceed, with no pair counted: the difference
// sum is at least the histograms' distance along the signed byte values, less
// what rounding each pair's step can take off it.
Extended PreciseScoreAtMost(Counts histogram1, Counts histogram2, std::uint64_t comparedLength);

// Adds how often each byte value occurs in `count` bytes to `histogram`.
void CountBytes(const unsigned char* bytes, std::size_t count, ByteHistogram& histogram);

}  // namespace korvella
