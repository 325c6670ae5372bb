#include "engine/scores.h"

namespace korvella {

Extended StatisticalScoreOf(const ByteHistogram& histogram1, const ByteHistogram& histogram2,
                            std::uint64_t comparedLength) {
  const Extended length(comparedLength);
  Extended score;
  for (std::size_t value = 0; value < 256; ++value) {
    Extended x = Extended(histogram1[value]) / length;
    x = x * 100;
    x = x * 256;
    x = x * 2;
    const Extended a = 100 - x;
    Extended y = Extended(histogram2[value]) / length;
    y = y * 100;
    y = y * 256;
    y = y * 2;
    const Extended b = 100 - y;
    Extended d = a - b;
    if (d < 0) d = -d;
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

Extended PreciseScoreAtMost(const ByteHistogram& histogram1, const ByteHistogram& histogram2,
                            std::uint64_t comparedLength) {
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
