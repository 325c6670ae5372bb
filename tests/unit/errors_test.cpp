// The stored code of a system failure, named by its Windows code: the table every
// system shares.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/platform.h"

namespace korvella {
namespace {

TEST(TranslateSystemError, Table) {
  struct Case {
    const char* name;
    std::uint32_t windowsCode;
    std::uint16_t stored;
  };
  const Case cases[] = {
      {"invalid function stays 1", 1, 1},
      {"file not found", 2, 2},
      {"path not found", 3, 3},
      {"too many open files", 4, 4},
      {"access denied", 5, 5},
      {"invalid handle", 6, 6},
      {"not enough memory", 8, 8},
      {"18 is the last kept as it is", 18, 18},
      {"write protected, the first moved up by 131", 19, 150},
      {"not ready", 21, 152},
      {"data error", 23, 154},
      {"seek error", 25, 156},
      {"general failure, the last moved up", 31, 162},
      {"sharing violation", 32, 5},
      {"lock violation keeps its code", 33, 33},
      {"invalid parameter", 87, 87},
      {"disk full", 112, 101},
      {"directory not empty", 145, 5},
      {"already exists", 183, 5},
      {"file name too long", 206, 206},
      {"low 16 bits of a large code", 0x20005, 5},
      // A failure never reads as success.
      {"0 is a general failure", 0, 162},
      {"a code whose low 16 bits are 0", 0x10000, 162},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::TranslateSystemError(c.windowsCode), c.stored);
  }
}

}  // namespace
}  // namespace korvella
