/*
 * Tests converting between UTF-16 names and UTF-8, and the extended-length form of full paths. A
 * lone surrogate goes into UTF-8 as its own three-byte form, so every sequence of 16-bit units
 * comes back unchanged and counts as well formed. Bytes that name no character come back as
 * U+FFFD, one per byte, and clear the well-formed flag. Random sequences check the round trip over
 * many inputs.
 */
#include "system/wide.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace korvella::common {
namespace {

TEST(WideNames, EveryNameGoesThereAndBack) {
  struct Case {
    const char* name;
    std::u16string wide;
    std::string narrow;
  };
  // High then low makes one four-byte character; any other surrogate becomes three bytes of its
  // own, e.g. 0xD800 as ED A0 80.
  const Case cases[] = {
      {"ASCII", u"a b.txt", "a b.txt"},
      {"two bytes", u"caf\u00e9", "caf\xC3\xA9"},
      {"the last of two bytes and the first of three", u"\u07ff\u0800", "\xDF\xBF\xE0\xA0\x80"},
      {"three bytes", u"\u65e5\u672c", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"the last before the surrogates, the first after", u"\ud7ff\ue000",
       "\xED\x9F\xBF\xEE\x80\x80"},
      {"a pair: one character of four bytes", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"the last character there is", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"a lone high surrogate", std::u16string{u'x', char16_t{0xD800}, u'y'}, "x\xED\xA0\x80y"},
      {"a lone low surrogate", std::u16string{char16_t{0xDFFF}}, "\xED\xBF\xBF"},
      {"a high surrogate at the end", std::u16string{u'a', char16_t{0xDBFF}}, "a\xED\xAF\xBF"},
      {"low before high: two lone ones", std::u16string{char16_t{0xDC00}, char16_t{0xD800}},
       "\xED\xB0\x80\xED\xA0\x80"},
      {"two highs, then a low: a lone one and a pair",
       std::u16string{char16_t{0xD800}, char16_t{0xD83D}, char16_t{0xDE00}},
       "\xED\xA0\x80\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NarrowFromWide(c.wide), c.narrow);
    // Starting false shows that WideFromNarrow sets the flag itself.
    bool wellFormed = false;
    EXPECT_EQ(WideFromNarrow(c.narrow, &wellFormed), c.wide);
    EXPECT_TRUE(wellFormed);
  }
}

TEST(WideNames, BytesThatNameNothingAreShownAsReplacements) {
  struct Case {
    const char* name;
    std::string narrow;
    std::u16string shown;
  };
  // Each byte outside a valid sequence gives one U+FFFD: the two-byte "\xE6\x97" cut short by 'z'
  // gives two replacements, then the 'z'.
  const Case cases[] = {
      {"a byte of the ANSI code page", "caf\xE9!", u"caf\ufffd!"},
      {"a byte that starts nothing", "\xFF", u"\ufffd"},
      {"a continuation alone",
       "\x80"
       "a",
       u"\ufffda"},
      {"a sequence cut short at the end", "a\xC3", u"a\ufffd"},
      {"a sequence cut short by a letter", "\xE6\x97z", u"\ufffd\ufffdz"},
      {"an overlong slash", "\xC0\xAF", u"\ufffd\ufffd"},
      {"an overlong three-byte form", "\xE0\x80\xAF", u"\ufffd\ufffd\ufffd"},
      {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", u"\ufffd\ufffd\ufffd\ufffd"},
      {"over U+10FFFF", "\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting true shows that the bad input clears the flag.
    bool wellFormed = true;
    EXPECT_EQ(WideFromNarrow(c.narrow, &wellFormed), c.shown);
    EXPECT_FALSE(wellFormed);
  }
}

TEST(WideNames, RandomUnitsGoThereAndBack) {
  // The seed is traced, so a failing round can be run again with the same units.
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  // Mostly surrogates and the edges around them, where the slips would be.
  const char16_t picks[] = {0x0001, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800,
                            0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF, u'a'};
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 11 units, so the empty name is tried too.
    std::u16string wide(random() % 12, u'\0');
    for (char16_t& unit : wide) {
      unit = random() % 2 != 0 ? picks[random() % std::size(picks)]
                               : static_cast<char16_t>(1 + random() % 0xFFFF);
    }
    bool wellFormed = false;
    ASSERT_EQ(WideFromNarrow(NarrowFromWide(wide), &wellFormed), wide);
    ASSERT_TRUE(wellFormed);
  }
}

TEST(WideNames, TheExtendedLengthFormOfAFullPath) {
  struct Case {
    const char* name;
    std::u16string full;
    std::u16string extended;
  };
  const Case cases[] = {
      {"a drive", u"C:\\dir\\file", u"\\\\?\\C:\\dir\\file"},
      {"a share", u"\\\\server\\share\\file", u"\\\\?\\UNC\\server\\share\\file"},
      {"already extended", u"\\\\?\\C:\\file", u"\\\\?\\C:\\file"},
      {"a device", u"\\\\.\\pipe\\name", u"\\\\.\\pipe\\name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtendedLengthPath(c.full), c.extended);
  }
}

}  // namespace
}  // namespace korvella::common
