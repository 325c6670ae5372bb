// korvella-scan's comparisons, several at once, each through the library's file
// comparison.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rows/row.h"

namespace korvella::scan {

struct Task {
  std::string file1;  // as the library opens them
  std::string file2;
  std::string name;         // the row's
  std::uint64_t bytes = 0;  // of the file found, for the progress line
};

// The comparison of one task, as a row: the scores, or the library's code and the
// file it concerns.
Row Compare(const Task& task);

// How many comparisons run at once when the command line does not say.
unsigned DefaultJobs();

// Makes every task's comparison, `jobs` at a time, each on a thread of its own.
// `done` gets each row with its task's index as it is made, one call at a time;
// `waiting` is called on the calling thread about every quarter second (for the
// progress line), under the same lock. All threads have ended on return.
void CompareAll(const std::vector<Task>& tasks, unsigned jobs,
                const std::function<void(std::size_t index, Row&& row)>& done,
                const std::function<void()>& waiting);

}  // namespace korvella::scan
