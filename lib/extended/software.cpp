// The software side of Extended: the x87's arithmetic in integers, its exceptions
// raised as the thread's floating-point flags.
#include <cfenv>
#include <cstdint>

#include "extended/extended.h"
#include "platform/platform.h"

namespace korvella {
namespace {

using soft_x87::Bits;

// The exceptions that the library reports, most urgent first as the x87 does.
std::uint16_t TrapCode(unsigned flags) {
  if (flags & soft_x87::kInvalid) return platform::kInvalidOperation;
  if (flags & soft_x87::kZeroDivide) return platform::kDivisionByZero;
  if (flags & soft_x87::kOverflow) return platform::kOverflow;
  return 0;
}

constexpr unsigned kTrapping = soft_x87::kInvalid | soft_x87::kZeroDivide | soft_x87::kOverflow;

}  // namespace

// The exceptions an ArithmeticCheck gathers are the thread's own floating-point
// flags, raised masked: every thread has them without thread-local storage, and
// the check saves and puts back the caller's. Every operation runs under one.
namespace {

int HardwareFlags(unsigned flags) {
  return ((flags & soft_x87::kInvalid) != 0 ? FE_INVALID : 0) |
         ((flags & soft_x87::kZeroDivide) != 0 ? FE_DIVBYZERO : 0) |
         ((flags & soft_x87::kOverflow) != 0 ? FE_OVERFLOW : 0);
}

}  // namespace

[[gnu::always_inline]] inline void TrapIf(unsigned flags) {
  if ((flags & kTrapping) == 0) return;
  std::feraiseexcept(HardwareFlags(flags & kTrapping));
}

static_assert(sizeof(std::fenv_t) <= 32 && alignof(std::fenv_t) <= 16,
              "the caller's environment fits the check's saved state");

ArithmeticCheck::ArithmeticCheck() {
  // The standard exceptions masked, none standing: raising one only notes it. Not
  // feholdexcept: on x86-64 it masks the denormal exception too, which fesetenv
  // does not put back.
  std::fegetenv(reinterpret_cast<std::fenv_t*>(saved_));
  std::feclearexcept(FE_ALL_EXCEPT);
  fedisableexcept(FE_ALL_EXCEPT);
}
ArithmeticCheck::~ArithmeticCheck() { std::fesetenv(reinterpret_cast<const std::fenv_t*>(saved_)); }
CallersTurn::CallersTurn(ArithmeticCheck& check) : check_(check) {
  std::fegetenv(reinterpret_cast<std::fenv_t*>(ours_));
  std::fesetenv(reinterpret_cast<const std::fenv_t*>(check.saved_));
}
CallersTurn::~CallersTurn() {
  std::fegetenv(reinterpret_cast<std::fenv_t*>(check_.saved_));
  std::fesetenv(reinterpret_cast<const std::fenv_t*>(ours_));
}
std::uint16_t ArithmeticCheck::Code() const {
  const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  unsigned flags = 0;
  if ((raised & FE_INVALID) != 0) flags |= soft_x87::kInvalid;
  if ((raised & FE_DIVBYZERO) != 0) flags |= soft_x87::kZeroDivide;
  if ((raised & FE_OVERFLOW) != 0) flags |= soft_x87::kOverflow;
  return TrapCode(flags);
}

Extended::Extended(int value) : bits_(soft_x87::FromInt64(value)) {}
Extended::Extended(std::uint64_t value) : bits_(soft_x87::FromUint64(value)) {}

Extended Extended::FromBits(bool negative, std::uint16_t exponent, std::uint64_t significand) {
  Extended e;
  e.bits_ = {significand,
             static_cast<std::uint16_t>((negative ? 0x8000 : 0) | (exponent & 0x7FFF))};
  return e;
}

ExtendedBits Extended::Bits() const { return {bits_.significand, bits_.signExponent}; }

#define KORVELLA_ARITHMETIC(op, Operation)                        \
  __attribute__((noinline)) Extended op(Extended a, Extended b) { \
    unsigned flags = 0;                                           \
    Extended result;                                              \
    result.bits_ = soft_x87::Operation(a.bits_, b.bits_, flags);  \
    TrapIf(flags);                                                \
    return result;                                                \
  }
KORVELLA_ARITHMETIC(operator+, Add)
KORVELLA_ARITHMETIC(operator-, Subtract)
KORVELLA_ARITHMETIC(operator*, Multiply)
KORVELLA_ARITHMETIC(operator/, Divide)
#undef KORVELLA_ARITHMETIC

Extended operator-(Extended a) {
  Extended result;
  result.bits_ = soft_x87::Negate(a.bits_);
  return result;
}

Extended Abs(Extended a) {
  Extended result;
  result.bits_ = a.bits_;
  result.bits_.signExponent &= 0x7FFF;
  return result;
}

#define KORVELLA_COMPARISON(op, Comparison, test)                                \
  __attribute__((noinline)) bool op(Extended a, Extended b) {                    \
    unsigned flags = 0;                                                          \
    const soft_x87::Order order = soft_x87::Comparison(a.bits_, b.bits_, flags); \
    TrapIf(flags);                                                               \
    return test;                                                                 \
  }
using soft_x87::Order;
KORVELLA_COMPARISON(operator<, Compare, order == Order::Less)
KORVELLA_COMPARISON(operator>, Compare, order == Order::Greater)
KORVELLA_COMPARISON(operator<=, Compare, order == Order::Less || order == Order::Equal)
KORVELLA_COMPARISON(operator>=, Compare, order == Order::Greater || order == Order::Equal)
KORVELLA_COMPARISON(operator==, CompareQuiet, order == Order::Equal)
KORVELLA_COMPARISON(operator!=, CompareQuiet, order != Order::Equal)
#undef KORVELLA_COMPARISON

__attribute__((noinline)) Extended Trunc(Extended v) {
  unsigned flags = 0;
  Extended result;
  result.bits_ = soft_x87::Truncate(v.bits_, flags);
  TrapIf(flags);
  return result;
}

__attribute__((noinline)) int TruncateToInt(Extended v) {
  unsigned flags = 0;
  const std::int64_t value = soft_x87::ToInt64(v.bits_, flags);
  // The x87 stores an int (fistp of 32 bits): outside its range it is invalid.
  if (value < INT32_MIN || value > INT32_MAX) flags |= soft_x87::kInvalid;
  TrapIf(flags);
  return static_cast<int>(value);
}

}  // namespace korvella
