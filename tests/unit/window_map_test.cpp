// The map's windows and runs against the plain definition: each window's scores
// those of a plain sweep over its pairs alone, each run what a walk over the pairs
// one by one finds, however the pairs are cut into pieces.
#include "map/window_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/plain_sweep.h"
#include "support/test_bytes.h"

namespace korvella {
namespace {

struct Seen {
  std::uint64_t offset, length;
  std::uint64_t precise, statistical;  // significands
  int preciseExponent, statisticalExponent;
  bool operator==(const Seen&) const = default;
};

struct Recorder : MapSink {
  std::vector<Seen> windows;
  std::vector<DifferingRun> runs;
  std::size_t stopAfter = ~std::size_t{0};  // told things, then stop
  bool Window(std::uint64_t offset, std::uint64_t length, const Scores& scores) override {
    const ExtendedBits p = scores.precise.Bits(), s = scores.statistical.Bits();
    windows.push_back(
        {offset, length, p.significand, s.significand, p.signAndExponent, s.signAndExponent});
    return windows.size() + runs.size() < stopAfter;
  }
  bool Run(const DifferingRun& run) override {
    runs.push_back(run);
    return windows.size() + runs.size() < stopAfter;
  }
};

std::vector<Seen> PlainWindows(const std::vector<unsigned char>& a,
                               const std::vector<unsigned char>& b, std::uint64_t window) {
  std::vector<Seen> out;
  for (std::size_t at = 0; at < a.size(); at += window) {
    const std::size_t n = std::min<std::size_t>(window, a.size() - at);
    const PassTotals totals = testing::PlainTotals(a.data() + at, b.data() + at, n);
    const ExtendedBits p = PreciseScoreOf(totals.DifferenceSum, n).Bits();
    const ExtendedBits s = StatisticalScoreOf(totals.histogram1, totals.histogram2, n).Bits();
    out.push_back({at, n, p.significand, s.significand, p.signAndExponent, s.signAndExponent});
  }
  return out;
}

std::vector<DifferingRun> PlainRuns(const std::vector<unsigned char>& a,
                                    const std::vector<unsigned char>& b, std::uint64_t join) {
  std::vector<DifferingRun> runs;
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (!runs.empty() && i - last - 1 <= join) {
      ++runs.back().differing;
      runs.back().length = i + 1 - runs.back().offset;
    } else {
      runs.push_back({i, 1, 1});
    }
    last = i;
  }
  return runs;
}

// `count` pairs cut into pieces: of `piece` pairs each, or of random sizes up to
// it when `random`.
std::vector<std::size_t> Cuts(std::size_t count, std::size_t piece, bool random, unsigned seed) {
  std::vector<std::size_t> sizes;
  std::mt19937 generator(seed);
  for (std::size_t done = 0; done < count;) {
    std::size_t size = random ? 1 + generator() % piece : piece;
    size = std::min(size, count - done);
    sizes.push_back(size);
    done += size;
  }
  return sizes;
}

struct MapCase {
  const char* name;
  std::size_t size;
  std::uint64_t window;
  std::uint64_t join;
  std::size_t piece;
  bool random;
  unsigned changeEvery;  // one byte in so many changed, in bursts
};

const MapCase kCases[] = {
    {"one piece, windows of 1000", 100'000, 1000, 0, 100'000, false, 97},
    {"pieces that cut windows", 100'000, 1000, 2, 777, true, 31},
    {"windows of one pair", 5000, 1, 0, 64, true, 3},
    {"a window longer than the pairs", 30'000, 1 << 20, 5, 4096, true, 500},
    {"windows beyond 256 KiB, cut by pieces", 1'500'000, 300'001, 0, 1 << 20, true, 5000},
    {"pieces of one pair", 3000, 7, 1, 1, false, 2},
    {"every pair differs", 20'000, 4096, 0, 5000, true, 1},
};

TEST(WindowMap, WindowsAndRunsAreThePlainOnesHoweverThePairsAreCut) {
  for (const MapCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> a = testing::TestBytes(c.size, 7);
    std::vector<unsigned char> b = a;
    // Bursts of changes with equal stretches between them of every length.
    for (std::size_t i = 0; i < b.size(); i += c.changeEvery) {
      for (std::size_t j = i; j < std::min(b.size(), i + 1 + i % 4); j += 1 + (i % 3)) ++b[j];
    }
    Recorder recorder;
    WindowMap map(c.size, c.window, c.join, true, true, recorder);
    std::size_t done = 0;
    for (const std::size_t n : Cuts(c.size, c.piece, c.random, 11)) {
      ASSERT_TRUE(map.Feed(a.data() + done, b.data() + done, n));
      done += n;
    }
    ASSERT_TRUE(map.End());
    EXPECT_EQ(recorder.windows, PlainWindows(a, b, c.window));
    EXPECT_EQ(recorder.runs, PlainRuns(a, b, c.join));
  }
}

// Equal windows passed over uncounted, as the library's reading does where a
// window has held equal pairs to its end, give the plain scores of equal pairs;
// a run open before them closes as the walk pair by pair closes it.
TEST(WindowMap, EqualWindowsPassedOverGiveThePlainScores) {
  constexpr std::uint64_t kWindow = 3000;
  std::vector<unsigned char> a = testing::TestBytes(5 * kWindow + 700, 5);
  std::vector<unsigned char> b = a;
  // Window 1 differs, its last pair among others; windows 0, 2, 3, 4 and the
  // short last one are equal.
  for (const std::size_t at : {kWindow + 10, kWindow + 11, 2 * kWindow - 1}) ++b[at];
  for (const std::uint64_t join : {0u, 5u}) {
    SCOPED_TRACE(join);
    Recorder recorder;
    WindowMap map(a.size(), kWindow, join, true, true, recorder);
    ASSERT_TRUE(map.SkipEqual(kWindow));
    ASSERT_TRUE(map.Feed(a.data() + kWindow, b.data() + kWindow, kWindow));
    ASSERT_TRUE(map.SkipEqual(3 * kWindow));
    ASSERT_TRUE(map.SkipEqual(700));
    ASSERT_TRUE(map.End());
    EXPECT_EQ(recorder.windows, PlainWindows(a, b, kWindow));
    EXPECT_EQ(recorder.runs, PlainRuns(a, b, join));
  }
}

TEST(WindowMap, EachKindAloneAndAStopFromTheSink) {
  const std::vector<unsigned char> a = testing::TestBytes(10'000, 3);
  const std::vector<unsigned char> b = testing::TestBytes(10'000, 4);
  {
    Recorder recorder;
    WindowMap map(a.size(), 100, 0, false, true, recorder);
    ASSERT_TRUE(map.Feed(a.data(), b.data(), a.size()) && map.End());
    EXPECT_TRUE(recorder.windows.empty());
    EXPECT_EQ(recorder.runs, PlainRuns(a, b, 0));
  }
  {
    Recorder recorder;
    WindowMap map(a.size(), 100, 0, true, false, recorder);
    ASSERT_TRUE(map.Feed(a.data(), b.data(), a.size()) && map.End());
    EXPECT_TRUE(recorder.runs.empty());
    EXPECT_EQ(recorder.windows.size(), 100u);
  }
  {
    Recorder recorder;
    recorder.stopAfter = 5;
    WindowMap map(a.size(), 100, 0, true, true, recorder);
    EXPECT_FALSE(map.Feed(a.data(), b.data(), a.size()));
    EXPECT_EQ(recorder.windows.size() + recorder.runs.size(), 5u);
  }
}

}  // namespace
}  // namespace korvella
