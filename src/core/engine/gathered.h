// Small pieces of pairs gathered into sets, so that each count has pairs enough:
// a count has a fixed price (the counters are read out after it), which a small
// piece would otherwise pay alone.
#pragma once

#include <cstddef>
#include <memory>

namespace korvella {

// Two sets take turns: one is handed to the engine (and may be counted there, by
// its second thread, until the engine's next call), while the caller's next
// pieces are copied into the other.
class GatheredPieces {
 public:
  // Pairs in one set; pieces below kGatheredBelow pairs are worth gathering.
  static constexpr std::size_t kGathered = 2u << 20;
  static constexpr std::size_t kGatheredBelow = 1u << 20;

  // Takes the memory of both sets, if not yet had; false when there is none.
  bool Ready();
  // Copies as many of the `count` pairs as the set being filled has room for, and
  // returns how many; when the set is then full, hand it over before the next.
  std::size_t Take(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count);
  bool Full() const { return held_ == kGathered; }

  // The pairs held, to be counted before any later ones.
  struct Set {
    const unsigned char* bytes1 = nullptr;
    const unsigned char* bytes2 = nullptr;
    std::size_t count = 0;  // 0: nothing held
  };
  // Hands over the pairs held and turns to the other set: the set handed over is
  // left as it is until the one after it has been handed over too.
  Set HandOver();
  // Forgets the pairs held.
  void Drop() { held_ = 0; }

 private:
  // Both sets, each input 1's bytes then input 2's.
  std::unique_ptr<unsigned char[]> sets_;
  unsigned char* filling_ = nullptr;
  std::size_t held_ = 0;
};

}  // namespace korvella
