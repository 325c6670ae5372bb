// What every system shares in the library: the stored code of a system failure,
// named by its Windows code, and memory of its own.
#include <utility>

#include "platform/platform.h"

namespace korvella::platform {

std::uint16_t TranslateSystemError(std::uint32_t windowsCode) {
  constexpr std::uint16_t kGeneralFailure = 31 + 131;
  std::uint16_t stored = 0;
  if (windowsCode < 19) {
    stored = static_cast<std::uint16_t>(windowsCode);
  } else if (windowsCode <= 31) {
    stored = static_cast<std::uint16_t>(windowsCode + 131);
  } else {
    switch (windowsCode) {
      case 32:   // sharing violation
      case 145:  // directory not empty
      case 183:  // already exists
        stored = kSharingViolation;
        break;
      case 112: stored = kWriteFailed; break;  // disk full
      default: stored = static_cast<std::uint16_t>(windowsCode & 0xFFFF);
    }
  }
  return stored != 0 ? stored : kGeneralFailure;
}

PageMemory& PageMemory::operator=(PageMemory&& other) noexcept {
  if (this != &other) {
    PageMemory old(std::move(*this));
    bytes_ = other.bytes_;
    size_ = other.size_;
    other.bytes_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

PageMemory PageCache::Take() {
  for (std::atomic<unsigned char*>& slot : kept_) {
    if (unsigned char* const kept = slot.exchange(nullptr, std::memory_order_acquire)) {
      return PageMemory(kept, bytes_);
    }
  }
  return PageMemory(bytes_);
}

void PageCache::Give(PageMemory memory) {
  if (!memory) return;
  for (std::atomic<unsigned char*>& slot : kept_) {
    unsigned char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, memory.bytes_, std::memory_order_release)) {
      memory.bytes_ = nullptr;
      return;
    }
  }
}  // the destructor gives it back to the system

}  // namespace korvella::platform
