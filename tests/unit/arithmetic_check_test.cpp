// Under an ArithmeticCheck what the program traps on is noted, not trapped, with
// the program's codes, and the thread's state is as it was afterwards.
#include <gtest/gtest.h>

#include <cstdint>

#include "extended/extended.h"
#include "support/x87_control.h"
#include "system/process.h"

namespace korvella {
namespace {

volatile int zero = 0;

Extended Huge() { return Extended::FromBits(false, 0x7FFE, 0xFFFFFFFFFFFFFFFFu); }

TEST(ArithmeticCheck, NotesWhatWouldTrapWithTheProgramsCodes) {
  struct Case {
    const char* name;
    Extended (*operation)();
    std::uint16_t code;
  };
  const Case cases[] = {
      {"nothing exceptional", [] { return Extended(1) / 24; }, 0},
      {"division by zero", [] { return Extended(1) / Extended(zero); }, 200},
      {"overflow", [] { return Huge() * 2; }, 205},
      {"invalid: 0 / 0", [] { return Extended(zero) / Extended(zero); }, 207},
      // The trap would name the first; the flags name the most urgent, on every CPU.
      {"invalid after a division by zero",
       [] {
         const Extended infinity = Extended(1) / Extended(zero);
         return infinity - infinity;
       },
       207},
  };
  // Where there is an x87, its trapping setting, as the program runs with.
  const bool x87 = system::HasFloatingPointControlWord();
  const std::uint16_t before = system::FloatingPointControlWord();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (x87) testing::ResetX87(0x1332);
    const std::uint16_t trapping = system::FloatingPointControlWord();
    std::uint16_t code = 0;
    {
      const ArithmeticCheck check;
      volatile Extended result = c.operation();
      (void)result;
      code = check.Code();
    }
    if (x87) {
      EXPECT_EQ(system::FloatingPointControlWord(), trapping);
      // Restored with no flag standing: the next operation does not trap.
      EXPECT_EQ(Extended(3) / 4, Extended::FromBits(false, 0x3FFE, 0xC000000000000000u));
      testing::ResetX87(before);
    }
    EXPECT_EQ(code, c.code);
  }
}

}  // namespace
}  // namespace korvella
