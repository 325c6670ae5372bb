// Small pieces of pairs gathered into sets, so that each count has pairs enough
// (see kGathered).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/pieces.h"
#include "platform/platform.h"

namespace korvella {

// Two sets take turns (TwoSets): one is handed to the engine (and may be counted
// there, by its second thread, until the engine's next call), while the caller's
// next pieces are copied into the other. Inline: every small piece passes here.
class GatheredPieces {
 public:
  // Takes the memory of both sets, if not yet had; false when there is none.
  bool EnsureMemory() {
    if (!memory_) {
      // Without the memory, pieces are counted as they come, as large ones are.
      memory_ = platform::PageMemory(4 * kGathered);
      if (memory_) sets_ = TwoSets(memory_.Bytes(), kGathered);
    }
    return static_cast<bool>(memory_);
  }
  // Copies as many of the `count` pairs as the set being filled has room for, and
  // returns how many; when the set is then full, hand it over before the next.
  std::size_t Take(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count) {
    const std::size_t take = std::min(kGathered - held_, count);
    std::memcpy(sets_.Filling(0) + held_, bytes1, take);
    std::memcpy(sets_.Filling(1) + held_, bytes2, take);
    held_ += take;
    return take;
  }
  bool Full() const { return held_ == kGathered; }

  // The pairs held, to be counted before any later ones.
  struct Set {
    const unsigned char* bytes1 = nullptr;
    const unsigned char* bytes2 = nullptr;
    std::size_t count = 0;  // 0: nothing held
  };
  // Hands over the pairs held and turns to the other set: the set handed over is
  // left as it is until the one after it has been handed over too.
  Set HandOver() {
    if (held_ == 0) return {};
    const Set set{sets_.Filling(0), sets_.Filling(1), held_};
    held_ = 0;
    sets_.Turn();
    return set;
  }
  // Forgets the pairs held.
  void Drop() { held_ = 0; }

 private:
  platform::PageMemory memory_;
  TwoSets sets_{nullptr, kGathered};
  std::size_t held_ = 0;
};

}  // namespace korvella
