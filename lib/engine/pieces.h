// The sizes that bytes move in, from the files to the counters, defined together:
// each is chosen against the others. And the two sets of buffers that take turns
// with the engine, for the read loop and for small pieces fed to the library.
#pragma once

#include <cstddef>

namespace korvella {

// The most pairs the engine counts as one piece; larger pieces are split. The pair
// counters' 32-bit cells hold at most 2^31 pairs between drains, and a piece is
// drained when it is done; 8 MiB keeps the split rare and the counts far inside.
inline constexpr std::size_t kMaxPiece = std::size_t{8} << 20;

// A piece is shared out in shares of this size to whichever of the engine's two
// threads is free: small enough that both finish a piece together, large enough
// that taking one costs nothing beside counting it.
inline constexpr std::size_t kShare = 64 * 1024;
// Below this, handing a piece to the second thread costs more than it saves.
inline constexpr std::size_t kSharedFrom = 2 * kShare;
// Below this, a piece is counted pair by pair: taking the pair tables apart costs
// about as much as counting 16 Ki unequal pairs one by one.
inline constexpr std::size_t kTabledFrom = 16 * 1024;

// Bytes asked of each file in one request, and fed to the engine as one piece.
// Measured on 1 GiB pairs: smaller pieces cost more in the engine's per-piece work
// (taking the pair tables apart) than they save in cache misses; larger ones
// gain nothing and need more memory.
inline constexpr std::size_t kReadRequest = 1024 * 1024;

// Bytes of file 1 counted ahead at a time: also how long the read loop may wait
// for the count ahead when it stops it.
inline constexpr std::size_t kAheadRequest = 256 * 1024;

// Pieces fed to the library below kGatheredBelow pairs are copied into sets of
// kGathered pairs before they are counted: a count has a fixed price (the counters
// are read out after it), which a small piece would otherwise pay alone. A set is
// two read requests, so that gathered pairs are counted in pieces as large as the
// read loop's.
inline constexpr std::size_t kGathered = 2 * kReadRequest;
inline constexpr std::size_t kGatheredBelow = kReadRequest;

// Files whose compared length is at most this many pairs are read whole and
// counted at once by the calling thread (ScoresAtOnce): no read sets, no second
// thread, no pair tables, whose setting up costs more than such a pair takes to
// count. Measured with bench/files_bench on random bytes: at 256 KiB counting at
// once takes 0.8 of the time the read loop takes, at 1 MiB 1.2.
inline constexpr std::size_t kCountedAtOnce = 256 * 1024;

// Two sets of buffers, one buffer for each input in each, that take turns: the
// engine may still count the set handed over last (Keeping::UntilNextCall) while
// the other is filled.
class TwoSets {
 public:
  // `memory`: four buffers of `size` bytes, set 1's two and then set 2's, alive as
  // long as the sets are used.
  TwoSets(unsigned char* memory, std::size_t size)
      : memory_(memory), size_(size), filling_(memory) {}
  // Input 0's or 1's buffer of the set being filled.
  unsigned char* Filling(int input) const { return filling_ + input * size_; }
  // Input 0's or 1's buffer of the other set (the one handed over last).
  unsigned char* Other(int input) const { return OtherSet() + input * size_; }
  // The set filled is handed over; the other is filled next.
  void Turn() { filling_ = OtherSet(); }

 private:
  unsigned char* OtherSet() const { return filling_ == memory_ ? memory_ + 2 * size_ : memory_; }
  unsigned char* memory_;
  std::size_t size_;
  unsigned char* filling_;
};

}  // namespace korvella
