// The start of a run: the floating-point setting, and trapped exceptions ending
// the run with their code, with the x87 and with the software type, on every
// system. In child processes.
#include <gtest/gtest.h>

#include <cstdint>

#include "extended/extended.h"
#include "process/run.h"
#include "system/process.h"

namespace korvella {
namespace {

Extended Zero() { return Extended(); }
Extended Largest() { return Extended::FromBits(false, 0x7FFE, ~std::uint64_t{0}); }
Extended QuietNan() { return Extended::FromBits(false, 0x7FFF, 0xC000000000000000u); }
// Not a constant: a conversion out of range would be folded away at compile time.
__attribute__((noinline)) Extended TwoToThe40() { return Extended(std::uint64_t{1} << 40); }
// An integer division by zero as the CPU does it (in C++ it is undefined).
#if defined(__x86_64__)
__attribute__((noinline)) int DivideByZeroInteger() {
  int result = 0;
  const int zero = 0;
  __asm__ volatile("cltd\n\tidivl %1" : "+a"(result) : "r"(zero) : "edx");
  return result;
}
#else
int DivideByZeroInteger() { return 0; }
#endif

// Keeps a result, so that the operation is done (and, on the x87, its pending
// exception reported at the store).
volatile std::uint64_t sink;

TEST(StartRun, SetsTheFloatingPointControlWord) {
  if (!system::HasFloatingPointControlWord()) GTEST_SKIP() << "no x87";
  EXPECT_EXIT(
      {
        StartRun();
        EndRun((system::FloatingPointControlWord() & 0x1F3F) == 0x1332 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// The same codes with the x87 and with the software type.
TEST(FloatingPointTraps, EndTheRunWithTheirCode) {
  if (KORVELLA_SOFT_EXTENDED) {
    // Its operations run inside the library alone, each under a check that
    // returns what it raised as a code: nothing of the program's own traps.
    GTEST_SKIP() << "the software 80-bit type traps nowhere";
  }
  struct Case {
    const char* name;
    Extended (*operation)();
    int code;
    bool x86Only = false;  // elsewhere an integer division by zero gives 0
  };
  const Case cases[] = {
      {"division by zero", [] { return Extended(1) / Zero(); }, 200},
      {"overflow", [] { return Largest() * Largest(); }, 205},
      {"zero by zero", [] { return Zero() / Zero(); }, 207},
      {"a NaN compared", [] { return QuietNan() < Extended(1) ? Extended(1) : Extended(2); }, 207},
      {"an int out of range", [] { return Extended(TruncateToInt(TwoToThe40())); }, 207},
      {"an integer division by zero", [] { return Extended(DivideByZeroInteger()); }, 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.x86Only && !system::HasFloatingPointControlWord()) continue;
    EXPECT_EXIT(
        {
          StartRun();
          sink = c.operation().Bits().significand;
          EndRun(0);
        },
        ::testing::ExitedWithCode(c.code), "");
  }
}

}  // namespace
}  // namespace korvella
