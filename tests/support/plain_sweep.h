// The plain definition of the counting, one pair after another, which every
// faster way of counting is held to: both counters, and for an unequal pair
// DifferenceSum := (difference / tolerance) + DifferenceSum, each rounded.
#pragma once

#include <cstddef>

#include "engine/scores.h"

namespace korvella {

void AccumulatePlain(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count,
                     Extended tolerance, PassTotals& totals);

}  // namespace korvella
