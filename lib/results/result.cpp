#include "results/result.h"

#include "results/format.h"

namespace korvella {

ComparisonResult ResultOf(std::uint64_t comparedLength, const Scores& scores) {
  return {.ComparedLength = comparedLength,
          .Tolerance = kTolerance,
          .precise = scores.precise,
          .statistical = scores.statistical,
          .average = AverageScore(scores.statistical, scores.precise)};
}

ScoreTexts TextsOf(const ComparisonResult& result) {
  return {.precise = FormatFixed(result.precise, kScoreDigits),
          .statistical = FormatFixed(result.statistical, kScoreDigits),
          .average = FormatFixed(result.average, kScoreDigits)};
}

}  // namespace korvella
