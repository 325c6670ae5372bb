// The comparison run: reads the compared length of both inputs side by side and
// feeds the engine, reading ahead while the engine counts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/scores.h"
#include "extended/extended.h"
#include "input/inputs.h"

namespace korvella {

// Bytes asked of each file in one request, and fed to the engine as one piece.
// Measured on 1 GiB pairs: smaller pieces cost more in the engine's per-piece work
// (taking the pair tables apart) than they save in cache misses; larger ones
// gain nothing and need more memory.
inline constexpr std::size_t kReadRequest = 1024 * 1024;

// What a comparison found. AverageScore is derived where it is needed.
struct ComparisonResult {
  std::uint64_t ComparedLength = 0;
  Extended Tolerance;
  Extended PreciseScore;
  Extended StatisticalScore;
};

// Needs both inputs open at their first byte, neither empty. Ends the run with
// "Error reading file " and the name of the file that delivered less than asked
// (file 1 is read first), or through the failure report when a read fails.
ComparisonResult RunComparison(const InputPair& inputs);

// For tests: both histograms and the difference sum behind the last result.
const PassTotals& LastComparisonTotals();

}  // namespace korvella
