#include "files/plan.h"

#include <algorithm>

namespace korvella {

PairPlan PlanComparison(platform::FileHandle file1, platform::FileHandle file2) {
  PairPlan plan;
  const auto failed = [&plan](Input input, platform::SystemError error) {
    plan.step = PairPlan::Step::kMeasureFailed;
    plan.input = input;
    plan.error = error;
    return plan;
  };
  platform::SystemError error;
  plan.size1 = platform::QueryRemainingLength(file1, error);
  if (error) return failed(Input::First, error);
  plan.size2 = platform::QueryRemainingLength(file2, error);
  if (error) return failed(Input::Second, error);
  if (plan.size1 == 0 || plan.size2 == 0) {
    plan.step = PairPlan::Step::kEmpty;
    plan.input = plan.size1 == 0 ? Input::First : Input::Second;
    return plan;
  }
  plan.read = {.file1 = file1, .file2 = file2, .length = std::min(plan.size1, plan.size2)};
  // File 1 is read again only where it can be (a regular file) and is likely still
  // in the page cache when it is: both inputs' compared bytes fit in a quarter of
  // the memory. Larger files would be read twice from the disk. Its compared bytes
  // start at its position, which a caller (or standard input's) may have moved.
  if (platform::IsRegularFile(file1) && plan.read.length <= platform::PhysicalMemory() / 8) {
    const std::uint64_t end = platform::QueryFileSize(file1, error);
    plan.read.readAgain = !error && end >= plan.size1;
    if (plan.read.readAgain) plan.read.start1 = end - plan.size1;
  }
  return plan;
}

}  // namespace korvella
