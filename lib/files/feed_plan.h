// The read loop of a comparison, one for the program and the library: reads the
// compared length of both inputs side by side and feeds the engine, reading ahead
// while the engine counts. What a failed or short read means is the caller's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "files/count_ahead.h"
#include "platform/platform.h"

namespace korvella {

// Two sets of buffers (see TwoSets): one is counted while the other is read; and
// what counting file 1 ahead uses.
struct ReadBuffers {
  alignas(64) unsigned char sets[4 * kReadRequest];
  AheadStorage ahead;
};

// Where a read starts: at the file's position, or at an offset in it.
inline constexpr std::uint64_t kAtPosition = ~std::uint64_t{0};

// What to read: `length` pairs (at least 1) from both files' positions on. When
// `readAgain`, file 1 is a regular file whose compared bytes start at offset
// `start1` and are likely still in the page cache when read a second time.
struct ReadPlan {
  platform::FileHandle file1 = platform::kNoFile;
  platform::FileHandle file2 = platform::kNoFile;
  std::uint64_t length = 0;
  bool readAgain = false;
  std::uint64_t start1 = 0;
  // How the count ahead reads file 1: the platform's reads when not set.
  AheadReads* aheadReads = nullptr;
};

// Input 1 or 2, for the reader.
enum class Input { First, Second };

// Feeds `comparison` (begun, with a helper for the whole comparison) every pair of
// the plan, in order, and returns true; or false as soon as a read of `reader`'s
// says so. The reader has
//   bool Read(Input input, platform::FileHandle file, std::uint64_t offset,
//             unsigned char* buffer, std::int32_t length)
// true when all `length` bytes arrived (offset kAtPosition: from the position);
//   void Extend(std::uint64_t more)    more bytes to read than `length` said;
//   void Progressed(std::uint64_t done)  bytes read so far.
// After false the engine may still count a piece of `buffers`: end the comparison
// before the buffers. Always inlined, so that a failure report from the program's
// reader names the program's own stage as the caller.
template <class Reader>
[[gnu::always_inline]] inline bool FeedPlan(const ReadPlan& plan, PairCounting& comparison,
                                            ReadBuffers& buffers, Reader& reader) {
  // While the inputs have held the same bytes from the start, this loop counts
  // nothing: equal histograms give the statistical score 100 whatever they hold,
  // and equal bytes add nothing to the difference sum. Meanwhile file 1's equal
  // start is counted on the side as far as it gets; at the first difference the
  // rest of it is read again and counted before the bytes that follow, which gives
  // the sums of one plain sweep.
  bool equalSoFar = plan.readAgain;
  CountAhead ahead(plan.file1, plan.start1, buffers.ahead, plan.aheadReads);
  std::uint64_t progressed = 0;  // bytes read, those read again included
  TwoSets sets(buffers.sets, kReadRequest);
  for (std::uint64_t done = 0; done != plan.length;) {
    const auto length =
        static_cast<std::int32_t>(std::min<std::uint64_t>(plan.length - done, kReadRequest));
    unsigned char* const bytes1 = sets.Filling(0);
    unsigned char* const bytes2 = sets.Filling(1);
    if (!reader.Read(Input::First, plan.file1, kAtPosition, bytes1, length) ||
        !reader.Read(Input::Second, plan.file2, kAtPosition, bytes2, length)) {
      return false;
    }
    if (equalSoFar && std::memcmp(bytes1, bytes2, static_cast<std::size_t>(length)) != 0) {
      equalSoFar = false;
      const std::uint64_t from = ahead.Stop(comparison);
      // Nothing has been fed yet: the other set is free, its two buffers take
      // turns with the engine.
      reader.Extend(done - from);
      int turn = 0;
      for (std::uint64_t again = from; again < done;) {
        const auto request =
            static_cast<std::int32_t>(std::min<std::uint64_t>(done - again, kReadRequest));
        unsigned char* const spare = sets.Other(turn);
        if (!reader.Read(Input::First, plan.file1, plan.start1 + again, spare, request)) {
          return false;
        }
        comparison.Feed(spare, spare, static_cast<std::size_t>(request));
        turn = 1 - turn;
        again += static_cast<std::uint64_t>(request);
        progressed += static_cast<std::uint64_t>(request);
        reader.Progressed(progressed);
      }
    }
    // The engine may still count these while the other set is read.
    if (!equalSoFar) comparison.Feed(bytes1, bytes2, static_cast<std::size_t>(length));
    done += static_cast<std::uint64_t>(length);
    // Past the last piece no difference can come: inputs of one piece start no thread.
    if (equalSoFar && done != plan.length) ahead.Verified(done);
    progressed += static_cast<std::uint64_t>(length);
    reader.Progressed(progressed);
    sets.Turn();
  }
  return true;
}

}  // namespace korvella
