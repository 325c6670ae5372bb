// A comparison's result and its texts: the average is computed here once, and the
// digits of every score once, for the report, the log line and the library alike.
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
  Extended Precise;
  Extended Statistical;
  Extended Average;
};

// The result of `comparedLength` pairs (at least 1) counted with `tolerance`.
ComparisonResult ResultOf(std::uint64_t comparedLength, Extended tolerance, const Scores& scores);

// The result as it is shown: the count in decimal, the tolerance with one decimal,
// each score with kScoreDigits.
struct ResultTexts {
  std::string ComparedLength;
  std::string Tolerance;
  std::string Precise;
  std::string Statistical;
  std::string Average;
};
ResultTexts TextsOf(const ComparisonResult& result);

}  // namespace korvella
