/*
 * Checks FormatFixed against a table of values and place counts, FormatCount against a few counts,
 * and FormatFixed against an exact rounding reference on random values. The table rows show the
 * rules being tested. Ties round away from zero. At most 17 places are used. At most 17
 * significant digits are kept, with zeros after them. NaN prints as "Nan" whatever its sign, while
 * infinities and negative zero keep their sign.
 */
#include "results/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "console/decimal.h"
#include "support/exact_decimal.h"
#include "support/extended_support.h"

namespace korvella {
namespace {

using testing::Bits;

// Builds the same bit pattern Bits would, but with the sign bit set, so negative rows can use raw
// exponents and significands.
Extended Negative(std::uint16_t exponent, std::uint64_t significand) {
  return Extended::FromBits(true, exponent, significand);
}

// One table row, where name is only the failure trace and digits is the number of places asked
// for.
struct FixedCase {
  const char* name;
  Extended value;
  int digits;
  const char* text;
};

const FixedCase kFixed[] = {
    {"100", 100, 15, "100.000000000000000"},
    {"0", 0, 15, "0.000000000000000"},
    {"24", 24, 1, "24.0"},
    {"50", 50, 15, "50.000000000000000"},
    {"200/3", Extended(200) / 3, 15, "66.666666666666667"},
    {"100/3", Extended(100) / 3, 15, "33.333333333333333"},
    {"nearest 99.99999999999999999", Bits(0x4005, 0xC7FFFFFFFFFFFFFF), 15, "100.000000000000000"},
    {"0.5", Bits(0x3FFE, 0x8000000000000000), 15, "0.500000000000000"},
    {"nearest 0.05", Bits(0x3FFA, 0xCCCCCCCCCCCCCCCD), 15, "0.050000000000000"},
    {"2^-16, an exact tie", Bits(0x3FEF, 0x8000000000000000), 15, "0.000015258789063"},
    {"nearest 6e-16", Bits(0x3FCC, 0xACF02F8F133A6904), 15, "0.000000000000001"},
    {"nearest 4e-16", Bits(0x3FCB, 0xE69594BEC44DE15B), 15, "0.000000000000000"},
    {"just below 50.9000000000000105", Bits(0x4004, 0xCB9999999999A56C), 15, "50.900000000000011"},
    {"just below 0.5000000000000005", Bits(0x3FFE, 0x8000000000002407), 15, "0.500000000000001"},
    {"just below 1.9999999999999995", Bits(0x3FFF, 0xFFFFFFFFFFFFEDFC), 15, "2.000000000000000"},
    {"1 - 2^-64", Bits(0x3FFE, 0xFFFFFFFFFFFFFFFF), 15, "1.000000000000000"},
    {"r becomes exactly 1", Bits(0x3FFF, 0x8CCCCCCCCCCCBAC9), 15, "1.100000000000000"},
    {"0.25, an exact tie", Bits(0x3FFD, 0x8000000000000000), 1, "0.3"},
    {"just below 0.35", Bits(0x3FFD, 0xB333333333333333), 1, "0.4"},
    {"just below 0.95", Bits(0x3FFE, 0xF333333333333333), 1, "1.0"},
    {"nearest 99.95", Bits(0x4005, 0xC7E6666666666666), 1, "99.9"},
    {"123.456789012345678 shows the digit budget", Bits(0x4005, 0xF6E9E03FDA64C68B), 15,
     "123.456789012345680"},
    {"-24", -24, 1, "-24.0"},
    {"-0.5", Negative(0x3FFE, 0x8000000000000000), 15, "-0.500000000000000"},
    {"negative zero", Negative(0, 0), 15, "-0.000000000000000"},
    {"NaN", Bits(0x7FFF, 0xC000000000000000), 15, "Nan"},
    {"negative NaN", Negative(0x7FFF, 0xC000000000000000), 1, "Nan"},
    {"+Inf", Bits(0x7FFF, 0x8000000000000000), 15, "+Inf"},
    {"-Inf", Negative(0x7FFF, 0x8000000000000000), 15, "-Inf"},
    {"f above 17 acts as 17", Bits(0x3FFE, 0x8000000000000000), 20, "0.50000000000000000"},
    {"18 integer digits round at the budget", Extended(std::uint64_t{123456789012345678}), 2,
     "123456789012345680.00"},
    {"2^77, 24 integer digits", Bits(0x404C, 0x8000000000000000), 2, "151115727451828650000000.00"},
    {"just below 2^80, 25 integer digits", Bits(0x404E, 0xFFFFFFFFFFFFFFFF), 3,
     "1208925819614629200000000.000"},
    {"2^100, 31 integer digits", Bits(0x4063, 0x8000000000000000), 1,
     "1267650600228229400000000000000.0"},
};

// SCOPED_TRACE tags any failing expectation with the row's name, so the loop keeps going and
// reports every bad row.
TEST(FormatFixed, Table) {
  for (const auto& c : kFixed) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatFixed(c.value, c.digits), c.text);
  }
}

// Counts are printed as plain decimal digits with no grouping, up to the largest 64-bit value.
TEST(FormatCount, Table) {
  const std::pair<std::uint64_t, const char*> rows[] = {
      {0, "0"},
      {1024, "1024"},
      {8388608, "8388608"},
      {5368709120, "5368709120"},
      {18446744073709551615u, "18446744073709551615"}};
  for (const auto& [count, text] : rows) EXPECT_EQ(FormatCount(count), text);
}

TEST(FormatFixed, AgreesWithExactRoundingAwayFromHalfwayPoints) {
  const Extended kHalf = Bits(0x3FFE, 0x8000000000000000);
  const Extended kTenToTheMinus19 = Bits(0x3FBF, 0xEC1E4A7DB69561A5);  // nearest to 1e-19
  const Extended kTenToTheMinus21 = Bits(0x3FB9, 0x971DA05074DA7BEF);  // nearest to 1e-21
  // A fresh seed each run covers new values, and it is logged so a failing run can be repeated.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  int checked = 0;
  for (int i = 0; i < 200000; ++i) {
    Extended v;
    switch (i % 4) {
      case 0:  // anywhere in [0, 100), nudged by up to 1000 units of 1e-19
        // The top 53 random bits divided by 2^53 give a value in [0, 1), which is then scaled to
        // [0, 100).
        v = Extended(random() >> 11) / Extended(std::uint64_t{9007199254740992}) * 100;
        v = v + Extended(random() % 1000) * kTenToTheMinus19;
        break;
      case 1: {  // tiny values, down to the smallest normal ones
        // With the bias 16383, exponents 16303 to 16382 give values in [2^-80, 1). Setting the top
        // significand bit makes the value normal.
        const auto exponent = static_cast<std::uint16_t>(16383 - 1 - random() % 80);
        v = Bits(exponent, random() | 0x8000000000000000u);
        break;
      }
      case 2: {  // near a 15-place halfway point
        // An integer below 10^17, plus one half, divided by 10^15 lands exactly between two
        // 15-place results below 100. The nudge then moves it by at most 1000 units of 1e-21.
        const auto units = random() % 100000000000000000u;
        v = (Extended(units) + kHalf) / Extended(std::uint64_t{1000000000000000});
        v = v + Extended(static_cast<int>(random() % 2001) - 1000) * kTenToTheMinus21;
        break;
      }
      default:  // any significand in any binade of [2^-64, 64)
        // Exponents 16319 to 16388 give the binades from [2^-64, 2^-63) up to [32, 64).
        v = Bits(static_cast<std::uint16_t>(16383 - 64 + random() % 70),
                 random() | 0x8000000000000000u);
        break;
    }
    // Keeps only [0, 100), which is the range the reference is used on here.
    if (!(v >= 0 && v < 100)) continue;
    const testing::ExactRounding exact = testing::RoundExactly(v);
    // Values the reference flags as near a halfway point are skipped, so the check only asserts on
    // cases with one clear answer.
    if (exact.nearHalfway) continue;
    ++checked;
    ASSERT_EQ(FormatFixed(v, 15), exact.text) << "value " << testing::Hex(v);
  }
  // At least half the draws must survive the filters, so the check cannot quietly test almost
  // nothing.
  EXPECT_GT(checked, 100000);
}

}  // namespace
}  // namespace korvella
