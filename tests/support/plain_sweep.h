// The plain definition of the counting, one pair after another, which every
// faster way of counting is held to, and what tests compare with it.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/scores.h"

namespace korvella {

// Both counters, and for an unequal pair
// DifferenceSum := (difference / tolerance) + DifferenceSum, each rounded.
void AccumulatePlain(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count,
                     Extended tolerance, PassTotals& totals);

namespace testing {

// The totals of one plain sweep over `count` pairs, with the tolerance of every
// comparison.
PassTotals PlainTotals(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count);
// Both histograms equal and the difference sums the same bits.
bool SameTotals(const PassTotals& totals, const PassTotals& plain);
// `n` bytes from a generator seeded with `seed`.
std::vector<unsigned char> RandomBytes(std::size_t n, unsigned seed);

}  // namespace testing
}  // namespace korvella
