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

}  // namespace korvella
