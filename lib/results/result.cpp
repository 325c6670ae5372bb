#include "results/result.h"

#include "results/format.h"

namespace korvella {

ComparisonResult ResultOf(std::uint64_t comparedLength, const Scores& scores) {
  return {.ComparedLength = comparedLength,
          .Tolerance = kTolerance,
          .Precise = scores.Precise,
          .Statistical = scores.Statistical,
          .Average = AverageScore(scores.Statistical, scores.Precise)};
}

ScoreTexts TextsOf(const ComparisonResult& result) {
  return {.Precise = FormatFixed(result.Precise, kScoreDigits),
          .Statistical = FormatFixed(result.Statistical, kScoreDigits),
          .Average = FormatFixed(result.Average, kScoreDigits)};
}

}  // namespace korvella
