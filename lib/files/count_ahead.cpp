#include "files/count_ahead.h"

#include <algorithm>

namespace korvella {

CountAhead::CountAhead(platform::FileHandle file1, std::uint64_t start1, AheadStorage& storage,
                       AheadReads* reads)
    : file1_(file1), start1_(start1), storage_(storage), reads_(reads) {}

CountAhead::~CountAhead() { End(); }

void CountAhead::Verified(std::uint64_t equal) {
  if (state_ == State::NotStarted) {
    state_ = State::Stopped;
    alongside_ = platform::OpenAlongside(file1_);
    if (alongside_ == platform::kNoFile) return;
    if (!worker_.EnsureStarted()) {
      platform::ReleaseFile(alongside_);
      return;
    }
    state_ = State::Running;
  }
  if (state_ != State::Running) return;
  verified_.store(equal, std::memory_order_release);
  worker_.Wake();
}

std::uint64_t CountAhead::Stop(PairCounting& comparison) {
  End();
  // Without a thread both are still empty.
  comparison.AddEqualPairs(counts_);
  return counted_;
}

void CountAhead::End() {
  const bool running = state_ == State::Running;
  state_ = State::Stopped;
  if (!running) return;
  stop_.store(true, std::memory_order_relaxed);
  if (reads_ != nullptr) reads_->Stopping();
  worker_.Stop();
  platform::ReleaseFile(alongside_);
}

void CountAhead::CatchUp() {
  // Equal bytes: both histograms get the same counts and no difference is other
  // than 0, so the second histogram and the differences are thrown away.
  ByteHistogram second{};
  DifferenceCounts differences{};
  // A read that failed or came short ends the counting for good.
  while (!failed_ && !stop_.load(std::memory_order_relaxed)) {
    const std::uint64_t verified = verified_.load(std::memory_order_acquire);
    if (counted_ == verified) return;
    const auto length =
        static_cast<std::int32_t>(std::min<std::uint64_t>(verified - counted_, kAheadRequest));
    platform::SystemError error;
    const std::uint64_t offset = start1_ + counted_;
    const std::int32_t delivered =
        reads_ != nullptr
            ? reads_->ReadAt(alongside_, offset, storage_.bytes, length, error)
            : platform::ReadFullyAt(alongside_, offset, storage_.bytes, length, error);
    failed_ = delivered != length || error;
    if (failed_) return;
    // Drained at once: the counter's cells would overflow past 2^31 bytes.
    storage_.counter.Count(storage_.bytes, storage_.bytes, static_cast<std::size_t>(length));
    storage_.counter.Drain(counts_, second, differences);
    counted_ += static_cast<std::uint64_t>(length);
  }
}

}  // namespace korvella
