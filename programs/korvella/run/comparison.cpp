#include "run/comparison.h"

#include <cstdint>

#include "console/progress.h"
#include "engine/engine.h"
#include "engine/scores.h"
#include "files/feed_plan.h"
#include "process/failure.h"
#include "system/process.h"

namespace korvella {
namespace {

ReadBuffers buffers;
// The pair tables are scattered into at random: large pages spare TLB misses.
alignas(platform::kLargePageAlignment) PairCounting comparison;
Progress progress;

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

// The program's reader: every read that returns has delivered all it was asked.
struct ProgramReader {
  const InputPair& inputs;
  [[gnu::always_inline]] bool Read(Input input, platform::FileHandle file, std::uint64_t offset,
                                   unsigned char* buffer, std::int32_t length) {
    ReadChecked(inputs, file, input == Input::First ? inputs.Names.Name1 : inputs.Names.Name2,
                offset, buffer, length);
    return true;
  }
  void Extend(std::uint64_t more) { progress.Extend(more); }
  void Progressed(std::uint64_t done) { progress.Update(done); }
};

}  // namespace

__attribute__((noinline)) ComparisonResult RunComparison(const InputPair& inputs) {
  const std::uint64_t length = inputs.Plan.length;
  const Extended tolerance = kTolerance;
  platform::AdviseLargePages(&comparison, sizeof comparison);
  comparison.Begin(tolerance);
  progress.Begin(length);
  ProgramReader reader{inputs};
  FeedPlan(inputs.Plan, comparison, buffers, reader);
  progress.Erase();
  return ResultOf(length, tolerance, comparison.Finish(length));
}

const PassTotals& LastComparisonTotals() { return comparison.Totals(); }

}  // namespace korvella
