#include "results/result.h"

#include "results/format.h"

namespace korvella {

ComparisonResult ResultOf(std::uint64_t comparedLength, Extended tolerance, const Scores& scores) {
  return {.ComparedLength = comparedLength,
          .Tolerance = tolerance,
          .Precise = scores.Precise,
          .Statistical = scores.Statistical,
          .Average = AverageScore(scores.Statistical, scores.Precise)};
}

ResultTexts TextsOf(const ComparisonResult& result) {
  return {.ComparedLength = FormatCount(result.ComparedLength),
          .Tolerance = FormatFixed(result.Tolerance, 1),
          .Precise = FormatFixed(result.Precise, kScoreDigits),
          .Statistical = FormatFixed(result.Statistical, kScoreDigits),
          .Average = FormatFixed(result.Average, kScoreDigits)};
}

}  // namespace korvella
