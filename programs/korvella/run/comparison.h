// The comparison run: the shared read loop over both inputs, with the program's
// progress line and its ending of the run on a failed or short read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/scores.h"
#include "files/feed_plan.h"
#include "results/result.h"
#include "run/inputs.h"

namespace korvella {

// Needs both inputs open at their first byte, neither empty. Ends the run with
// "Error reading file " and the name of the file that delivered less than asked
// (file 1 is read first), or through the failure report when a read fails.
ComparisonResult RunComparison(const InputPair& inputs);

// For tests: both histograms and the difference sum behind the last result.
const PassTotals& LastComparisonTotals();

}  // namespace korvella
