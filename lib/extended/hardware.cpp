// The hardware side of Extended: x87 `long double`, its bits as the FPU stores them.
#include <cstring>

#include "extended/extended.h"
#include "platform/platform.h"

namespace korvella {

// Lays out the x87 format in memory: the significand in bytes 0..7 and sign with exponent in bytes
// 8..9; the exponent is masked to 15 bits, so its top bit cannot change the sign, and any bytes
// past the tenth stay zero.
Extended Extended::FromBits(bool negative, std::uint16_t exponent, std::uint64_t significand) {
  const auto signAndExponent =
      static_cast<std::uint16_t>((negative ? 0x8000 : 0) | (exponent & 0x7FFF));
  long double value = 0;
  std::memcpy(&value, &significand, sizeof significand);
  std::memcpy(reinterpret_cast<char*>(&value) + 8, &signAndExponent, sizeof signAndExponent);
  return FromHardware(value);
}

// Reads back the same ten bytes that FromBits writes, ignoring the padding after them.
ExtendedBits Extended::Bits() const {
  ExtendedBits bits{};
  std::memcpy(&bits.significand, &value_, sizeof bits.significand);
  std::memcpy(&bits.signAndExponent, reinterpret_cast<const char*>(&value_) + 8,
              sizeof bits.signAndExponent);
  return bits;
}

// The x87 environment (28 bytes: control, status and tag words, the last
// instruction and operand) at saved_, MXCSR after it.
ArithmeticCheck::ArithmeticCheck() {
  __asm__ volatile("fnstenv %0" : "=m"(*reinterpret_cast<char(*)[28]>(saved_)));
  __asm__ volatile("stmxcsr %0" : "=m"(*reinterpret_cast<std::uint32_t*>(saved_ + 28)));
  // 64-bit significand, nearest, every exception masked; no flag left standing.
  const std::uint16_t controlWord = 0x037F;
  // Flags are cleared before the new control word is loaded, so Code sees only exceptions raised
  // under the check; 0x037F means 64-bit precision, round to nearest and all six exceptions
  // masked, while MXCSR is saved but left as it is.
  __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(controlWord));
}

ArithmeticCheck::~ArithmeticCheck() {
  // Loading the saved environment also brings back the caller's status word, so flags raised
  // inside the check do not outlive it.
  __asm__ volatile("fldenv %0" : : "m"(*reinterpret_cast<const char(*)[28]>(saved_)));
  __asm__ volatile("ldmxcsr %0" : : "m"(*reinterpret_cast<const std::uint32_t*>(saved_ + 28)));
}

CallersTurn::CallersTurn(ArithmeticCheck& check) : check_(check) {
  __asm__ volatile("fnstenv %0" : "=m"(*reinterpret_cast<char(*)[28]>(ours_)));
  __asm__ volatile("stmxcsr %0" : "=m"(*reinterpret_cast<std::uint32_t*>(ours_ + 28)));
  __asm__ volatile("fldenv %0" : : "m"(*reinterpret_cast<const char(*)[28]>(check.saved_)));
  __asm__ volatile("ldmxcsr %0"
                   :
                   : "m"(*reinterpret_cast<const std::uint32_t*>(check.saved_ + 28)));
}

CallersTurn::~CallersTurn() {
  // What the caller's code did to its state goes into saved_, which the check's destructor loads
  // at its end.
  __asm__ volatile("fnstenv %0" : "=m"(*reinterpret_cast<char(*)[28]>(check_.saved_)));
  __asm__ volatile("stmxcsr %0" : "=m"(*reinterpret_cast<std::uint32_t*>(check_.saved_ + 28)));
  __asm__ volatile("fldenv %0" : : "m"(*reinterpret_cast<const char(*)[28]>(ours_)));
  __asm__ volatile("ldmxcsr %0" : : "m"(*reinterpret_cast<const std::uint32_t*>(ours_ + 28)));
}

std::uint16_t ArithmeticCheck::Code() const {
  std::uint16_t status = 0;
  __asm__ volatile("fnstsw %0" : "=m"(status));
  // Status bits 0, 2 and 3 are invalid, zero-divide and overflow; testing them in this order sets
  // which code wins when several are set.
  if ((status & 0x01) != 0) return platform::kInvalidOperation;
  if ((status & 0x04) != 0) return platform::kDivisionByZero;
  if ((status & 0x08) != 0) return platform::kOverflow;
  return 0;
}

}  // namespace korvella
