// The caller's floating-point state survives every call of libkorvella, and an
// unusual one changes no digit. x86-64 only: elsewhere the library has no
// hardware state to touch.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "korvella.h"
#include "support/x87_control.h"

namespace {

using korvella::testing::ControlWord;
using korvella::testing::SetControlWord;
using korvella::testing::StatusWord;

TEST(Library, LeavesTheCallersFloatingPointStateAsItFoundIt) {
  unsigned char a[3000], b[3000];
  for (unsigned i = 0; i < sizeof a; ++i) {
    a[i] = static_cast<unsigned char>(i * 7);
    b[i] = static_cast<unsigned char>(i * i);
  }
  korvella_scores usual{}, usualBound{};
  korvella_comparison* const comparison = korvella_create();
  korvella_feed(comparison, a, b, sizeof a);
  ASSERT_EQ(korvella_finish(comparison, &usual), 0);
  std::uint64_t counts1[256] = {}, counts2[256] = {};
  korvella_count_bytes(a, sizeof a, counts1);
  korvella_count_bytes(b, sizeof b, counts2);
  ASSERT_EQ(korvella_bound_histograms(counts1, counts2, &usualBound), 0);

  // A 24-bit significand rounding up, the denormal exception unmasked, and SSE
  // rounding toward zero with flags standing: nothing of it may change, nor the
  // digits.
  const std::uint16_t controlWord = 0x087D;
  const unsigned mxcsr = (_mm_getcsr() & ~0x6000u) | 0x6000u | 0x0021u;
  __asm__ volatile("fnclex");
  SetControlWord(controlWord);
  _mm_setcsr(mxcsr);
  const std::uint16_t status = StatusWord();
  korvella_scores unusual{}, atOnce{};
  korvella_feed(comparison, a, b, sizeof a);
  const int code = korvella_finish(comparison, &unusual);
  // Few pairs compared at once take their own way through the arithmetic.
  const int codeAtOnce = korvella_compare_buffers(a, b, sizeof a, &atOnce);
  korvella_scores bound{};
  const int codeBound = korvella_bound_histograms(counts1, counts2, &bound);
  korvella_scores counted{};
  const int codeCounted = korvella_compare_counted(a, b, sizeof a, counts1, counts2, &counted);
  const std::uint16_t controlAfter = ControlWord();
  const std::uint16_t statusAfter = StatusWord();
  const unsigned mxcsrAfter = _mm_getcsr();
  SetControlWord(0x037F);
  _mm_setcsr(0x1F80);
  korvella_destroy(comparison);

  EXPECT_EQ(controlAfter, controlWord);
  EXPECT_EQ(statusAfter, status);
  EXPECT_EQ(mxcsrAfter, mxcsr);
  ASSERT_EQ(code, 0);
  EXPECT_STREQ(unusual.precise, usual.precise);
  EXPECT_STREQ(unusual.statistical, usual.statistical);
  EXPECT_STREQ(unusual.average, usual.average);
  EXPECT_EQ(std::memcmp(&unusual.precise_value, &usual.precise_value, sizeof(double)), 0);
  ASSERT_EQ(codeAtOnce, 0);
  EXPECT_STREQ(atOnce.precise, usual.precise);
  EXPECT_STREQ(atOnce.statistical, usual.statistical);
  EXPECT_STREQ(atOnce.average, usual.average);
  ASSERT_EQ(codeCounted, 0);
  EXPECT_STREQ(counted.precise, usual.precise);
  EXPECT_STREQ(counted.statistical, usual.statistical);
  EXPECT_STREQ(counted.average, usual.average);
  ASSERT_EQ(codeBound, 0);
  EXPECT_STREQ(bound.precise, usualBound.precise);
  EXPECT_STREQ(bound.statistical, usualBound.statistical);
  EXPECT_STREQ(bound.average, usualBound.average);
}

}  // namespace
