// The fast counting and summing must give the bits of the plain pair-by-pair sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/bulk_sum.h"
#include "engine/engine.h"
#include "engine/pair_counter.h"
#include "engine/scores.h"
#include "support/extended_support.h"
#include "support/plain_sweep.h"

namespace korvella {
namespace {

using Bytes = std::vector<unsigned char>;

struct Inputs2 {
  Bytes a, b;
};

// Data shapes that stress different paths: bulk steps, runs, binade crossings.
Inputs2 MakeData(const std::string& kind, std::size_t n, std::mt19937_64& random) {
  Inputs2 d{Bytes(n), Bytes(n)};
  const auto byte = [&] { return static_cast<unsigned char>(random()); };
  for (auto& x : d.a) x = byte();
  d.b = d.a;
  if (kind == "random") {
    for (auto& x : d.b) x = byte();
  } else if (kind == "edits") {
    for (std::size_t i = 0; i < n / 100 + 1; ++i) d.b[random() % n] = byte();
  } else if (kind == "one difference everywhere") {
    std::fill(d.a.begin(), d.a.end(), 0x00);
    std::fill(d.b.begin(), d.b.end(), 0xFF);
  } else if (kind == "runs") {
    // Long runs of repeated words, equal and unequal, broken now and then.
    for (std::size_t i = 0; i < n; ++i) {
      d.a[i] = static_cast<unsigned char>((i / 4096) % 3);
      d.b[i] = static_cast<unsigned char>((i / 8192) % 5);
    }
    for (std::size_t i = 0; i < n / 5000 + 1; ++i) d.b[random() % n] = byte();
  } else if (kind == "small differences") {
    for (auto& x : d.b) x = static_cast<unsigned char>(x + random() % 3);
  } else if (kind == "sparse large differences") {
    for (std::size_t i = 0; i < n / 1000 + 1; ++i) {
      const std::size_t at = random() % n;
      d.b[at] = static_cast<unsigned char>(d.a[at] ^ 0x80);
    }
  }
  return d;
}

void ExpectSameBits(Extended fast, Extended plain) {
  EXPECT_TRUE(testing::SameBits(fast, plain))
      << "fast " << testing::Hex(fast) << " plain " << testing::Hex(plain);
}

// Ways of cutting n pairs into the pieces fed to the engine, as piece lengths.
std::vector<std::size_t> Cut(const std::string& how, std::size_t n, std::mt19937_64& random) {
  std::vector<std::size_t> pieces;
  const auto fixed = [&](std::size_t length) {
    for (std::size_t at = 0; at < n; at += length) pieces.push_back(std::min(length, n - at));
  };
  if (how == "whole") {
    pieces.push_back(n);
  } else if (how == "read requests") {
    fixed(256 * 1024);
  } else if (how == "odd pieces") {
    fixed(65536 * 2 + 7);
  } else if (how == "tiny pieces") {
    fixed(13);
  } else if (how == "either side of the tables") {
    // Pieces counted pair by pair and pieces counted in the tables, in turn.
    for (std::size_t at = 0, k = 0; at < n; ++k) {
      pieces.push_back(std::min(kTabledFrom - 1 + k % 2, n - at));
      at += pieces.back();
    }
  } else if (how == "random pieces") {
    for (std::size_t at = 0; at < n;) {
      const std::size_t length = std::min<std::size_t>(n - at, 1 + random() % (600 * 1024));
      pieces.push_back(length);
      at += length;
    }
  } else if (how == "empty pieces between") {
    for (std::size_t at = 0; at < n; at += 300000) {
      pieces.push_back(0);
      pieces.push_back(std::min<std::size_t>(300000, n - at));
    }
  }
  return pieces;
}

// Feeds the data in the given pieces, as the read loop does: each piece from its
// own copy, overwritten as soon as the engine allows (two pieces later).
Scores FeedInPieces(PairCounting& comparison, const Inputs2& d,
                    const std::vector<std::size_t>& pieces, Keeping keeping) {
  std::size_t largest = 1;
  for (const std::size_t length : pieces) largest = std::max(largest, length);
  Bytes buffers[2][2] = {{Bytes(largest), Bytes(largest)}, {Bytes(largest), Bytes(largest)}};
  comparison.Begin();
  std::size_t at = 0;
  int set = 0;
  for (const std::size_t length : pieces) {
    std::copy_n(d.a.begin() + static_cast<std::ptrdiff_t>(at), length, buffers[set][0].begin());
    std::copy_n(d.b.begin() + static_cast<std::ptrdiff_t>(at), length, buffers[set][1].begin());
    comparison.Feed(buffers[set][0].data(), buffers[set][1].data(), length, keeping);
    // Bytes lent for one call are the caller's again at once.
    if (keeping == Keeping::ThisCall) {
      std::fill_n(buffers[set][0].begin(), length, 0x5A);
      std::fill_n(buffers[set][1].begin(), length, 0xA5);
    }
    at += length;
    set = 1 - set;
  }
  return comparison.Finish(at);
}

// The shapes of input MakeData makes.
const char* const kKinds[] = {"identical",
                              "random",
                              "edits",
                              "one difference everywhere",
                              "runs",
                              "small differences",
                              "sparse large differences"};

// Every shape of input of the given sizes, cut every way, against the plain sweep.
void SameBitsHoweverCut(std::initializer_list<std::size_t> sizes) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  // Bytes kept until the next call (counted on after Feed returns), and bytes
  // lent for one call (counted when it returns).
  const auto comparison = std::make_unique<PairCounting>();
  const Keeping keepings[] = {Keeping::UntilNextCall, Keeping::ThisCall};
  const char* cuts[] = {"whole",
                        "read requests",
                        "odd pieces",
                        "tiny pieces",
                        "either side of the tables",
                        "random pieces",
                        "empty pieces between"};
  for (const char* kind : kKinds) {
    for (const std::size_t n : sizes) {
      // The large sizes for two shapes are enough.
      if (n > (1u << 20) && std::string(kind) != "random" && std::string(kind) != "edits") continue;
      const Inputs2 d = MakeData(kind, n, random);
      PassTotals plain;
      AccumulatePlain(d.a.data(), d.b.data(), n, 24, plain);
      for (const char* cut : cuts) {
        if (std::string(cut) == "tiny pieces" && n > (1u << 20)) continue;
        for (const Keeping keeping : keepings) {
          // Bytes lent for one call on the two shapes that reach the large sizes.
          if (keeping == Keeping::ThisCall && std::string(kind) != "random" &&
              std::string(kind) != "edits") {
            continue;
          }
          SCOPED_TRACE(std::string(kind) + ", " + std::to_string(n) + " bytes, " + cut +
                       (keeping == Keeping::UntilNextCall ? "" : ", bytes lent for one call"));
          const Scores scores = FeedInPieces(*comparison, d, Cut(cut, n, random), keeping);
          EXPECT_EQ(comparison->Totals().histogram1, plain.histogram1);
          EXPECT_EQ(comparison->Totals().histogram2, plain.histogram2);
          ExpectSameBits(comparison->Totals().DifferenceSum, plain.DifferenceSum);
          ExpectSameBits(scores.precise, PreciseScoreOf(plain.DifferenceSum, n));
          ExpectSameBits(scores.statistical,
                         StatisticalScoreOf(plain.histogram1, plain.histogram2, n));
        }
      }
    }
  }
}

// In two tests, which run side by side: the larger inputs take most of the time
// (under the sanitizers, or with the software type, minutes).
TEST(PairCounting, SameBitsAsThePlainSweepHoweverTheBytesAreCut) {
  SameBitsHoweverCut({1, 7, 8, 9, 4095, 65536 * 3 + 5});
}

TEST(PairCounting, SameBitsAsThePlainSweepForPiecesOfMegabytes) {
  // Pieces above kMaxPiece are split inside the engine.
  SameBitsHoweverCut({(1u << 20) + 3, kMaxPiece + 13});
}

// The counter's own tables, not only the scores: swapping file 1's bytes for file
// 2's in every unequal pair leaves each score as it is (the differences are
// symmetric, and so is each byte value's step), but not the histograms.
TEST(PairCounter, EachFilesHistogramAndTheDifferencesAsCounted) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes1, bytes2;
  };
  std::mt19937 random(5);
  std::vector<unsigned char> noise1(1003), noise2(1003);
  for (auto& byte : noise1) byte = static_cast<unsigned char>(random());
  for (auto& byte : noise2) byte = static_cast<unsigned char>(random() % 7);
  std::vector<unsigned char> mixed = noise1;
  for (std::size_t i = 0; i < mixed.size(); i += 3) mixed[i] = noise2[i];
  const std::vector<unsigned char> ascending = [] {
    std::vector<unsigned char> bytes(4096);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
    return bytes;
  }();
  const std::vector<Case> cases = {
      {"zeros against ones", std::vector<unsigned char>(64, 0), std::vector<unsigned char>(64, 1)},
      {"one word repeated against another", std::vector<unsigned char>(800, 0x12),
       std::vector<unsigned char>(800, 0xF0)},
      {"random against few values", noise1, noise2},
      {"a third of the bytes equal", noise1, mixed},
      {"ascending against its reverse", ascending,
       std::vector<unsigned char>(ascending.rbegin(), ascending.rend())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteHistogram expected1{}, expected2{};
    DifferenceCounts expectedDifferences{};
    for (std::size_t i = 0; i < c.bytes1.size(); ++i) {
      ++expected1[c.bytes1[i]];
      ++expected2[c.bytes2[i]];
      ++expectedDifferences[static_cast<std::size_t>(PairDifference(c.bytes1[i], c.bytes2[i]))];
    }
    const auto counter = std::make_unique<PairCounter>();
    counter->Count(c.bytes1.data(), c.bytes2.data(), c.bytes1.size());
    ByteHistogram histogram1{}, histogram2{};
    DifferenceCounts differences{};
    counter->Drain(histogram1, histogram2, differences);
    EXPECT_EQ(histogram1, expected1);
    EXPECT_EQ(histogram2, expected2);
    // Equal pairs (difference 0) add nothing to the sum and are not all told.
    differences[0] = expectedDifferences[0];
    EXPECT_EQ(differences, expectedDifferences);
  }
}

// Small inputs counted at once, the first pairs chained in the histograms' pass and
// the rest in bulk: the plain sweep's bits on every shape, on both sides of where
// the chaining ends and up to the largest input counted so.
TEST(ScoresAtOnce, SameBitsAsThePlainSweep) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  const std::size_t sizes[] = {1, 2, 4096, 65535, 65536, 65537, 200003, kCountedAtOnce};
  for (const char* kind : kKinds) {
    for (const std::size_t n : sizes) {
      SCOPED_TRACE(std::string(kind) + ", " + std::to_string(n) + " bytes");
      const Inputs2 d = MakeData(kind, n, random);
      PassTotals plain;
      AccumulatePlain(d.a.data(), d.b.data(), n, 24, plain);
      const Scores scores = ScoresAtOnce(d.a.data(), d.b.data(), n);
      ExpectSameBits(scores.precise, PreciseScoreOf(plain.DifferenceSum, n));
      ExpectSameBits(scores.statistical, StatisticalScoreOf(plain.histogram1, plain.histogram2, n));
    }
  }
}

// Destroyed with a piece still being counted by the second thread: no hang, and
// (under ThreadSanitizer) no race with that thread.
TEST(PairCounting, CanBeDestroyedWhileAPieceIsCounted) {
  const Bytes a(1 << 20, 0x11), b(1 << 20, 0x22);
  for (int round = 0; round < 20; ++round) {
    const auto comparison = std::make_unique<PairCounting>();
    comparison->Begin();
    comparison->Feed(a.data(), b.data(), a.size());
  }
  // The thread taken apart with them leaves the next comparison whole.
  const auto comparison = std::make_unique<PairCounting>();
  comparison->Begin();
  comparison->Feed(a.data(), b.data(), a.size());
  const Scores scores = comparison->Finish(a.size());
  PassTotals plain;
  AccumulatePlain(a.data(), b.data(), a.size(), 24, plain);
  ExpectSameBits(scores.precise, PreciseScoreOf(plain.DifferenceSum, a.size()));
  ExpectSameBits(scores.statistical,
                 StatisticalScoreOf(plain.histogram1, plain.histogram2, a.size()));
}

// Records where each piece a comparison counts ends: its caller's thread takes a
// share at or past a piece's end once, as it completes that piece.
class PieceEnds : public ShareWatch {
 public:
  void Taken(bool helper, std::size_t start, std::size_t count) override {
    if (!helper && start >= count) ends.push_back((ends.empty() ? 0 : ends.back()) + count);
  }
  std::vector<std::size_t> ends;
};

// A piece in which the sum leaves its binade is counted again up to where that
// happens. Fed in pieces of half a MiB, a comparison ends its pieces near each
// such place (past its first pairs, where it has no guess yet), and not more often.
TEST(PairCounting, PiecesEndWhereTheSumLeavesItsBinade) {
  constexpr std::size_t n = std::size_t{2} << 20, kFed = 512 * 1024, kGuessed = 64 * 1024;
  std::mt19937_64 random(11);
  for (const std::string kind : {"random", "small differences", "one difference everywhere"}) {
    SCOPED_TRACE(kind);
    const Inputs2 d = MakeData(kind, n, random);
    // Where the plain chain's sum takes a new exponent.
    std::vector<std::size_t> changes;
    PassTotals plain;
    for (std::size_t i = 0; i < n; ++i) {
      const int before = plain.DifferenceSum.Bits().signAndExponent;
      AccumulatePlain(d.a.data() + i, d.b.data() + i, 1, kTolerance, plain);
      if (i >= kGuessed && plain.DifferenceSum.Bits().signAndExponent != before) {
        changes.push_back(i);
      }
    }
    ASSERT_FALSE(changes.empty());
    PieceEnds watch;
    PairCounting comparison(&watch);
    comparison.Begin();
    for (std::size_t at = 0; at < n; at += kFed) {
      comparison.Feed(d.a.data() + at, d.b.data() + at, kFed);
    }
    comparison.Finish(n);
    // Within the fallback's block of it; at most one piece more for each, as
    // when a guess ends a piece a pair too soon.
    for (const std::size_t change : changes) {
      std::size_t nearest = n;
      for (const std::size_t end : watch.ends) {
        nearest = std::min(nearest, end > change ? end - change : change - end);
      }
      EXPECT_LE(nearest, 32u * 1024) << "the sum leaves its binade at pair " << change;
    }
    EXPECT_LE(watch.ends.size(), n / kFed + 2 * changes.size() + 1);
  }
}

// Starting sums at binade edges and where increments are exact halves: the bulk
// step must either give the chain's bits or refuse.
TEST(FastEngine, SumsStartingAtAwkwardPlaces) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  const QuotientTable& quotients = Quotients();
  const Extended quarter = testing::Bits(0x3FFD, 0x8000000000000000);
  const Extended half = testing::Bits(0x3FFE, 0x8000000000000000);
  const auto power = [](int n) { return Extended(std::uint64_t{1} << n); };
  const Extended starts[] = {
      0, Extended(1) / 24, testing::Bits(0x4002, 0xFE66666666666666),  // nearest to 15.9
      16, testing::Bits(0x4004, 0xFFF5C28F5C28F5C3),                   // nearest to 63.99
      power(30) - 3, power(40) - half, power(61), power(61) + quarter, power(62),
      Extended(~std::uint64_t{0} - 1023),  // 2^64 - 1024
      // Where the sum in whole ulps starts and ends: just
      // below a binade's top, the last binade it covers.
      power(10) - Extended(255) / 24, power(27) - quarter, power(28) - 1, power(28),
      // A binade's top late in the pairs (200,000 random steps add about 710,000,
      // the largest 2,125,000): the blocks after it are counted from the end.
      power(21) - 568000, power(21) - 690000, power(22) - 1900000,
      // Likely late by the whole's total, but early: the largest steps first.
      power(21) - 300000};
  for (const Extended start : starts) {
    for (const char* kind : {"random", "edits", "small differences", "the largest difference",
                             "the largest difference first"}) {
      SCOPED_TRACE(std::string(kind) + " from " + testing::Hex(start));
      const std::size_t n = 200000;
      Inputs2 d;
      if (std::string(kind) == "the largest difference") {
        d.a.assign(n, 0x7F);  // against 0x80: 255, each pair's largest step
        d.b.assign(n, 0x80);
      } else if (std::string(kind) == "the largest difference first") {
        d.a.assign(n, 0x7F);  // then equal pairs: 40,000 steps of 10.625
        d.b.assign(n, 0x7F);
        std::fill_n(d.b.begin(), 40000, 0x80);
      } else {
        d = MakeData(kind, n, random);
      }
      PassTotals plain;
      plain.DifferenceSum = start;
      AccumulatePlain(d.a.data(), d.b.data(), n, 24, plain);
      DifferenceCounts counts{};
      for (std::size_t i = 0; i < n; ++i)
        ++counts[static_cast<std::size_t>(PairDifference(d.a[i], d.b[i]))];
      Extended sum = start;
      AddDifferences(sum, d.a.data(), d.b.data(), n, counts, quotients);
      ExpectSameBits(sum, plain.DifferenceSum);
      // The sum in whole ulps, which AddDifferences uses only where bulk fails.
      Extended inUlps = start;
      AddByUlps(inUlps, d.a.data(), d.b.data(), n, quotients);
      ExpectSameBits(inUlps, plain.DifferenceSum);
    }
  }
}

// Each difference's step in whole ulps, in every binade the table holds (and the
// ones on either side), from an even and an odd sum: the hardware's own add.
TEST(FastEngine, EveryStepInUlpsIsTheHardwaresAdd) {
  const QuotientTable& quotients = Quotients();
  for (int binade = 3; binade <= 28; ++binade) {
    for (const std::uint64_t last : {0, 1}) {
      // 2^binade, or the next value above it.
      const Extended start = Extended::FromBits(false, static_cast<std::uint16_t>(16383 + binade),
                                                (std::uint64_t{1} << 63) | last);
      for (int d = 0; d < 256; ++d) {
        // 0x80 against the byte d above it, read as signed bytes, then equal pairs
        // enough for the sum to be taken in whole ulps.
        std::array<unsigned char, 100> a{}, b{};
        a[0] = 0x80;
        b[0] = static_cast<unsigned char>(d - 128);
        Extended chained = start;
        AddByChain(chained, a.data(), b.data(), a.size(), quotients);
        Extended inUlps = start;
        AddByUlps(inUlps, a.data(), b.data(), a.size(), quotients);
        SCOPED_TRACE("2^" + std::to_string(binade) + (last ? " and an ulp" : "") +
                     ", d = " + std::to_string(d));
        ExpectSameBits(inUlps, chained);
      }
    }
  }
}

// The quotients and the table of ulps are worked out in integers: each quotient
// must be the hardware's (or the software type's) d / 24.
TEST(FastEngine, TheQuotientsInIntegersAreTheArithmeticsOwn) {
  const QuotientTable& quotients = Quotients();
  for (int d = 0; d < 256; ++d) {
    SCOPED_TRACE("d = " + std::to_string(d));
    const ExtendedBits own = (Extended(d) / Extended(24)).Bits();
    const ExtendedBits table = quotients.quotient[static_cast<std::size_t>(d)].Bits();
    EXPECT_EQ(table.significand, own.significand);
    EXPECT_EQ(table.signAndExponent, own.signAndExponent);
    if (d == 0) continue;
    const ExtendedBits integers = QuotientBits(d);
    EXPECT_EQ(integers.significand, own.significand);
    EXPECT_EQ(integers.signAndExponent, own.signAndExponent);
  }
}

TEST(FastEngine, BulkStepRefusesWhatItCannotKnow) {
  const QuotientTable& quotients = Quotients();
  DifferenceCounts three{};
  three[3] = 1;  // 3 / 24 = 0.125
  // At 2^61 one ulp is 0.25: 0.125 is exactly half an ulp, so the result depends
  // on the sum's last bit.
  const Extended twoToThe61(std::uint64_t{1} << 61);
  Extended sum = twoToThe61;
  EXPECT_FALSE(AddInBulk(sum, three, quotients));
  ExpectSameBits(sum, twoToThe61);
  // A sum of zero has no binade; nothing to add always succeeds.
  Extended zero = 0;
  EXPECT_FALSE(AddInBulk(zero, three, quotients));
  EXPECT_TRUE(AddInBulk(zero, DifferenceCounts{}, quotients));
  // A total that would leave the binade.
  Extended edge = Extended(std::uint64_t{1} << 20) - 1;
  DifferenceCounts many{};
  many[255] = 1;
  EXPECT_FALSE(AddInBulk(edge, many, quotients));
  // Inside one binade: the chain's result.
  Extended inside = 1100;
  many[255] = 10;
  ASSERT_TRUE(AddInBulk(inside, many, quotients));
  Extended chained = 1100;
  for (int i = 0; i < 10; ++i) chained = Extended(255) / 24 + chained;
  ExpectSameBits(inside, chained);
}

}  // namespace
}  // namespace korvella
