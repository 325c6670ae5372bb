// What every system shares in the library's system layer: the stored code of a
// system failure, named by its Windows code, and the blocks kept for comparisons.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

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

// Blocks given back are kept for the next comparisons, up to kKept of them; the
// rest go back to the system.
TEST(PageCache, KeepsWhatIsGivenBackForTheNextTake) {
  platform::PageCache cache(64 << 10);
  platform::PageMemory first = cache.Take();
  ASSERT_TRUE(first);
  unsigned char* const bytes = first.Bytes();
  bytes[0] = 7;
  cache.Give(std::move(first));
  platform::PageMemory again = cache.Take();
  EXPECT_EQ(again.Bytes(), bytes) << "the kept block, not a new one";
  EXPECT_EQ(again.Bytes()[0], 7);
  platform::PageMemory other = cache.Take();
  ASSERT_TRUE(other);
  EXPECT_NE(other.Bytes(), bytes) << "nothing kept: a new block";

  // More given back than are kept: the kept ones come back, then new ones.
  std::vector<platform::PageMemory> taken;
  for (int i = 0; i < platform::PageCache::kKept + 2; ++i) taken.push_back(cache.Take());
  std::set<unsigned char*> given;
  for (platform::PageMemory& block : taken) given.insert(block.Bytes());
  for (platform::PageMemory& block : taken) cache.Give(std::move(block));
  std::set<unsigned char*> kept;
  for (int i = 0; i < platform::PageCache::kKept; ++i) {
    platform::PageMemory block = cache.Take();
    kept.insert(block.Bytes());
    taken[static_cast<std::size_t>(i)] = std::move(block);
  }
  EXPECT_EQ(kept.size(), static_cast<std::size_t>(platform::PageCache::kKept));
  for (unsigned char* block : kept) EXPECT_EQ(given.count(block), 1u);
}

}  // namespace
}  // namespace korvella
