// The 80-bit extended type that every score and every step of their formatting is
// computed in: 1 sign bit, a 15-bit exponent field (bias 16383) and a 64-bit
// significand with an explicit integer bit, each operation rounded to nearest,
// ties to even. Where the CPU has the x87 it is the hardware's own type; elsewhere
// (or with KORVELLA_SOFT_EXTENDED) a software type with the same bits. An invalid
// operation, a division by zero or an overflow ends the run as a trap: 207, 200,
// 205, at the operation (under an ArithmeticCheck, it is noted instead).
#pragma once

#include <cstdint>

#if KORVELLA_SOFT_EXTENDED
#include "extended/soft_x87.h"
#else
#include <cfloat>
static_assert(LDBL_MANT_DIG == 64, "the hardware type must be the x87 80-bit extended type");
#endif

namespace korvella {

struct ExtendedBits {
  std::uint64_t significand;
  std::uint16_t signAndExponent;  // sign in bit 15
};

class Extended {
 public:
  // +0.
  constexpr Extended() = default;
  // The exact value of an integer. Small constants read as numbers: x * 100.
  Extended(int value);  // NOLINT(google-explicit-constructor)
  explicit Extended(std::uint64_t value);
  // Any other type would be converted on the way in, a floating value silently
  // cut to an integer, a wide integer to an int: never.
  template <typename Other>
  Extended(Other) = delete;
  // The value of the given sign, exponent field and significand.
  static Extended FromBits(bool negative, std::uint16_t exponent, std::uint64_t significand);
  ExtendedBits Bits() const;

  friend Extended operator+(Extended a, Extended b);
  friend Extended operator-(Extended a, Extended b);
  friend Extended operator*(Extended a, Extended b);
  friend Extended operator/(Extended a, Extended b);
  friend Extended operator-(Extended a);  // the sign flipped, exactly
  friend Extended Abs(Extended a);        // the sign cleared, exactly
  friend bool operator<(Extended a, Extended b);
  friend bool operator>(Extended a, Extended b);
  friend bool operator<=(Extended a, Extended b);
  friend bool operator>=(Extended a, Extended b);
  friend bool operator==(Extended a, Extended b);
  friend bool operator!=(Extended a, Extended b);
  // The integer part, toward zero (exact).
  friend Extended Trunc(Extended v);
  // The integer part as an int; `v` must lie within int's range.
  friend int TruncateToInt(Extended v);

#if !KORVELLA_SOFT_EXTENDED
  static Extended FromHardware(long double value) {
    Extended e;
    e.value_ = value;
    return e;
  }
#endif

 private:
#if KORVELLA_SOFT_EXTENDED
  soft_x87::Bits bits_{0, 0};
#else
  long double value_ = 0;
#endif
};

// The fraction v - Trunc(v), which is exact.
inline Extended Frac(Extended v) { return v - Trunc(v); }

// For code that others embed, which must neither trap nor end its host, nor leave
// a trace in its floating-point state. While one lives on a thread, that thread's
// arithmetic gives the same bits as under the program's setting (64-bit
// significand, nearest), an operation that the program would trap on goes on with
// the x87's masked result, and Code() tells such exceptions with the program's
// codes (207, 200, 205; 0 for none). Flags cannot tell which came first: where
// several arose, the most urgent is named (invalid, then zero-divide, then
// overflow), on every CPU alike. Its end puts back the thread's x87 and SSE state
// exactly as it was. One at a time per thread.
class ArithmeticCheck {
 public:
  ArithmeticCheck();
  ~ArithmeticCheck();
  ArithmeticCheck(const ArithmeticCheck&) = delete;
  ArithmeticCheck& operator=(const ArithmeticCheck&) = delete;
  std::uint16_t Code() const;

 private:
  friend class CallersTurn;
  // The caller's state: the x87 and SSE state for the hardware type, the
  // floating-point environment for the software type.
  alignas(16) unsigned char saved_[32] = {};
};

// The caller's floating-point state back for a while, inside a check: for
// calling the caller's own code (a progress function) midway. Its end keeps what
// that code made of the caller's state (for the check to put back at its own
// end) and puts back the check's, with the exceptions noted so far: what the
// caller's code raised is the caller's, not the library's.
class CallersTurn {
 public:
  explicit CallersTurn(ArithmeticCheck& check);
  ~CallersTurn();
  CallersTurn(const CallersTurn&) = delete;
  CallersTurn& operator=(const CallersTurn&) = delete;

 private:
  ArithmeticCheck& check_;
  alignas(16) unsigned char ours_[32] = {};
};

#if !KORVELLA_SOFT_EXTENDED
// The hardware type: every operation one x87 instruction, inlined.
inline Extended::Extended(int value) : value_(value) {}
inline Extended::Extended(std::uint64_t value) : value_(static_cast<long double>(value)) {}
inline Extended operator+(Extended a, Extended b) {
  return Extended::FromHardware(a.value_ + b.value_);
}
inline Extended operator-(Extended a, Extended b) {
  return Extended::FromHardware(a.value_ - b.value_);
}
inline Extended operator*(Extended a, Extended b) {
  return Extended::FromHardware(a.value_ * b.value_);
}
inline Extended operator/(Extended a, Extended b) {
  return Extended::FromHardware(a.value_ / b.value_);
}
inline Extended operator-(Extended a) { return Extended::FromHardware(-a.value_); }
inline Extended Abs(Extended a) { return Extended::FromHardware(__builtin_fabsl(a.value_)); }
inline bool operator<(Extended a, Extended b) { return a.value_ < b.value_; }
inline bool operator>(Extended a, Extended b) { return a.value_ > b.value_; }
inline bool operator<=(Extended a, Extended b) { return a.value_ <= b.value_; }
inline bool operator>=(Extended a, Extended b) { return a.value_ >= b.value_; }
inline bool operator==(Extended a, Extended b) { return a.value_ == b.value_; }
inline bool operator!=(Extended a, Extended b) { return a.value_ != b.value_; }

// Truncation without frndint and fistp's two changes of the rounding mode a
// call: the scores' texts truncate at every digit. A positive value below 2^63
// (denormals included) stays in registers: v + 2^63 has ulps of 1 (with the
// 64-bit significand the library always sets), so it rounds v to a whole number,
// and one less is the truncation where that went up. Other normal numbers have
// their fraction's bits cleared; the rest (negative denormals, NaNs, infinities,
// encodings the x87 refuses) go to the hardware's own instruction, which raises
// what it must. Each is the hardware's bits.
inline Extended Trunc(Extended v) {
  constexpr long double kWhole = 0x1p63L;  // from here on every value is whole
  const long double x = v.value_;
  // Quiet comparisons: a NaN goes on to the hardware's truncation.
  if (__builtin_isgreater(x, 0.0L) && __builtin_isless(x, kWhole)) {
    const long double rounded = (x + kWhole) - kWhole;
    return Extended::FromHardware(rounded > x ? rounded - 1 : rounded);
  }
  if (x == 0.0L) return v;
  const ExtendedBits bits = v.Bits();
  const int field = bits.signAndExponent & 0x7FFF;
  if (field == 0 || field == 0x7FFF || (bits.significand >> 63) == 0) {
    return Extended::FromHardware(__builtin_truncl(x));
  }
  const int exponent = field - 16383;
  if (exponent >= 63) return v;
  const bool negative = (bits.signAndExponent & 0x8000) != 0;
  if (exponent < 0) return Extended::FromBits(negative, 0, 0);
  return Extended::FromBits(negative, static_cast<std::uint16_t>(field),
                            bits.significand & ~((std::uint64_t{1} << (63 - exponent)) - 1));
}

// The whole value stored as it is, whatever the rounding mode: beyond int's range
// (or a NaN) the store is invalid, as the truncating conversion's is.
inline int TruncateToInt(Extended v) {
  const long double whole = Trunc(v).value_;
  int result = 0;
  __asm__("fistpl %0" : "=m"(result) : "t"(whole) : "st");
  return result;
}
#endif

}  // namespace korvella
