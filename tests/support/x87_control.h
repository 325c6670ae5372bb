// The x87's control and status words, read and set directly, for tests that give
// the code under test an unusual floating-point state and check what it leaves.
// Where there is no x87, the words read 0 and setting them does nothing.
#pragma once

#include <cstdint>

namespace korvella::testing {

#if defined(__x86_64__) || defined(__i386__)
inline constexpr bool kHasX87 = true;
inline std::uint16_t ControlWord() {
  std::uint16_t word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}
inline void SetControlWord(std::uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }
inline std::uint16_t StatusWord() {
  std::uint16_t word = 0;
  __asm__ volatile("fnstsw %0" : "=m"(word));
  return word;
}
// A fresh x87 (no exception standing, empty registers) with `word` in force.
inline void ResetX87(std::uint16_t word) { __asm__ volatile("fninit\n\tfldcw %0" : : "m"(word)); }
#else
inline constexpr bool kHasX87 = false;
inline std::uint16_t ControlWord() { return 0; }
inline void SetControlWord(std::uint16_t) {}
inline std::uint16_t StatusWord() { return 0; }
inline void ResetX87(std::uint16_t) {}
#endif

}  // namespace korvella::testing
