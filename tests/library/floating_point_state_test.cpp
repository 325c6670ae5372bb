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
  korvella_scores usual{};
  korvella_comparison* const comparison = korvella_create();
  korvella_feed(comparison, a, b, sizeof a);
  ASSERT_EQ(korvella_finish(comparison, &usual), 0);

  // A 24-bit significand rounding up, the denormal exception unmasked, and SSE
  // rounding toward zero with flags standing: nothing of it may change, nor the
  // digits.
  const std::uint16_t controlWord = 0x0B7D;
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
}

}  // namespace
