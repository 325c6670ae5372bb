// Measuring two open inputs and planning their comparison, decided here once for
// the program and the library: the sizes from each input's position on, an empty
// input, sizes that differ, and whether file 1 is read again where the inputs
// start alike.
#pragma once

#include <cstdint>

#include "files/feed_plan.h"
#include "platform/platform.h"

namespace korvella {

struct PairPlan {
  enum class Step {
    kReady,          // `read` is the plan
    kMeasureFailed,  // `error` is the failure, `input` the input measured
    kEmpty,          // `input` holds nothing (the first, when both are empty)
  };
  Step step = Step::kReady;
  Input input = Input::First;
  platform::SystemError error;
  std::uint64_t size1 = 0;
  std::uint64_t size2 = 0;
  ReadPlan read;  // the compared length is the shorter size
  bool SizesDiffer() const { return size1 != size2; }
};

// Measures file 1, then file 2 (not when file 1 fails), and plans the reading.
PairPlan PlanComparison(platform::FileHandle file1, platform::FileHandle file2);

}  // namespace korvella
