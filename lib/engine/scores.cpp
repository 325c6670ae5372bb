#include "engine/scores.h"

namespace korvella {

Extended StatisticalScoreOf(Counts histogram1, Counts histogram2, std::uint64_t comparedLength) {
  const Extended length(comparedLength);
  // 100 - (((count / length) * 100) * 256) * 2, each step rounded.
  const auto termOf = [&length](std::uint64_t count) {
    Extended x = Extended(count) / length;
    x = x * 100;
    x = x * 256;
    x = x * 2;
    return 100 - x;
  };
  // A term depends on the count alone: the small counts that most histograms hold
  // repeat, and each distinct one is divided once (the divisions are the cost).
  constexpr std::size_t kRemembered = 256;
  std::array<Extended, kRemembered> remembered;
  std::array<bool, kRemembered> known{};
  const auto term = [&](std::uint64_t count) {
    if (count >= kRemembered) return termOf(count);
    if (!known[count]) {
      remembered[count] = termOf(count);
      known[count] = true;
    }
    return remembered[count];
  };
  Extended score;
  for (std::size_t value = 0; value < 256; ++value) {
    const Extended a = term(histogram1[value]);
    const Extended b = term(histogram2[value]);
    // |a - b|: the sign cleared with no branch, which the data would mislead.
    // It is the sign flipped where negative, as neither -0 nor a NaN arises.
    const Extended d = Abs(a - b);
    const Extended t = 100 + score;
    score = t - d;
  }
  score = score / 256;
  if (!(score >= 0)) score = 0;
  return score;
}

Extended PreciseScoreOf(Extended differenceSum, std::uint64_t comparedLength) {
  Extended r = differenceSum / Extended(comparedLength);
  r = r * 100;
  Extended score = 100 - r;
  if (!(score >= 0)) score = 0;
  return score;
}

Extended AverageScore(Extended statisticalScore, Extended preciseScore) {
  const Extended sum = statisticalScore + preciseScore;
  return sum / 2;
}

Extended PreciseScoreAtMost(Counts histogram1, Counts histogram2, std::uint64_t comparedLength) {
  // Beyond this the distance might not fit 64 bits: no bound but the highest score.
  if (comparedLength >= std::uint64_t{1} << 56) return PreciseScoreOf(Extended(), comparedLength);
  // Every pair whose bytes lie on either side of a boundary between two neighbouring
  // signed values (0x80 lowest, 0x7F highest) crosses it, adding 1 to its
  // difference; at least |C1 - C2| pairs cross, C being the bytes at or below it.
  std::uint64_t below1 = 0, below2 = 0, distance = 0;
  for (int rank = 0; rank < 255; ++rank) {
    const auto value = static_cast<std::size_t>((rank + 128) & 0xFF);
    below1 += histogram1[value];
    below2 += histogram2[value];
    distance += below1 > below2 ? below1 - below2 : below2 - below1;
  }
  // Each pair's step d / 24 and each addition round to nearest, each off by at
  // most 2^-64 of its result, all of them positive: the sum is at least
  // (1 - 2^-64)^(length + 1) of the exact one. Taking off 4 (length + 8) 2^-64
  // covers that and the three roundings here.
  const Extended least = Extended(distance) / kTolerance;
  const Extended shrink = 1 - Extended(comparedLength + 8) / Extended(std::uint64_t{1} << 62);
  return PreciseScoreOf(least * shrink, comparedLength);
}

void CountBytes(const unsigned char* bytes, std::size_t count, ByteHistogram& histogram) {
  // Four tables, so that a run of one value does not wait on its own counter.
  ByteHistogram tables[4] = {};
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    ++tables[0][bytes[i]];
    ++tables[1][bytes[i + 1]];
    ++tables[2][bytes[i + 2]];
    ++tables[3][bytes[i + 3]];
  }
  for (; i < count; ++i) ++tables[0][bytes[i]];
  for (std::size_t value = 0; value < 256; ++value) {
    histogram[value] += tables[0][value] + tables[1][value] + tables[2][value] + tables[3][value];
  }
}

}  // namespace korvella
