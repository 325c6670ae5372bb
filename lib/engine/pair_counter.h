// Counting a range of byte pairs: both byte histograms and the pairs of each
// difference, with one table increment per byte pair or fewer.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/bulk_sum.h"
#include "engine/scores.h"

namespace korvella {

// The pair-table indices (a << 8 | b) of the eight byte pairs of two words, as
// 16-bit fields: four in `low`, four in `high`. One byte interleave in a vector
// register costs less than sixteen byte loads or shifts.
struct PairIndices {
  std::uint64_t low;
  std::uint64_t high;
};

[[gnu::always_inline]] inline PairIndices IndicesOf(std::uint64_t word1, std::uint64_t word2) {
  // The vectors hold the words' bytes in memory order whatever the byte order, and
  // a 16-bit field reads its lower address as its low byte on little-endian, as
  // its high byte on big-endian: byte k of the file whose byte is the field's
  // low one (b, file 2's) goes first on little-endian, second on big-endian, so
  // that every field is a << 8 | b. The fields' order differs, and all are added.
  using Bytes16 = unsigned char __attribute__((vector_size(16)));
  using Words2 = std::uint64_t __attribute__((vector_size(16)));
  constexpr bool kLittle = std::endian::native == std::endian::little;
  static_assert(kLittle || std::endian::native == std::endian::big);
  const Words2 lows{kLittle ? word2 : word1, 0};
  const Words2 highs{kLittle ? word1 : word2, 0};
  const auto interleaved =
      __builtin_shufflevector(reinterpret_cast<Bytes16>(lows), reinterpret_cast<Bytes16>(highs), 0,
                              16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const auto words = reinterpret_cast<Words2>(interleaved);
  return {words[0], words[1]};
}

// Counts at most 2^31 pairs between two calls of Drain (32-bit counters; the
// engine drains after every piece, and its pieces hold at most kMaxPiece pairs).
// Eight-byte words that are equal in both inputs go to one byte table that counts
// for both files; unequal words go to a table of (a, b) pairs, which yields both
// histograms and the difference counts. Runs of one repeated word pair are
// counted once per run.
class PairCounter {
 public:
  // Inline, so that one in static storage needs no code at start-up.
  PairCounter() = default;
  void Count(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count);
  // Forgets what was counted, even if a thread was stopped while counting.
  void Clear();
  // Adds what was counted to the totals and starts anew.
  void Drain(ByteHistogram& histogram1, ByteHistogram& histogram2, DifferenceCounts& differences);

 private:
  void FlushRuns();
  static constexpr std::size_t kWays = 4;  // spreads increments of one value over tables
  std::array<std::array<std::uint32_t, 256>, kWays> equalBytes_{};
  std::array<std::uint32_t, 65536> pairs_{};
  bool anyPairs_ = false;
  // The last word pair seen and how many times more it came in a row.
  std::uint64_t lastEqualWord_ = 0;
  std::uint32_t equalRepeats_ = 0;
  std::uint64_t lastWord1_ = 0, lastWord2_ = 0;
  std::uint32_t unequalRepeats_ = 0;
};

}  // namespace korvella
