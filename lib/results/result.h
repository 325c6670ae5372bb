// A comparison's result and its texts: the average is computed here once, and the
// digits of every score once, for every caller of the library.
#pragma once

#include <cstdint>
#include <string>

#include "engine/scores.h"
#include "extended/extended.h"

namespace korvella {

// What a comparison found.
struct ComparisonResult {
  std::uint64_t ComparedLength = 0;
  Extended Tolerance;
  Extended precise;
  Extended statistical;
  Extended average;
};

// The result of `comparedLength` pairs (at least 1), counted with the tolerance.
ComparisonResult ResultOf(std::uint64_t comparedLength, const Scores& scores);

// The scores as they are shown, each with kScoreDigits.
struct ScoreTexts {
  std::string precise;
  std::string statistical;
  std::string average;
};
ScoreTexts TextsOf(const ComparisonResult& result);

// What two histograms of `comparedLength` bytes each (at least 1) allow: the
// statistical score exactly; precise and average scores that no order of those
// bytes exceeds, raised by two units of the last digit shown (to 100 at most), so
// that their texts (TextsOf) are no lower, as decimals, than that of any score up
// to the bound: a text lies within half a unit of its value, a little more near a
// halfway point.
ComparisonResult BoundOf(std::uint64_t comparedLength, Counts histogram1, Counts histogram2);

}  // namespace korvella
