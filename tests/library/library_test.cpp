// libkorvella through its C interface, as a host program uses it: errors returned,
// pieces of any size, the caller's floating-point state kept, threads apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvella.h"
#include "support/test_bytes.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The outcome of one comparison. `code` starts at -1 so a Result that was never filled in cannot
// pass for success, which is 0; `scores` starts zero-initialised.
struct Result {
  int code = -1;
  korvella_scores scores{};
};

// Feeds `a` and `b` cut at `cuts` (ascending offsets), then finishes.
Result Compare(korvella_comparison* comparison, const Bytes& a, const Bytes& b,
               const std::vector<std::size_t>& cuts = {}) {
  // `at` is where the next piece starts, and each cut ends a piece. For 100 bytes with cuts {1,
  // 50}, the pieces are 1, 49 and 50 bytes long. The cuts must ascend and stay within `a.size()`,
  // and `b` must be at least as long as `a`.
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    korvella_feed(comparison, a.data() + at, b.data() + at, cut - at);
    at = cut;
  }
  // The tail after the last cut, which has zero length when the last cut equals the size. Pairs
  // are taken byte by byte, so `a`'s length serves both.
  korvella_feed(comparison, a.data() + at, b.data() + at, a.size() - at);
  Result result;
  // Finish hands back the code and fills the scores. Other tests show that it also starts the
  // comparison anew, which is why a single comparison can be passed here again and again.
  result.code = korvella_finish(comparison, &result.scores);
  return result;
}

// This overload owns a fresh comparison for one call. It uses EXPECT rather than ASSERT because
// gtest's ASSERT macros only work in functions that return void.
Result Compare(const Bytes& a, const Bytes& b, const std::vector<std::size_t>& cuts = {}) {
  korvella_comparison* const comparison = korvella_create();
  EXPECT_NE(comparison, nullptr);
  const Result result = Compare(comparison, a, b, cuts);
  korvella_destroy(comparison);
  return result;
}

// Seeded test bytes. The cases that pass a small `spread` are the ones named as having only a few
// values.
Bytes Random(std::size_t size, unsigned seed, unsigned spread = 256) {
  return korvella::testing::TestBytes(size, seed, spread);
}

// Each pair is compared three ways: streamed in pieces, at once, and at once with its byte counts.
// All three must give identical digits, not merely close ones.
TEST(Library, BuffersComparedAtOnceGiveTheStreamedBits) {
  // Up to 256 KiB the pairs are counted at once; above, as when streamed.
  struct Case {
    const char* name;
    std::size_t count;
    unsigned spread;
  };
  // The sizes straddle the at-once limit: 256 << 10 is 262144 pairs, the largest counted at once,
  // and 262145 is one past it.
  const Case cases[] = {
      {"one pair", 1, 256},
      {"a few pairs", 7, 256},
      {"4 KiB", 4096, 256},
      {"4 KiB of a few values", 4096, 3},
      {"the largest at once", 256 << 10, 256},
      {"one pair more", (256 << 10) + 1, 256},
      {"1 MiB of a few values", 1 << 20, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Different seeds for `a` and `b`, so that the pairs differ.
    const Bytes a = Random(c.count, 11, c.spread), b = Random(c.count, 12, c.spread);
    // Cuts are only taken above 3 pairs, because for one pair {1, 0} would not ascend. For 7 pairs
    // the cuts are {1, 3}, giving pieces of 1, 2 and 4.
    const Result streamed = Compare(
        a, b, c.count > 3 ? std::vector<std::size_t>{1, c.count / 2} : std::vector<std::size_t>{});
    ASSERT_EQ(streamed.code, 0);
    korvella_scores scores{};
    ASSERT_EQ(korvella_compare_buffers(a.data(), b.data(), a.size(), &scores), 0);
    EXPECT_STREQ(scores.precise, streamed.scores.precise);
    EXPECT_STREQ(scores.statistical, streamed.scores.statistical);
    EXPECT_STREQ(scores.average, streamed.scores.average);
    EXPECT_EQ(scores.compared_length, c.count);
    // With the bytes' counts known: the same again.
    std::uint64_t counts1[256] = {}, counts2[256] = {};
    // Counting adds to what the array already holds, so both arrays start at zero.
    korvella_count_bytes(a.data(), a.size(), counts1);
    korvella_count_bytes(b.data(), b.size(), counts2);
    korvella_scores counted{};
    ASSERT_EQ(korvella_compare_counted(a.data(), b.data(), a.size(), counts1, counts2, &counted),
              0);
    EXPECT_STREQ(counted.precise, streamed.scores.precise);
    EXPECT_STREQ(counted.statistical, streamed.scores.statistical);
    EXPECT_STREQ(counted.average, streamed.scores.average);
    EXPECT_EQ(counted.compared_length, c.count);
  }
}

// The counts come from `x` and `y`, which have other spreads than `a` and `b`. Sizes of 4096 and
// 262145 cover both sides of the at-once limit.
TEST(Library, ComparedWithCountsTheStatisticalScoreIsTheCounts) {
  // Counts of other bytes than those compared: the statistical score is theirs,
  // at once and streamed alike; the precise one the bytes'.
  for (const std::size_t count : {std::size_t{4096}, std::size_t{(256 << 10) + 1}}) {
    SCOPED_TRACE(count);
    const Bytes a = Random(count, 21), b = Random(count, 22);
    // `x` and `y` are the same length as `a` and `b`, so their count totals match `count`.
    const Bytes x = Random(count, 23, 7), y = Random(count, 24, 11);
    std::uint64_t counts1[256] = {}, counts2[256] = {};
    korvella_count_bytes(x.data(), x.size(), counts1);
    korvella_count_bytes(y.data(), y.size(), counts2);
    korvella_scores counted{}, bytes{}, others{};
    ASSERT_EQ(korvella_compare_counted(a.data(), b.data(), count, counts1, counts2, &counted), 0);
    ASSERT_EQ(korvella_compare_buffers(a.data(), b.data(), count, &bytes), 0);
    ASSERT_EQ(korvella_compare_buffers(x.data(), y.data(), count, &others), 0);
    EXPECT_STREQ(counted.precise, bytes.precise);
    EXPECT_STREQ(counted.statistical, others.statistical);
    // This check confirms that the counts really differ from the bytes' own; without it the
    // equality above would prove nothing.
    EXPECT_STRNE(counted.statistical, bytes.statistical);
  }

  // Counts that are not of `count` bytes, or missing, are refused; `out` is left.
  const Bytes a = Random(100, 25), b = Random(100, 26);
  // These counts are valid, each totalling 100, so every refusal below comes from the one argument
  // changed in that case.
  std::uint64_t counts1[256] = {}, counts2[256] = {};
  korvella_count_bytes(a.data(), a.size(), counts1);
  korvella_count_bytes(b.data(), b.size(), counts2);
  std::uint64_t huge[256] = {};
  huge[0] = UINT64_MAX;
  huge[1] = 101;  // a total of 100 once the carry is lost
  std::uint64_t oneMore[256] = {};
  std::copy(counts2, counts2 + 256, oneMore);
  // One extra 42 makes the second total 101 against the first total of 100.
  ++oneMore[42];
  korvella_scores scores{};
  // A sentinel value used to show that `scores` is untouched by the refused calls.
  scores.compared_length = 7;
  // Each call runs once, as the array is built; the loop below only checks the codes that were
  // recorded.
  const struct {
    const char* name;
    int code;
  } cases[] = {
      {"a total of 99",
       korvella_compare_counted(a.data(), b.data(), 99, counts1, counts2, &scores)},
      {"totals that differ",
       korvella_compare_counted(a.data(), b.data(), 100, counts1, oneMore, &scores)},
      {"a total beyond UINT64_MAX",
       korvella_compare_counted(a.data(), b.data(), 100, huge, huge, &scores)},
      {"no counts", korvella_compare_counted(a.data(), b.data(), 100, nullptr, counts2, &scores)},
      {"no result", korvella_compare_counted(a.data(), b.data(), 100, counts1, counts2, nullptr)},
      {"no bytes", korvella_compare_counted(nullptr, b.data(), 100, counts1, counts2, &scores)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.code, KORVELLA_ERROR_INVALID_ARGUMENT);
  }
  EXPECT_EQ(scores.compared_length, 7u);
  const std::uint64_t none[256] = {};
  // A length of 0 with counts that total 0 agrees, so it is reported as empty rather than as an
  // invalid argument.
  EXPECT_EQ(korvella_compare_counted(a.data(), b.data(), 0, none, none, &scores),
            KORVELLA_ERROR_EMPTY);
}

TEST(Library, KnownScores) {
  // With identical bytes both the precise score and the average are 100.
  const Result same = Compare(Bytes(1024, 'q'), Bytes(1024, 'q'));
  ASSERT_EQ(same.code, 0);
  EXPECT_EQ(same.scores.compared_length, 1024u);
  EXPECT_STREQ(same.scores.precise, "100.000000000000000");
  EXPECT_STREQ(same.scores.average, "100.000000000000000");
  EXPECT_EQ(same.scores.precise_value, 100.0);

  // A single pair that is as far apart as possible. The average is the mean of the precise and
  // statistical scores: (95.8333… + 0) / 2 = 47.91666…, which rounds at 15 decimals to the text
  // expected here.
  const Result apart = Compare(Bytes{0x00}, Bytes{0xFF});
  ASSERT_EQ(apart.code, 0);
  EXPECT_STREQ(apart.scores.precise, "95.833333333333333");
  EXPECT_STREQ(apart.scores.statistical, "0.000000000000000");
  EXPECT_STREQ(apart.scores.average, "47.916666666666667");
  EXPECT_EQ(apart.scores.statistical_value, 0.0);
  // The nearest double to 2300 / 24, the score's exact value, as the extended
  // result is too.
  EXPECT_EQ(apart.scores.precise_value, 2300.0 / 24.0);
}

// A score's text as a whole number of units of its last digit, to compare texts as
// decimals.
std::uint64_t Units(const char* text) {
  // The decimal point is dropped, so "95.833333333333333" becomes 95833333333333333. Texts with
  // equal numbers of decimals then compare as integers, whereas comparing the strings would put
  // "100.0" below "99.9". Eighteen digits fit in 64 bits.
  std::uint64_t units = 0;
  for (; *text != '\0'; ++text) {
    if (*text != '.') units = units * 10 + static_cast<std::uint64_t>(*text - '0');
  }
  return units;
}

// The histograms of both buffers go to `korvella_bound_histograms`. EXPECT is used because this
// function returns a value.
korvella_scores BoundOf(const Bytes& a, const Bytes& b) {
  std::uint64_t counts1[256] = {}, counts2[256] = {};
  korvella_count_bytes(a.data(), a.size(), counts1);
  korvella_count_bytes(b.data(), b.size(), counts2);
  korvella_scores bound{};
  EXPECT_EQ(korvella_bound_histograms(counts1, counts2, &bound), 0);
  return bound;
}

// Ordered by signed value, as korvella takes bytes: the order of least difference
// between two strings of given counts, where the bound is met.
Bytes BySignedValue(Bytes bytes) {
  // Sorting by signed value puts 0x80 to 0xFF, read as -128 to -1, before 0x00 to 0x7F. For
  // example, 0xFF sorts ahead of 0x00.
  std::sort(bytes.begin(), bytes.end(), [](unsigned char x, unsigned char y) {
    return static_cast<signed char>(x) < static_cast<signed char>(y);
  });
  return bytes;
}

// Whatever the order of the bytes, the bound's statistical score equals the one compared, and its
// precise score and average are never below the compared ones.
TEST(Library, TheBoundOfTwoHistogramsHoldsForEveryOrderOfTheirBytes) {
  struct Case {
    const char* name;
    Bytes a, b;
  };
  const Bytes random = Random(5000, 21);
  Bytes edited = random;
  // Every 97th byte is XORed with 0x41, starting at byte 0.
  for (std::size_t i = 0; i < edited.size(); i += 97) edited[i] ^= 0x41;
  Bytes reversed(random.rbegin(), random.rend());
  const Bytes text = Random(4096, 22, 40), otherText = Random(4096, 23, 45);
  Bytes shifted = text;
  // Adding 3 wraps modulo 256, so the histogram is moved rather than the bytes being reordered.
  for (unsigned char& byte : shifted) byte = static_cast<unsigned char>(byte + 3);
  const std::vector<Case> cases = {
      {"one byte", {0x00}, {0xFF}},
      {"the same bytes", random, random},
      {"the same bytes in reverse", random, reversed},
      {"one in 97 changed", random, edited},
      {"random against random", random, Random(5000, 24)},
      {"few values against few others", text, otherText},
      {"every value moved by 3", text, shifted},
      {"zeros against 0x80s", Bytes(3000, 0x00), Bytes(3000, 0x80)},
      {"sorted: the bound met", BySignedValue(text), BySignedValue(shifted)},
      {"sorted, across 0x7F and 0x80", BySignedValue(Random(4096, 27)),
       BySignedValue(Random(4096, 28))},
      {"1 MiB, sorted", BySignedValue(Random(1 << 20, 25, 100)),
       BySignedValue(Random(1 << 20, 26, 120))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result compared = Compare(c.a, c.b);
    ASSERT_EQ(compared.code, 0);
    const korvella_scores bound = BoundOf(c.a, c.b);
    EXPECT_EQ(bound.compared_length, c.a.size());
    EXPECT_STREQ(bound.statistical, compared.scores.statistical);
    EXPECT_EQ(bound.statistical_value, compared.scores.statistical_value);
    // Compared through `Units`, so that "100.000…" correctly counts as more than "99.999…".
    EXPECT_GE(Units(bound.precise), Units(compared.scores.precise)) << bound.precise;
    EXPECT_GE(Units(bound.average), Units(compared.scores.average)) << bound.average;
    EXPECT_GE(bound.precise_value, compared.scores.precise_value);
    EXPECT_GE(bound.average_value, compared.scores.average_value);
    // Met, up to what it allows for rounding (a few units of the last digit a
    // thousand pairs), where the order is the one of least difference.
    if (std::string(c.name).starts_with("sorted") || c.a == c.b || c.a.size() == 1) {
      EXPECT_LE(Units(bound.precise), Units(compared.scores.precise) + 1000000) << bound.precise;
    }
  }
}

TEST(Library, TheBoundRefusesWhatIsNotTwoHistogramsOfOneLength) {
  std::uint64_t one[256] = {}, two[256] = {}, none[256] = {}, huge[256] = {};
  // `one` holds two 7s and `two` holds one 7 and one 9. Both total 2, so they are a valid pair and
  // give a compared length of 2.
  one[7] = 2;
  two[7] = 1;
  two[9] = 1;
  // `huge` totals UINT64_MAX + 1. It is refused as an invalid argument, not reported as empty,
  // even though the total wraps to 0.
  huge[0] = UINT64_MAX;
  huge[1] = 1;
  korvella_scores bound{};
  bound.compared_length = 77;
  EXPECT_EQ(korvella_bound_histograms(nullptr, two, &bound), KORVELLA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(korvella_bound_histograms(one, nullptr, &bound), KORVELLA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(korvella_bound_histograms(one, two, nullptr), KORVELLA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(korvella_bound_histograms(one, none, &bound), KORVELLA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(korvella_bound_histograms(huge, huge, &bound), KORVELLA_ERROR_INVALID_ARGUMENT);
  // Two empty histograms agree on a length of 0, and that is reported as empty.
  EXPECT_EQ(korvella_bound_histograms(none, none, &bound), KORVELLA_ERROR_EMPTY);
  EXPECT_EQ(bound.compared_length, 77u) << "left alone on an error";
  ASSERT_EQ(korvella_bound_histograms(one, two, &bound), 0);
  EXPECT_EQ(bound.compared_length, 2u);
  // Counting adds to what is there, and takes nothing from null bytes.
  korvella_count_bytes("\x07\x09", 2, one);
  korvella_count_bytes(nullptr, 5, one);
  korvella_count_bytes("x", 1, nullptr);
  EXPECT_EQ(one[7], 3u);
  EXPECT_EQ(one[9], 1u);
}

TEST(Library, ErrorsAreReturned) {
  korvella_scores scores{};
  scores.compared_length = 77;
  korvella_comparison* const comparison = korvella_create();
  ASSERT_NE(comparison, nullptr);
  // Finishing with nothing fed is empty, and so is finishing after a feed of zero length.
  EXPECT_EQ(korvella_finish(comparison, &scores), KORVELLA_ERROR_EMPTY);
  korvella_feed(comparison, "a", "b", 0);
  EXPECT_EQ(korvella_finish(comparison, &scores), KORVELLA_ERROR_EMPTY);
  EXPECT_EQ(scores.compared_length, 77u) << "left alone on an error";
  // A null result or a null comparison is refused. Feeding or destroying a null comparison does
  // nothing.
  EXPECT_EQ(korvella_finish(comparison, nullptr), KORVELLA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(korvella_finish(nullptr, &scores), KORVELLA_ERROR_INVALID_ARGUMENT);
  korvella_feed(nullptr, "a", "b", 1);
  korvella_destroy(nullptr);
  // A null piece is an error of the comparison, not a crash; none with no pairs.
  korvella_feed(comparison, nullptr, nullptr, 0);
  EXPECT_EQ(korvella_finish(comparison, &scores), KORVELLA_ERROR_EMPTY);
  // Each iteration first feeds a null piece after a valid pair, then feeds one as the first piece
  // after the finish. The second finish is only invalid because of that first null piece, since
  // the previous finish has already started the comparison anew.
  for (const auto& [first, second] : {std::pair<const char*, const char*>{nullptr, nullptr},
                                      {"abc", nullptr},
                                      {nullptr, "abc"}}) {
    // After pairs, and as the first piece.
    korvella_feed(comparison, "x", "y", 1);
    korvella_feed(comparison, first, second, 3);
    EXPECT_EQ(korvella_finish(comparison, &scores), KORVELLA_ERROR_INVALID_ARGUMENT);
    korvella_feed(comparison, first, second, 3);
    EXPECT_EQ(korvella_finish(comparison, &scores), KORVELLA_ERROR_INVALID_ARGUMENT);
  }
  // After an error the comparison still works, from the start.
  korvella_feed(comparison, "abc", "abc", 3);
  EXPECT_EQ(korvella_finish(comparison, &scores), 0);
  EXPECT_EQ(scores.compared_length, 3u);
  korvella_destroy(comparison);
  // The string at run time matches the header macro.
  EXPECT_STREQ(korvella_version(), KORVELLA_VERSION);
}

TEST(Library, ResetCompareBuffersStrerrorAndVersion) {
  // Reset drops the pairs fed and the error noted.
  korvella_comparison* const comparison = korvella_create();
  ASSERT_NE(comparison, nullptr);
  // Without the reset, the null piece would make the comparison finish invalid, and the "x"/"y"
  // pair would add one to the length.
  korvella_feed(comparison, "x", "y", 1);
  korvella_feed(comparison, nullptr, "y", 1);
  korvella_reset(comparison);
  korvella_reset(nullptr);
  // 3 MiB of pairs, well above the at-once limit.
  const Bytes a = Random(3u << 20, 5), b = Random(3u << 20, 6, 9);
  const Result streamed = Compare(comparison, a, b);
  korvella_destroy(comparison);
  ASSERT_EQ(streamed.code, 0);
  EXPECT_EQ(streamed.scores.compared_length, a.size());

  // At once: the same scores, the same codes.
  korvella_scores scores{};
  ASSERT_EQ(korvella_compare_buffers(a.data(), b.data(), a.size(), &scores), 0);
  EXPECT_STREQ(scores.precise, streamed.scores.precise);
  EXPECT_STREQ(scores.statistical, streamed.scores.statistical);
  EXPECT_STREQ(scores.average, streamed.scores.average);
  EXPECT_EQ(scores.compared_length, a.size());
  // The at-once call gives the same codes as the streamed one: empty for a length of 0, and
  // invalid for null bytes or a null result.
  EXPECT_EQ(korvella_compare_buffers(a.data(), b.data(), 0, &scores), KORVELLA_ERROR_EMPTY);
  EXPECT_EQ(korvella_compare_buffers(nullptr, b.data(), 5, &scores),
            KORVELLA_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(korvella_compare_buffers(a.data(), b.data(), 5, nullptr),
            KORVELLA_ERROR_INVALID_ARGUMENT);

  // Code 999 maps to "system error", while -1 and 65536 both fall outside the table and read as
  // unknown.
  const std::pair<int, const char*> names[] = {
      {0, "no error"},
      {KORVELLA_ERROR_EMPTY, "nothing to compare (nothing fed, or an empty file)"},
      {KORVELLA_ERROR_FILE_NOT_FOUND, "file not found"},
      {KORVELLA_ERROR_ENDED_EARLY, "a file ended before its size said"},
      {KORVELLA_ERROR_NOT_SEEKABLE, "cannot seek: a pipe or terminal has no length"},
      {KORVELLA_ERROR_OUT_OF_MEMORY, "out of memory"},
      {KORVELLA_ERROR_INVALID_ARGUMENT, "invalid argument"},
      {KORVELLA_ERROR_DIVISION_BY_ZERO, "division by zero"},
      {KORVELLA_ERROR_OVERFLOW, "overflow"},
      {KORVELLA_ERROR_INVALID_OPERATION, "invalid operation"},
      {999, "system error"},
      {-1, "unknown error"},
      {65536, "unknown error"},
  };
  for (const auto& [code, name] : names) EXPECT_STREQ(korvella_strerror(code), name) << code;

  // For example, version 1.2.3 would read "1.2.3" and give the number 10203.
  EXPECT_EQ(std::to_string(KORVELLA_VERSION_MAJOR) + "." + std::to_string(KORVELLA_VERSION_MINOR) +
                "." + std::to_string(KORVELLA_VERSION_PATCH),
            korvella_version());
  EXPECT_EQ(KORVELLA_VERSION_NUMBER,
            KORVELLA_VERSION_MAJOR * 10000 + KORVELLA_VERSION_MINOR * 100 + KORVELLA_VERSION_PATCH);
}

TEST(Library, PiecesOfAnySizeAndFinishingStartsAnew) {
  // That is 8392707 pairs. The middle cuttings fall around the 8 MiB boundary, and the last one
  // leaves a final piece of a single pair.
  const std::size_t size = (8u << 20) + 4099;  // past one engine chunk
  const Bytes a = Random(size, 1), b = Random(size, 2, 7);
  const Result whole = Compare(a, b);
  ASSERT_EQ(whole.code, 0);
  const std::vector<std::vector<std::size_t>> cuttings = {
      {1}, {4096, 4097, 1u << 20}, {(8u << 20) - 1, 8u << 20, (8u << 20) + 1}, {size - 1}};
  // A single comparison is used for every cutting, and finish starts it anew each time.
  korvella_comparison* const reused = korvella_create();
  for (const auto& cuts : cuttings) {
    // The first cut names the cutting in failure messages, and it differs for each cutting.
    SCOPED_TRACE("cut at " + std::to_string(cuts.front()));
    // The same comparison each time: finish starts it anew.
    const Result cut = Compare(reused, a, b, cuts);
    ASSERT_EQ(cut.code, 0);
    EXPECT_EQ(cut.scores.compared_length, size);
    EXPECT_STREQ(cut.scores.precise, whole.scores.precise);
    EXPECT_STREQ(cut.scores.statistical, whole.scores.statistical);
    EXPECT_STREQ(cut.scores.average, whole.scores.average);
    // Beyond the digits, the double is compared exactly as well.
    EXPECT_EQ(cut.scores.average_value, whole.scores.average_value);
  }
  korvella_destroy(reused);
}

// Small pieces wait to be counted together: whatever mix of sizes, the digits of
// the whole, and pieces still waiting are dropped by a reset.
TEST(Library, SmallPiecesGiveTheDigitsOfTheWhole) {
  // 10 MiB plus 77 pairs; `b`'s small spread makes many of the pairs equal.
  const Bytes a = Random((10u << 20) + 77, 7), b = Random((10u << 20) + 77, 8, 11);
  const Result whole = Compare(a, b);
  ASSERT_EQ(whole.code, 0);
  // More small pieces in a row than are gathered at once, then a large one.
  std::vector<std::size_t> cuts;
  const std::size_t sizes[] = {1,       7,
                               4096,    65536,
                               1000003, (1u << 20) - 1,
                               1000003, (1u << 20) - 1,
                               999999,  (1u << 20) - 1,
                               1u << 20};
  // The sizes cycle. A cut is only taken while it stays below the total, so the tail fed by
  // Compare is never empty.
  for (std::size_t at = 0, i = 0; at + sizes[i % std::size(sizes)] < a.size(); ++i) {
    at += sizes[i % std::size(sizes)];
    cuts.push_back(at);
  }
  // Small pieces past a whole set, so that one is in count when they are dropped:
  // by a reset, and by the comparison's end (under AddressSanitizer, a set freed
  // while counted is seen).
  const auto feedSmall = [&](korvella_comparison* comparison) {
    // 48 pieces of 64 KiB with the buffers swapped. The swap has no effect on the result, because
    // these pairs are always dropped.
    for (std::size_t at = 0; at < (3u << 20); at += 65536) {
      korvella_feed(comparison, b.data() + at, a.data() + at, 65536);
    }
  };
  korvella_comparison* const comparison = korvella_create();
  feedSmall(comparison);
  // The reset must drop the pieces still waiting, or the digits of `cut` would differ from those
  // of `whole`.
  korvella_reset(comparison);
  const Result cut = Compare(comparison, a, b, cuts);
  // Pieces are fed after the finish and then freed by the destroy without any further finish.
  feedSmall(comparison);
  korvella_destroy(comparison);
  ASSERT_EQ(cut.code, 0);
  EXPECT_EQ(cut.scores.compared_length, a.size());
  EXPECT_STREQ(cut.scores.precise, whole.scores.precise);
  EXPECT_STREQ(cut.scores.statistical, whole.scores.statistical);
}

TEST(Library, ComparisonsOnSeveralThreadsAreIndependent) {
  constexpr int kThreads = 4;
  std::vector<Bytes> first, second;
  std::vector<Result> alone;
  // Each pair is compared alone first, so the results from the threads have something to be
  // checked against.
  for (int i = 0; i < kThreads; ++i) {
    first.push_back(Random(3u << 20, 10u + i));
    second.push_back(Random(3u << 20, 20u + i, 3 + i));
    alone.push_back(Compare(first.back(), second.back()));
  }
  std::vector<Result> together(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value, and each thread writes only its own slot, so the threads share no
    // result. The cuts {12345, 2 MiB} fall within the 3 MiB of pairs.
    threads.emplace_back([&, i] { together[i] = Compare(first[i], second[i], {12345, 2u << 20}); });
  }
  // All threads are joined before their results are read.
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(together[i].code, 0);
    EXPECT_STREQ(together[i].scores.precise, alone[i].scores.precise);
    EXPECT_STREQ(together[i].scores.statistical, alone[i].scores.statistical);
  }
}

}  // namespace
