// Counting file 1's bytes again while the read loop goes on: what the loop has found
// equal in both inputs is read once more, on a thread and through a handle of its
// own, and counted on the core the loop leaves idle. Bytes counted this way need
// not be read again when the inputs first differ.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/engine.h"
#include "engine/pair_counter.h"
#include "engine/pieces.h"
#include "engine/scores.h"
#include "platform/platform.h"
#include "worker/worker.h"

namespace korvella {

// What the counting ahead uses, long-lived with the read buffers.
struct AheadStorage {
  alignas(64) unsigned char bytes[kAheadRequest];
  PairCounter counter;
};

// How the count ahead reads file 1, when not straight from the platform: a seam
// for tests, which decide where its thread stands when the loop stops it.
class AheadReads {
 public:
  virtual ~AheadReads() = default;
  // As platform::ReadFullyAt; called on the count ahead's thread.
  virtual std::int32_t ReadAt(platform::FileHandle file, std::uint64_t offset,
                              unsigned char* buffer, std::int32_t length,
                              platform::SystemError& error) = 0;
  // Called on the loop's thread once the count ahead has been told to stop, before
  // it is waited for: a read held until now may return.
  virtual void Stopping() = 0;
};

// Counts, from `start1` in file 1, the bytes found equal so far. Nothing starts
// before the first Verified; without a thread or a second handle it counts
// nothing. The thread ends in Stop or in the destructor, whichever comes first.
// It lives within one reading of a plan, which a child made by fork() on another
// thread never goes on with: its worker is never asked whether a fork lost it.
// `reads`, when given, does its reads instead of the platform.
class CountAhead {
 public:
  CountAhead(platform::FileHandle file1, std::uint64_t start1, AheadStorage& storage,
             AheadReads* reads = nullptr);
  ~CountAhead();
  CountAhead(const CountAhead&) = delete;
  CountAhead& operator=(const CountAhead&) = delete;

  // The first `equal` bytes (a number that only grows) hold the same in both inputs.
  void Verified(std::uint64_t equal);
  // Ends the counting; adds the bytes it covered to `comparison` as equal pairs and
  // returns how many they are, all from the start on. A read that failed or came
  // short ends the counting where it was (the loop's own reads will meet it).
  std::uint64_t Stop(PairCounting& comparison);

 private:
  // Ends the thread, if any, and closes its handle.
  void End();
  // Each wake of the thread: counts up to what has been verified by then.
  void CatchUp();

  platform::FileHandle file1_;
  std::uint64_t start1_;
  AheadStorage& storage_;
  AheadReads* reads_;
  enum class State { NotStarted, Running, Stopped };
  State state_ = State::NotStarted;
  platform::FileHandle alongside_ = platform::kNoFile;
  std::atomic<std::uint64_t> verified_{0};
  std::atomic<bool> stop_{false};
  // The thread's own until it is stopped.
  bool failed_ = false;
  std::uint64_t counted_ = 0;
  ByteHistogram counts_{};
  // Its work is thrown away when the inputs turn out equal: other comparisons
  // running at the same time come first.
  Worker worker_{[](void* self) { static_cast<CountAhead*>(self)->CatchUp(); }, this,
                 Worker::Priority::Lowered};
};

}  // namespace korvella
