/*
 * Checks the score functions against hand-worked pairs of byte runs. Compare feeds both runs
 * through AccumulatePlain, which fills PassTotals with two byte histograms and a difference sum.
 * From those it derives the precise score (from the sum), the statistical score (from the
 * histograms) and their average. Expected strings are matched as prefixes of ExactDecimal's
 * digits, so a shorter string pins fewer digits. Further tests pin exact values that the clamp at
 * zero would hide, the rounding of a long sum, and StatisticalScoreOf bit for bit against a
 * step-by-step reference.
 */
#include "engine/scores.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/extended_support.h"
#include "support/plain_sweep.h"

namespace korvella {
namespace {

using testing::ExactDecimal;

using Bytes = std::vector<unsigned char>;
using ::testing::StartsWith;

// One comparison's three scores, plus the raw difference sum so tests can check it before
// PreciseScoreOf clamps it.
struct Computed {
  Extended precise, statistical, average, differenceSum;
};

// The runs must be the same length, since only a.size() is passed. With 24 as the divisor, a
// single pair 00 against 18 gives magnitudes 128 and 104, so 24 / 24 adds exactly 1 to the sum.
Computed Compare(const Bytes& a, const Bytes& b) {
  PassTotals totals;
  AccumulatePlain(a.data(), b.data(), a.size(), 24, totals);
  const Extended statistical = StatisticalScoreOf(totals.histogram1, totals.histogram2, a.size());
  const Extended precise = PreciseScoreOf(totals.DifferenceSum, a.size());
  return {precise, statistical, AverageScore(statistical, precise), totals.DifferenceSum};
}

TEST(ByteMagnitude, Table) {
  // The rows fit 128 - b for bytes below 0x80 and 384 - b from 0x80 up: 0x40 gives 64, 0xC0 gives
  // 192.
  const std::pair<unsigned char, int> rows[] = {{0x00, 128}, {0x01, 127}, {0x40, 64},  {0x7E, 2},
                                                {0x7F, 1},   {0x80, 256}, {0x81, 255}, {0xC0, 192},
                                                {0xFE, 130}, {0xFF, 129}};
  for (const auto& [byte, magnitude] : rows) EXPECT_EQ(ByteMagnitude(byte), magnitude) << int(byte);
  // Each difference is the distance between the two magnitudes: 00 and FF give 128 and 129, a
  // distance of 1. 7F and 80 give 1 and 256, a distance of 255.
  EXPECT_EQ(PairDifference(0x00, 0xFF), 1);
  EXPECT_EQ(PairDifference(0x00, 0x80), 128);
  EXPECT_EQ(PairDifference(0x7F, 0x80), 255);
  EXPECT_EQ(PairDifference(0x42, 0x42), 0);
}

Bytes Repeat(unsigned char byte, std::size_t n) { return Bytes(n, byte); }
Bytes Ascending() {
  Bytes v(256);
  for (int i = 0; i < 256; ++i) v[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
  return v;
}
Bytes Shifted() {
  Bytes v(256);
  // The cast wraps 255 + 1 to 0, so Shifted holds the same 256 values as Ascending and their
  // histograms are equal, which is why that case's statistical score is 100.
  for (int i = 0; i < 256; ++i) v[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i + 1);
  return v;
}
// Takes its vector by value so a fresh copy is extended with one last byte.
Bytes Then(Bytes v, unsigned char last) {
  v.push_back(last);
  return v;
}

struct EngineCase {
  const char* name;
  Bytes a, b;
  const char* precise;
  const char* statistical;
  const char* average;
};

// Worked example: 00 03 against 03 00 has differences of 3 and 3, adding 0.125 twice. With n = 2
// that gives 100 - 100 * 0.25 / 2 = 87.5. The histograms are equal, so the statistical score is
// 100, and the average is 93.75.
const EngineCase kEngine[] = {
    {"00 against FF",
     {0x00},
     {0xFF},
     "95.833333333333333335646",
     "0.000000000000000000000",
     "47.916666666666666667823"},
    {"7F against 80",
     {0x7F},
     {0x80},
     "0.0000000000000000000",
     "0.0000000000000000000",
     "0.0000000000000000000"},
    {"00 against 18",
     {0x00},
     {0x18},
     "0.0000000000000000000",
     "0.0000000000000000000",
     "0.0000000000000000000"},
    {"00 against 17",
     {0x00},
     {0x17},
     "4.166666666666666671292",
     "0.0000000000000000000",
     "2.083333333333333335646"},
    {"00 03 against 03 00",
     {0x00, 0x03},
     {0x03, 0x00},
     "87.500000000000000000000",
     "100.000000000000000000000",
     "93.750000000000000000000"},
    {"00 80 against 80 00",
     {0x00, 0x80},
     {0x80, 0x00},
     "0.000000000000000000000",
     "100.000000000000000000000",
     "50.000000000000000000000"},
    {"00 08 against 08 00",
     {0x00, 0x08},
     {0x08, 0x00},
     "66.66666666666666666",
     "100.0000000000000000000",
     "83.3333333333333333"},
    {"eight 00 against seven 00 and 03", Repeat(0, 8), Then(Repeat(0, 7), 3),
     "98.437500000000000000000", "50.000000000000000000000", "74.218750000000000000000"},
    {"four 00 against three 00 and 01", Repeat(0, 4), Then(Repeat(0, 3), 1),
     "98.958333333333333335646", "0.000000000000000000000", "49.479166666666666667823"},
    {"ascending against shifted by one", Ascending(), Shifted(), "91.699218750000000027755",
     "100.000000000000000000000", "95.849609375000000013877"},
    {"identical, 1 byte",
     {0x5A},
     {0x5A},
     "100.000000000000000000000",
     "100.000000000000000000000",
     "100.000000000000000000000"},
    {"identical, 1024 bytes", Ascending(), Ascending(), "100.000000000000000000000",
     "100.000000000000000000000", "100.000000000000000000000"},
    {"identical, 1000 mixed", Repeat(0x80, 1000), Repeat(0x80, 1000), "100.000000000000000000000",
     "100.000000000000000000000", "100.000000000000000000000"},
};

TEST(Scores, KnownExamples) {
  for (const auto& c : kEngine) {
    SCOPED_TRACE(c.name);
    const Computed s = Compare(c.a, c.b);
    EXPECT_THAT(ExactDecimal(s.precise), StartsWith(c.precise));
    EXPECT_THAT(ExactDecimal(s.statistical), StartsWith(c.statistical));
    EXPECT_THAT(ExactDecimal(s.average), StartsWith(c.average));
  }
}

TEST(Scores, ExactValuesWithoutTheClamp) {
  // 00 against 18: the sum is exactly 1, so 100 - 100 is exactly 0.
  EXPECT_EQ(Compare({0x00}, {0x18}).differenceSum, 1);
  // A sum of 1 over one byte gives 100 - 100 * 1, so no clamp is involved.
  EXPECT_EQ(PreciseScoreOf(1, 1), 0);
  // 7F against 80: 255 / 24 = 10.625 exactly, and the clamp takes -962.5 to 0.
  const Extended tenAndFiveEighths = Extended(85) / 8;
  EXPECT_EQ(Compare({0x7F}, {0x80}).differenceSum, tenAndFiveEighths);
  EXPECT_EQ(PreciseScoreOf(tenAndFiveEighths, 1), 0);
  // 00 against FF: the histograms share no value, and the clamp takes the
  // statistical score to +0; the difference sum is 1 / 24, rounded once.
  const Computed apart = Compare({0x00}, {0xFF});
  // SameBits tells +0 from -0, which EXPECT_EQ against 0 would not.
  EXPECT_TRUE(testing::SameBits(apart.statistical, 0));
  EXPECT_THAT(ExactDecimal(apart.differenceSum), StartsWith("0.041666666666666666667796"));
  // Four 00 against three 00 and 01: the running sum ends at exactly 0.
  PassTotals totals;
  const Bytes a = Repeat(0, 4), b = Then(Repeat(0, 3), 1);
  AccumulatePlain(a.data(), b.data(), 4, 24, totals);
  // Traced through the reference below with n = 4: values 0 and 1 each give d = 12800, and the
  // other 254 values add 100 apiece. That makes 25400 + 2 * (100 - 12800) = 0, exactly.
  EXPECT_TRUE(testing::SameBits(StatisticalScoreOf(totals.histogram1, totals.histogram2, 4), 0))
      << "+0, not -0";
}

TEST(Scores, OneRoundedQuotientPerPairOverAWholeChunk) {
  // 8 MiB of 00 against FF: summing 1/24 pair by pair drifts from the exact mean.
  const std::size_t n = 8u << 20;
  const Bytes a = Repeat(0x00, n), b = Repeat(0xFF, n);
  const Computed s = Compare(a, b);
  EXPECT_THAT(ExactDecimal(s.precise), StartsWith("95.833333333333428072364"));
  // The two histograms share no value, so the sum goes negative and clamps to 0.
  EXPECT_EQ(s.statistical, 0);
  EXPECT_THAT(ExactDecimal(s.average), StartsWith("47.916666666666714036182"));
}

// The statistical score step by step, every term divided anew and its absolute
// value taken by the sign: what StatisticalScoreOf's remembered terms and its
// branchless absolute value must give bit for bit.
Extended PlainStatistical(const ByteHistogram& h1, const ByteHistogram& h2, std::uint64_t n) {
  const Extended length(n);
  Extended score;
  for (std::size_t value = 0; value < 256; ++value) {
    // The multiplications stay as separate rounded steps in this order, so the rounding matches
    // step for step; regrouping them could change the last bits.
    Extended a = Extended(h1[value]) / length;
    a = a * 100;
    a = a * 256;
    a = a * 2;
    a = 100 - a;
    Extended b = Extended(h2[value]) / length;
    b = b * 100;
    b = b * 256;
    b = b * 2;
    b = 100 - b;
    Extended d = a - b;
    if (d < 0) d = -d;
    // Adds 100 before subtracting d, matching the order of rounding the tested code must
    // reproduce.
    const Extended t = 100 + score;
    score = t - d;
  }
  score = score / 256;
  // Written as !(score >= 0) so a negative score, and a NaN if one arose, both become +0.
  if (!(score >= 0)) score = 0;
  return score;
}

TEST(Scores, StatisticalScoreIsTheStepByStepOne) {
  // A fixed seed makes the 400 rounds the same on every run.
  std::mt19937_64 random(7);
  // Histograms of n bytes: spread over `values` byte values, some counts large
  // (beyond those remembered), or the two alike but for a few bytes.
  const auto histogram = [&](std::uint64_t n, unsigned values) {
    ByteHistogram h{};
    for (std::uint64_t i = 0; i < n; ++i) ++h[random() % values];
    return h;
  };
  for (int round = 0; round < 400; ++round) {
    // The first 200 rounds use up to 5000 bytes, the rest up to 200000, so counts grow past those
    // StatisticalScoreOf remembers.
    const std::uint64_t n = 1 + random() % (round < 200 ? 5000 : 200000);
    const unsigned values = 1 + static_cast<unsigned>(random() % 256);
    const ByteHistogram h1 = histogram(n, values);
    ByteHistogram h2 =
        (round % 3 == 0) ? h1 : histogram(n, 1 + static_cast<unsigned>(random() % 256));
    // In every third round h2 starts as h1 and then moves one to three counts between two values.
    // The min keeps h2[from] from going below zero, and n stays the same total.
    if (round % 3 == 0 && n > 1) {
      const std::size_t from = random() % 256, to = random() % 256;
      const std::uint64_t moved = std::min<std::uint64_t>(h2[from], 1 + random() % 3);
      h2[from] -= moved;
      h2[to] += moved;
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " bytes");
    EXPECT_TRUE(testing::SameBits(StatisticalScoreOf(h1, h2, n), PlainStatistical(h1, h2, n)));
  }
}

}  // namespace
}  // namespace korvella
