// Micro-benchmarks of the engine on bytes in memory: the plain sweep against the
// fast counting and summing, on identical, lightly edited and random data.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "engine/pair_counter.h"
#include "engine/scores.h"
#include "results/result.h"
#include "support/plain_sweep.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr std::size_t kSize = 8u << 20;

struct Data {
  Bytes a, b;
};

// kind: 0 identical, 1 one byte in a hundred changed, 2 independent random.
const Data& MakeData(int kind) {
  static Data data[3];
  Data& d = data[kind];
  if (d.a.empty()) {
    std::mt19937_64 random(42);
    d.a.resize(kSize);
    for (auto& byte : d.a) byte = static_cast<unsigned char>(random());
    d.b = d.a;
    if (kind == 1) {
      for (std::size_t i = 0; i < kSize / 100; ++i)
        d.b[random() % kSize] ^= static_cast<unsigned char>(1 + random() % 255);
    }
    if (kind == 2) {
      for (auto& byte : d.b) byte = static_cast<unsigned char>(random());
    }
  }
  return d;
}

// Time per pair, beside the bytes per second.
void Report(benchmark::State& state) {
  const auto pairs = static_cast<double>(state.iterations()) * static_cast<double>(kSize);
  state.SetBytesProcessed(static_cast<std::int64_t>(pairs));
  state.counters["per_pair"] =
      benchmark::Counter(pairs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One full sweep of 8 MiB per iteration, pair by pair.
void Plain(benchmark::State& state) {
  const Data& d = MakeData(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    korvella::PassTotals totals;
    korvella::AccumulatePlain(d.a.data(), d.b.data(), kSize, 24, totals);
    benchmark::DoNotOptimize(totals);
  }
  Report(state);
}

// The same through the engine, fed in pieces as the read loop feeds it (both
// threads). One comparison runs on through the iterations, as through a long
// file: a comparison begun anew would time the start of its second thread and the
// binade changes of a sum starting at 0, which a long file pays once.
void Engine(benchmark::State& state) {
  const Data& d = MakeData(static_cast<int>(state.range(0)));
  static korvella::PairCounting comparison;
  constexpr std::size_t kPiece = 1024 * 1024;  // the read loop's
  comparison.Begin();
  std::uint64_t fed = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < kSize; at += kPiece) {
      comparison.Feed(d.a.data() + at, d.b.data() + at, kPiece);
    }
    fed += kSize;
  }
  benchmark::DoNotOptimize(comparison.Finish(fed));
  Report(state);
}

void CountOnly(benchmark::State& state) {
  const Data& d = MakeData(static_cast<int>(state.range(0)));
  static korvella::PairCounter counter;
  korvella::ByteHistogram h1{}, h2{};
  korvella::DifferenceCounts differences{};
  for (auto _ : state) {
    counter.Count(d.a.data(), d.b.data(), kSize);
    counter.Drain(h1, h2, differences);
  }
  benchmark::DoNotOptimize(h1);
  Report(state);
}

// Pairs of 4 KiB, each scored at once as korvella-scan scores a set of small
// files: the chained sum of its first pairs and both scores.
void AtOnce4K(benchmark::State& state) {
  const Data& d = MakeData(static_cast<int>(state.range(0)));
  constexpr std::size_t kPair = 4096;
  for (auto _ : state) {
    for (std::size_t at = 0; at < kSize; at += kPair) {
      benchmark::DoNotOptimize(korvella::ScoresAtOnce(d.a.data() + at, d.b.data() + at, kPair));
    }
  }
  Report(state);
}

// The three texts of a small pair's scores (what every korvella_compare_buffers
// call formats), over the scores of the 4 KiB pairs of the data.
void ScoreTexts(benchmark::State& state) {
  const Data& d = MakeData(static_cast<int>(state.range(0)));
  constexpr std::size_t kPair = 4096;
  std::vector<korvella::ComparisonResult> results;
  for (std::size_t at = 0; at < kSize; at += kPair) {
    results.push_back(
        korvella::ResultOf(kPair, korvella::ScoresAtOnce(d.a.data() + at, d.b.data() + at, kPair)));
  }
  for (auto _ : state) {
    for (const korvella::ComparisonResult& result : results) {
      benchmark::DoNotOptimize(korvella::TextsOf(result));
    }
  }
  state.counters["per_call"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(results.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The pair table's increments alone, keys built as the counter builds them, by the
// width of its cells (carries left out, so no counts come of it): what a narrower
// table could gain at most, against the L1 and L2 of the CPU at hand.
template <typename Cell>
void TableCells(benchmark::State& state) {
  const Data& d = MakeData(static_cast<int>(state.range(0)));
  static std::array<Cell, 65536> table{};
  for (auto _ : state) {
    for (std::size_t i = 0; i + 8 <= kSize; i += 8) {
      std::uint64_t word1 = 0, word2 = 0;
      std::memcpy(&word1, d.a.data() + i, 8);
      std::memcpy(&word2, d.b.data() + i, 8);
      const korvella::PairIndices keys = korvella::IndicesOf(word1, word2);
      for (const std::uint64_t four : {keys.low, keys.high}) {
        ++table[four & 0xFFFF];
        ++table[(four >> 16) & 0xFFFF];
        ++table[(four >> 32) & 0xFFFF];
        ++table[four >> 48];
      }
    }
    benchmark::DoNotOptimize(table);
  }
  Report(state);
}

BENCHMARK(Plain)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(Engine)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CountOnly)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(AtOnce4K)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(ScoreTexts)->DenseRange(1, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(TableCells<std::uint32_t>)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(TableCells<std::uint16_t>)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(TableCells<std::uint8_t>)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
