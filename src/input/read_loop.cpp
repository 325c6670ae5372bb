#include "input/read_loop.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/engine.h"
#include "engine/scores.h"
#include "input/progress.h"
#include "platform/platform.h"
#include "process/failure.h"

namespace korvella {
namespace {

// Two sets of buffers: one is counted while the other is read.
alignas(64) unsigned char buffers[2][2][kReadRequest];
// The pair tables are scattered into at random: large pages spare TLB misses.
alignas(platform::kLargePageAlignment) Comparison comparison;
Progress progress;

// Where a read starts: at the file's position, or at an offset in it.
constexpr std::uint64_t kAtPosition = ~std::uint64_t{0};

// One request; a failed or short read ends the run, after the progress line is
// taken back.
__attribute__((noinline)) void ReadChecked(const InputPair& inputs, platform::FileHandle file,
                                           const Name& name, std::uint64_t offset,
                                           unsigned char* buffer, std::int32_t length) {
  const std::int32_t delivered = offset == kAtPosition
                                     ? ReadBlock(file, buffer, length)
                                     : platform::ReadFullyAt(file, offset, buffer, length);
  if (platform::IoErrorPending() || delivered != length) progress.Erase();
  CheckIo();
  if (delivered != length) ReportReadError(inputs, name);
}

// Feeds the engine the first `length` bytes of file 1, read again, as pairs of
// equal bytes: what the two inputs held up to there. The set of buffers given is
// one the engine does not have; its two buffers take turns. The progress line
// counts the bytes as more to read.
void CountEqualStart(const InputPair& inputs, std::uint64_t length,
                     unsigned char (&spare)[2][kReadRequest], std::uint64_t& progressed) {
  progress.Extend(length);
  int set = 0;
  for (std::uint64_t done = 0; done < length;) {
    const auto request =
        static_cast<std::int32_t>(std::min<std::uint64_t>(length - done, kReadRequest));
    ReadChecked(inputs, inputs.File1, inputs.Names.Name1, done, spare[set], request);
    comparison.Feed(spare[set], spare[set], static_cast<std::size_t>(request));
    set = 1 - set;
    done += static_cast<std::uint64_t>(request);
    progressed += static_cast<std::uint64_t>(request);
    progress.Update(progressed);
  }
}

}  // namespace

__attribute__((noinline)) ComparisonResult RunComparison(const InputPair& inputs) {
  ComparisonResult result;
  result.ComparedLength = ComparedLength(inputs);
  result.Tolerance = kTolerance;
  platform::AdviseLargePages(&comparison, sizeof comparison);
  comparison.Begin(result.Tolerance);
  progress.Begin(result.ComparedLength);
  // While the inputs have held the same bytes from the start, nothing is counted:
  // equal histograms give the statistical score 100 whatever they hold, and equal
  // bytes add nothing to the difference sum. At the first difference, file 1 is
  // read again up to there and counted before the rest, which gives the sums of
  // one plain sweep. Only where file 1 can be read again (a named regular file)
  // and is likely still in the page cache when it is: both inputs fit in a
  // quarter of the memory. Larger files would be read twice from the disk.
  bool equalSoFar = inputs.Names.Name1.length != 0 &&
                    result.ComparedLength <= platform::PhysicalMemory() / 8 &&
                    platform::IsRegularFile(inputs.File1);
  std::uint64_t progressed = 0;  // bytes read, those read again included
  int set = 0;
  for (std::uint64_t done = 0; done != result.ComparedLength;) {
    const auto length = static_cast<std::int32_t>(
        std::min<std::uint64_t>(result.ComparedLength - done, kReadRequest));
    unsigned char* const bytes1 = buffers[set][0];
    unsigned char* const bytes2 = buffers[set][1];
    ReadChecked(inputs, inputs.File1, inputs.Names.Name1, kAtPosition, bytes1, length);
    ReadChecked(inputs, inputs.File2, inputs.Names.Name2, kAtPosition, bytes2, length);
    if (equalSoFar && std::memcmp(bytes1, bytes2, static_cast<std::size_t>(length)) != 0) {
      equalSoFar = false;
      // Nothing has been fed yet: the other set is free.
      CountEqualStart(inputs, done, buffers[1 - set], progressed);
    }
    // The engine may still count these while the other set is read.
    if (!equalSoFar) comparison.Feed(bytes1, bytes2, static_cast<std::size_t>(length));
    done += static_cast<std::uint64_t>(length);
    progressed += static_cast<std::uint64_t>(length);
    progress.Update(progressed);
    set = 1 - set;
  }
  progress.Erase();
  const Scores scores = comparison.Finish(result.ComparedLength);
  result.PreciseScore = scores.Precise;
  result.StatisticalScore = scores.Statistical;
  return result;
}

const PassTotals& LastComparisonTotals() { return comparison.Totals(); }

}  // namespace korvella
