// The comparison engine: counts pairs of bytes in memory and gives both scores.
// No I/O: a comparison is begun with the tolerance, fed the pairs in order in
// pieces of any size, and finished with the compared length. The results are the
// bits of the plain pair-by-pair sweep, however the bytes are cut into pieces.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/bulk_sum.h"
#include "engine/pair_counter.h"
#include "engine/pieces.h"
#include "engine/scores.h"
#include "platform/platform.h"
#include "worker/worker.h"

namespace korvella {

// How long the caller keeps a piece's bytes untouched.
enum class Keeping {
  // Until the next Feed or Finish returns: the counting may go on after Feed
  // returns, while the caller fetches the next piece.
  UntilNextCall,
  // Only while Feed runs: every pair is counted when it returns.
  ThisCall,
};

// Sees each share of a piece as a thread takes it, before that thread counts it: a
// seam for tests, which decide where the second thread stands.
class ShareWatch {
 public:
  virtual ~ShareWatch() = default;
  // `helper`: taken by the second thread (called on it). A `start` at or past the
  // piece's `count` means that thread finds nothing more to take.
  virtual void Taken(bool helper, std::size_t start, std::size_t count) = 0;
};

// One comparison at a time. Large pieces are counted by two threads; where no
// second thread can be had, the caller's thread counts alone. The second thread
// lives from the first large piece to the next Begin or the end of the
// comparison; in a child process made by fork() meanwhile, the caller counts
// what it had.
class PairCounting {
 public:
  // `watch`, when given, sees every share taken (see ShareWatch).
  explicit PairCounting(ShareWatch* watch = nullptr) : watch_(watch) {}
  ~PairCounting();
  PairCounting(const PairCounting&) = delete;
  PairCounting& operator=(const PairCounting&) = delete;

  // Starts anew, and ends the second thread.
  void Begin();
  // Adds `count` pairs after those fed before.
  void Feed(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count,
            Keeping keeping = Keeping::UntilNextCall);
  // Adds pairs of equal bytes counted elsewhere, anywhere among those fed: their
  // byte counts go to both histograms, and they add nothing to the difference sum.
  void AddEqualPairs(const ByteHistogram& counts);
  // Completes the counting and computes both scores; `comparedLength` is the
  // number of pairs fed, at least 1.
  Scores Finish(std::uint64_t comparedLength);
  // Starts anew after Finish, keeping the second thread for the next pairs: for a
  // caller that scores one stretch after another.
  void StartOver() {
    totals_ = PassTotals{};
    fed_ = 0;
    zeroUntil_ = 0;
  }
  // The histograms and DifferenceSum so far (complete after Finish).
  const PassTotals& Totals() const { return totals_; }

 private:
  // What one thread counted of one piece.
  struct PieceCounts {
    ByteHistogram histogram1{};
    ByteHistogram histogram2{};
    DifferenceCounts differences{};
  };
  struct Piece {
    const unsigned char* bytes1 = nullptr;
    const unsigned char* bytes2 = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> nextShare{0};
  };

  // How many of the next `count` pairs to count as one piece (see engine.cpp).
  std::size_t NextPiece(std::size_t count);
  void Start(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count);
  void Complete();
  void CountShares(bool helper, PairCounter& counter, PieceCounts& counts);
  // A helper gone with what it was counting: the piece is counted again from its
  // start, by the caller.
  void TakeBackIfHelperLost();

  ShareWatch* const watch_;
  PassTotals totals_;
  std::uint64_t fed_ = 0;        // pairs fed since the comparison began
  std::uint64_t zeroUntil_ = 0;  // pairs fed when the sum was last seen at 0
  Piece piece_;
  bool inFlight_ = false;  // piece_ is being counted by the helper
  PairCounter counters_[2];
  PieceCounts counts_[2];

  // The second thread, started at the first piece large enough to share; each
  // wake counts shares of piece_.
  Worker helper_{[](void* self) {
                   auto& comparison = *static_cast<PairCounting*>(self);
                   comparison.CountShares(true, comparison.counters_[1], comparison.counts_[1]);
                 },
                 this};
};

// The scores of `count` pairs (1 or more) counted at once by the calling thread,
// with a plain table a value, as a PairCounting fed them would give them: for
// small inputs, where the PairCounting's tables and thread would cost more than the
// counting.
Scores ScoresAtOnce(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count);

// The same, given both histograms of the `count` bytes of each side (which the
// caller has counted once for many comparisons): the bytes' values are not
// counted again. The statistical score is that of the histograms given.
Scores ScoresAtOnce(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count,
                    Counts histogram1, Counts histogram2);

}  // namespace korvella
