/*
 * Builds a comparison's result either from counted scores (ResultOf) or from two histograms alone
 * (BoundOf), and renders each score with kScoreDigits digits after the point through FormatFixed.
 * Both builders set the tolerance to kTolerance and take the average from AverageScore.
 */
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

ComparisonResult BoundOf(std::uint64_t comparedLength, Counts histogram1, Counts histogram2) {
  const Extended statistical = StatisticalScoreOf(histogram1, histogram2, comparedLength);
  const Extended precise = PreciseScoreAtMost(histogram1, histogram2, comparedLength);
  // 2 / 10^15 is two units of the fifteenth digit after the point, the last of kScoreDigits.
  const Extended slack = Extended(2) / Extended(std::uint64_t{1000000000000000});
  // For example, a bound of 99.9999999999999990 becomes 100.0000000000000010 and is then held to
  // 100.
  const auto shown = [&slack](Extended score) {
    const Extended raised = score + slack;
    return raised > 100 ? Extended(100) : raised;
  };
  // The average is computed from the unraised precise bound and is then raised once itself.
  return {.ComparedLength = comparedLength,
          .Tolerance = kTolerance,
          .precise = shown(precise),
          .statistical = statistical,
          .average = shown(AverageScore(statistical, precise))};
}

}  // namespace korvella
