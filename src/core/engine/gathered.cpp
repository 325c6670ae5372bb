#include "engine/gathered.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace korvella {

bool GatheredPieces::Ready() {
  if (sets_ == nullptr) {
    // Without the memory, pieces are counted as they come, as large ones are.
    sets_.reset(new (std::nothrow) unsigned char[4 * kGathered]);
    filling_ = sets_.get();
  }
  return sets_ != nullptr;
}

std::size_t GatheredPieces::Take(const unsigned char* bytes1, const unsigned char* bytes2,
                                 std::size_t count) {
  const std::size_t take = std::min(kGathered - held_, count);
  std::memcpy(filling_ + held_, bytes1, take);
  std::memcpy(filling_ + kGathered + held_, bytes2, take);
  held_ += take;
  return take;
}

GatheredPieces::Set GatheredPieces::HandOver() {
  if (held_ == 0) return {};
  const Set set{filling_, filling_ + kGathered, held_};
  held_ = 0;
  unsigned char* const sets = sets_.get();
  filling_ = filling_ == sets ? sets + 2 * kGathered : sets;
  return set;
}

}  // namespace korvella
