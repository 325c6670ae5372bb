// Times korvella_feed on one pair held in memory, cut into pieces of several
// sizes, with the median of several runs, and prints each size's time beside
// that of 8 MiB pieces:  feed_bench [MIB] [RUNS] [SMALLEST]  (default 1024 MiB,
// 5 runs, pieces down to 1 byte). Pieces under 4 KiB go over the first 64 MiB
// only, and are scaled.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korvella.h"
#include "support/test_bytes.h"

namespace {

std::vector<unsigned char> Random(std::size_t size, std::uint32_t seed) {
  return korvella::testing::TestBytes(size, seed);
}

// Seconds to feed `size` pairs in pieces of `piece` and finish.
double Time(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
            std::size_t size, std::size_t piece, std::string& precise) {
  korvella_comparison* const comparison = korvella_create();
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < size; at += piece) {
    korvella_feed(comparison, a.data() + at, b.data() + at, std::min(piece, size - at));
  }
  korvella_scores scores{};
  const int code = korvella_finish(comparison, &scores);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  korvella_destroy(comparison);
  precise = code == 0 ? scores.precise : "error " + std::to_string(code);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::size_t smallest = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1;
  const std::size_t size = mib << 20;
  const auto a = Random(size, 1), b = Random(size, 2);
  const std::size_t pieces[] = {8u << 20, 1u << 20, 64u << 10, 4u << 10, 64, 1};
  double reference = 0;
  std::printf("libkorvella %s, %zu MiB random pair, median of %d runs\n", korvella_version(), mib,
              runs);
  std::printf("%10s %10s %10s %12s %9s  %s\n", "piece", "seconds", "GB/s", "ns/piece", "x 8 MiB",
              "precise");
  for (const std::size_t piece : pieces) {
    if (piece < smallest) continue;
    // Small pieces over a part of the pair, scaled to the whole.
    const std::size_t over = piece < 4096 ? std::min<std::size_t>(size, 64u << 20) : size;
    std::vector<double> times;
    std::string precise;
    for (int run = 0; run < runs; ++run) times.push_back(Time(a, b, over, piece, precise));
    std::sort(times.begin(), times.end());
    const double seconds =
        times[times.size() / 2] * static_cast<double>(size) / static_cast<double>(over);
    if (reference == 0) reference = seconds;
    std::printf("%10zu %10.3f %10.2f %12.1f %9.2f  %s%s\n", piece, seconds,
                2.0 * static_cast<double>(size) / seconds / 1e9,
                seconds * 1e9 * static_cast<double>(piece) / static_cast<double>(size),
                seconds / reference, precise.c_str(), over < size ? " (first 64 MiB)" : "");
    std::fflush(stdout);
  }
}
