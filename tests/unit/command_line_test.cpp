/*
 * Checks that SplitCommandLine splits on blanks and control bytes, groups quoted text without
 * keeping the quotes, and stops at a zero byte; and that Arguments, built from tokens, counts only
 * those after the program and cuts each to 255 characters.
 */
#include "process/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/arguments.h"

namespace korvella {
namespace {

using common::SplitCommandLine;

using Tokens = std::vector<std::string>;

struct SplitCase {
  const char* name;
  std::string line;
  Tokens tokens;
};

const SplitCase kSplit[] = {
    {"empty line", "", {}},
    {"only blanks and controls", " \t\x01\x1f ", {}},
    {"program only", "korvella.exe", {"korvella.exe"}},
    {"two names", "k a.bin b.bin", {"k", "a.bin", "b.bin"}},
    {"runs of blanks and tabs", "  k \t a\t\tb  ", {"k", "a", "b"}},
    {"quotes inside a token", "k a\"b c\"d", {"k", "ab cd"}},
    {"doubled quote yields nothing", "k a\"\"b", {"k", "ab"}},
    {"doubled quote inside quotes", "k \"a\"\"b\"", {"k", "ab"}},
    {"empty quoted argument", "k \"\" b", {"k", "", "b"}},
    {"two empty arguments", "k \"\" \"\"", {"k", "", ""}},
    {"unclosed quote keeps blanks", "k \"a b  c", {"k", "a b  c"}},
    {"tab inside quotes", "k \"a\tb\"", {"k", "a\tb"}},
    {"backslash is ordinary", "k a\\b c\\", {"k", "a\\b", "c\\"}},
    {"backslash does not escape a quote", "k \"a\\\" b", {"k", "a\\", "b"}},
    {"high bytes belong to the token", "k \xe9t\xe9 \xff", {"k", "\xe9t\xe9", "\xff"}},
    {"zero byte ends the line", std::string("k a\0b", 5), {"k", "a"}},
};

TEST(SplitCommandLine, Table) {
  for (const auto& c : kSplit) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitCommandLine(c.line), c.tokens);
  }
}

TEST(Arguments, CountAndCut) {
  const std::string longName(300, 'x');
  const Arguments given({"korvella", "a", longName});
  // The count is one less than the tokens: three tokens give 2, and no tokens give -1.
  EXPECT_EQ(given.ArgumentCount(), 2);
  EXPECT_EQ(given.Argument(1), "a");
  EXPECT_EQ(given.Argument(2), std::string(255, 'x'));
  // Index 0, the program, and indices past the count both read as empty.
  EXPECT_EQ(given.Argument(0), "");
  EXPECT_EQ(given.Argument(3), "");

  const Arguments none(Tokens{});
  EXPECT_EQ(none.ArgumentCount(), -1);
  EXPECT_EQ(none.Argument(1), "");
}

TEST(Arguments, FromOneCommandLineString) {
  const std::string line = "korvella.exe \"a b\" " + std::string(300, 'y') + " \"\"";
  const Arguments split(SplitCommandLine(line));
  EXPECT_EQ(split.ArgumentCount(), 3);
  EXPECT_EQ(split.Argument(1), "a b");
  EXPECT_EQ(split.Argument(2), std::string(255, 'y'));
  EXPECT_EQ(split.Argument(3), "");

  // Only blanks give no tokens at all, not even the program, so the count is -1.
  EXPECT_EQ(Arguments(SplitCommandLine("  ")).ArgumentCount(), -1);
}

}  // namespace
}  // namespace korvella
