// Times korvella_compare_files on pairs of files of several sizes, warm, with the
// median of several runs a size:  files_bench [DIR] [CALLS]  (default: a
// temporary directory, 200 calls a run). Small files show the fixed cost of a
// call, large ones its throughput.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvella.h"
#include "support/test_bytes.h"

namespace {

std::vector<char> Random(std::size_t size, std::uint32_t seed) {
  return korvella::testing::TestBytes<std::vector<char>>(size, seed);
}

// The stream is a temporary, so the file is closed and its bytes written out before the next
// statement, and so before any comparison reads it.
void Write(const std::filesystem::path& name, const std::vector<char>& bytes) {
  std::ofstream(name, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path dir =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "korvella-files-bench";
  const int calls = argc > 2 ? std::atoi(argv[2]) : 200;
  fs::create_directories(dir);
  std::printf("%10s %12s %14s\n", "size", "per call", "MiB/s");
  for (const std::size_t size :
       {std::size_t{1} << 10, std::size_t{4} << 10, std::size_t{16} << 10, std::size_t{64} << 10,
        std::size_t{256} << 10, std::size_t{1} << 20, std::size_t{4} << 20,
        std::size_t{64} << 20}) {
    const std::string a = (dir / ("a" + std::to_string(size))).string();
    const std::string b = (dir / ("b" + std::to_string(size))).string();
    // Seeds 1 and 2 give the two files different random bytes of the same length, so the
    // comparison never reports sizes that differ.
    Write(a, Random(size, 1));
    Write(b, Random(size, 2));
    // Files of 4 MiB or more get a fortieth of the calls, but at least 3: with the default 200,
    // each run makes 5 calls.
    const int n = size >= (std::size_t{4} << 20) ? std::max(3, calls / 40) : calls;
    std::vector<double> runs;
    for (int run = 0; run < 7; ++run) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < n; ++i) {
        korvella_scores scores{};
        // Any code other than 0 ends the program with 1, leaving this size's files in the
        // directory.
        if (korvella_compare_files(a.c_str(), b.c_str(), &scores, nullptr) != 0) return 1;
      }
      runs.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n);
    }
    std::sort(runs.begin(), runs.end());
    // Seven runs, sorted: index 3 is the median.
    const double median = runs[runs.size() / 2];
    // Per-call seconds become MiB/s: 1 MiB in 1 ms prints 1000.
    std::printf("%10zu %9.1f us %14.0f\n", size, median * 1e6,
                static_cast<double>(size) / median / (1 << 20));
    fs::remove(a);
    fs::remove(b);
  }
  return 0;
}
