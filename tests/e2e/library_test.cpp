// libkorvella gives the program's digits: the same pairs through both, compared
// byte for byte, on every system and CPU the tests run on; and it compares files
// as the program does, every failure a code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "korvella.h"
#include "run_korvella.h"
#include "support/pairs.h"

namespace korvella::testing {
namespace {

// The table of pairs that Python is held to as well (tests/support/pairs.tsv).
TEST(Library, TheProgramsDigitsForTheSamePairs) {
  const std::vector<PairCase> cases = ReadPairCases(KORVELLA_PAIRS);
  ASSERT_FALSE(cases.empty()) << "no pairs in " << KORVELLA_PAIRS;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& a = c.bytes1;
    const std::string& b = c.bytes2;
    TempDir dir;
    dir.Put("a", a);
    dir.Put("b", b);
    const RunResult run = c.consumed == 0
                              ? RunKorvella(dir, {.arguments = {"a", "b"}})
                              : RunKorvella(dir, {.arguments = {"", "b"},
                                                  .input = Stream::File,
                                                  .inputText = std::string(c.consumed, '\xff') + a,
                                                  .inputConsumed = c.consumed});
    ASSERT_EQ(run.status, 0);

    // The leading bytes both share, fed in uneven pieces.
    const std::size_t length = std::min(a.size(), b.size());
    korvella_comparison* const comparison = korvella_create();
    ASSERT_NE(comparison, nullptr);
    for (std::size_t at = 0, piece = 1; at < length; at += piece, piece = piece * 3 + 1) {
      piece = std::min(piece, length - at);
      korvella_feed(comparison, a.data() + at, b.data() + at, piece);
    }
    korvella_scores scores{};
    ASSERT_EQ(korvella_finish(comparison, &scores), 0);
    korvella_destroy(comparison);
    const std::string report = ReportLines(std::to_string(scores.compared_length), scores.precise,
                                           scores.statistical, scores.average);
    const std::string warning =
        a.size() != b.size() ? "Warning: file sizes mismatch, take care!\r\n" : "";
    EXPECT_EQ(run.output, warning + report);

    // The files themselves, by name or open, read by the library.
    const int differ = a.size() != b.size() ? KORVELLA_SIZES_DIFFER : 0;
    korvella_scores files{};
    int details = -1;
    if (c.consumed == 0) {
      ASSERT_EQ(korvella_compare_files((dir / "a").string().c_str(), (dir / "b").string().c_str(),
                                       &files, &details),
                0);
    } else {
      // Open files from their positions, file 1's equal start read again from there.
      dir.Put("in", std::string(c.consumed, '\xff') + a);
      const ReadableFile in(dir / "in", c.consumed);
      const ReadableFile second(dir / "b", 0);
      ASSERT_EQ(korvella_compare_open_files(in.Native(), second.Native(), &files, &details), 0);
      EXPECT_EQ(in.Position(), c.consumed + length);
      EXPECT_EQ(second.Position(), length);
    }
    EXPECT_EQ(details, differ);
    EXPECT_EQ(warning + ReportLines(std::to_string(files.compared_length), files.precise,
                                    files.statistical, files.average),
              run.output);
  }
}

// Each way comparing files by name can fail gives its code and the file it
// concerns; the program names the same failures.
TEST(Library, FilesThatCannotBeComparedGiveACode) {
  TempDir dir;
  dir.Put("a", "abc");
  dir.Put("b", "abd");
  dir.Put("empty", "");
  std::filesystem::create_directory(dir / "folder");
  const std::string a = (dir / "a").string();
  const std::string b = (dir / "b").string();
  const std::string folder = (dir / "folder").string();
  const std::string empty = (dir / "empty").string();
  const std::string missing = (dir / "missing").string();
  const std::string throughFile = a + "/x";
  const std::string longName = (dir / std::string(250, 'n')).string();
  struct Case {
    const char* name;
    const char* name1;
    const char* name2;
    int code;
    int details;
  };
  const Case cases[] = {
      {"file 1 missing", missing.c_str(), b.c_str(), KORVELLA_ERROR_FILE_NOT_FOUND,
       KORVELLA_IN_FILE1},
      {"file 2 missing", a.c_str(), missing.c_str(), KORVELLA_ERROR_FILE_NOT_FOUND,
       KORVELLA_IN_FILE2},
      {"a file taken for a directory", throughFile.c_str(), b.c_str(),
       KORVELLA_ERROR_PATH_NOT_FOUND, KORVELLA_IN_FILE1},
      {"a directory", a.c_str(), folder.c_str(), KORVELLA_ERROR_ACCESS_DENIED, KORVELLA_IN_FILE2},
      {"file 1 empty", empty.c_str(), b.c_str(), KORVELLA_ERROR_EMPTY,
       KORVELLA_FILE_EMPTY | KORVELLA_IN_FILE1},
      {"file 2 empty", a.c_str(), empty.c_str(), KORVELLA_ERROR_EMPTY,
       KORVELLA_FILE_EMPTY | KORVELLA_IN_FILE2},
      {"a name too long", longName.c_str(), b.c_str(), KORVELLA_ERROR_NAME_TOO_LONG,
       KORVELLA_IN_FILE1},
      {"the same name twice", a.c_str(), a.c_str(), KORVELLA_ERROR_INVALID_ARGUMENT, 0},
      {"an empty name", "", b.c_str(), KORVELLA_ERROR_INVALID_ARGUMENT, 0},
      {"no name", nullptr, b.c_str(), KORVELLA_ERROR_INVALID_ARGUMENT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    korvella_scores scores{};
    int details = -1;
    EXPECT_EQ(korvella_compare_files(c.name1, c.name2, &scores, &details), c.code);
    EXPECT_EQ(details, c.details);
    EXPECT_EQ(scores.compared_length, 0u) << "nothing filled in";
  }
  EXPECT_EQ(korvella_compare_files(a.c_str(), b.c_str(), nullptr, nullptr),
            KORVELLA_ERROR_INVALID_ARGUMENT);
  const ReadableFile file(dir / "a", 0);
  korvella_scores scores{};
  EXPECT_EQ(korvella_compare_open_files(file.Native(), file.Native(), &scores, nullptr),
            KORVELLA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(korvella_compare_files(a.c_str(), b.c_str(), &scores, nullptr), 0);
  korvella_scores bytes{};
  ASSERT_EQ(korvella_compare_buffers("abc", "abd", 3, &bytes), 0);
  EXPECT_STREQ(scores.precise, bytes.precise);
}

// A caller that opens its files through the library meets the same rules and codes
// as the comparisons by name, and its own failures are named the same way.
TEST(Library, FilesOpenedAsTheComparisonsOpenThem) {
  TempDir dir;
  dir.Put("a", "abc");
  dir.Put("b", "abd");
  std::filesystem::create_directory(dir / "folder");
  const std::string a = (dir / "a").string();
  const std::string b = (dir / "b").string();
  const std::string folder = (dir / "folder").string();
  const std::string missing = (dir / "missing").string();
  const std::string throughFile = a + "/x";
  const std::string longName = (dir / std::string(250, 'n')).string();
  struct Case {
    const char* name;
    const char* path;
    int code;
  };
  const Case cases[] = {
      {"missing", missing.c_str(), KORVELLA_ERROR_FILE_NOT_FOUND},
      {"a file taken for a directory", throughFile.c_str(), KORVELLA_ERROR_PATH_NOT_FOUND},
      {"a directory", folder.c_str(), KORVELLA_ERROR_ACCESS_DENIED},
      {"a name too long", longName.c_str(), KORVELLA_ERROR_NAME_TOO_LONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::intptr_t file = -1;
    int systemError = 0;
    EXPECT_EQ(korvella_open_file(c.path, &file, &systemError), c.code);
    EXPECT_EQ(file, -1) << "left alone";
    EXPECT_NE(systemError, 0);
    EXPECT_EQ(korvella_code_of_system_error(systemError), c.code);
    int nameSystemError = 0;
    korvella_scores scores{};
    EXPECT_EQ(korvella_compare_files_ex(c.path, b.c_str(), &scores, nullptr, &nameSystemError),
              c.code);
    EXPECT_EQ(nameSystemError, systemError);
  }
  std::intptr_t file = -1;
  EXPECT_EQ(korvella_open_file("", &file, nullptr), KORVELLA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(korvella_open_file(nullptr, &file, nullptr), KORVELLA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(korvella_open_file(a.c_str(), nullptr, nullptr), KORVELLA_ERROR_INVALID_ARGUMENT);
  EXPECT_NE(korvella_code_of_system_error(0), 0) << "a failure never reads as success";

  // Opened here and compared open: the digits by name, and each file closed once.
  std::intptr_t file1 = -1;
  std::intptr_t file2 = -1;
  int systemError = -1;
  ASSERT_EQ(korvella_open_file(a.c_str(), &file1, &systemError), 0);
  EXPECT_EQ(systemError, 0);
  ASSERT_EQ(korvella_open_file(b.c_str(), &file2, nullptr), 0);
  korvella_scores open{};
  korvella_scores named{};
  EXPECT_EQ(korvella_compare_open_files(file1, file2, &open, nullptr), 0);
  korvella_close_file(file1);
  korvella_close_file(file2);
  ASSERT_EQ(korvella_compare_files(a.c_str(), b.c_str(), &named, nullptr), 0);
  EXPECT_STREQ(open.precise, named.precise);
  EXPECT_STREQ(open.statistical, named.statistical);
  // Both closed: the files can go (Windows refuses to delete an open file).
  std::error_code removed;
  EXPECT_TRUE(std::filesystem::remove(dir / "a", removed)) << removed.message();
}

}  // namespace
}  // namespace korvella::testing
