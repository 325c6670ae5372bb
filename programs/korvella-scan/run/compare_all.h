// korvella-scan's comparisons, several at once, each through the library's file
// comparison.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rows/row.h"
#include "system/system.h"

namespace korvella::scan {

// One comparison to make: the names are the walk's own, held for the whole scan
// (a scan holds one task for every file found).
struct Task {
  const std::string* file1;  // as they are opened
  const std::string* file2;
  std::string_view name;    // the row's
  std::uint64_t bytes = 0;  // of the file found, for the progress line
};

// A task's first file, kept open while the tasks a thread takes in turn share it
// (the reference), and read again from its start.
class KeptFile {
 public:
  KeptFile() = default;
  ~KeptFile();
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;
  // `name` open at its start, or scan_system::kNotOpen with the system's words.
  scan_system::OpenFile Open(const std::string& name, std::string& error);

 private:
  std::string name_;
  scan_system::OpenFile file_ = scan_system::kNotOpen;
};

// The comparison of one task, as a row: the scores, or what stopped it (the
// library's code, or the system's words on opening) and the file it concerns. The
// files are opened here, so that any name the system can open is compared.
// `watch` (or NULL) watches the comparison.
Row Compare(const Task& task, KeptFile& first, const korvella_watch* watch);

// How many comparisons run at once when the command line does not say.
unsigned DefaultJobs();
// How many threads `jobs` jobs take for `units` units of work: no more than there
// are units, and at least one.
std::size_t JobsFor(std::size_t units, unsigned jobs);

// Runs unit(i, job) for every i below `units`, JobsFor(units, jobs) threads taking
// them in turn (`job` tells which thread), until `stop` is raised: then no unit
// starts. `waiting` is called on the calling thread about 25 times a second
// meanwhile. All threads have ended on return; where no thread can be had, the
// calling thread does the work.
void RunJobs(std::size_t units, unsigned jobs, korvella_stop* stop,
             const std::function<void(std::size_t unit, std::size_t job)>& unit,
             const std::function<void()>& waiting);

// Pairs read so far in the comparisons under way, for the progress line.
class InFlight {
 public:
  explicit InFlight(std::size_t jobs) : slots_(jobs) {}
  // The library's progress function; its context is a slot's address.
  static int Told(void* slot, std::uint64_t done, std::uint64_t total);
  std::atomic<std::uint64_t>& Slot(std::size_t job) { return slots_[job]; }
  std::uint64_t Sum() const;

 private:
  std::vector<std::atomic<std::uint64_t>> slots_;
};

// Makes every task's comparison, `jobs` at a time, each on a thread of its own,
// until `stop` is raised: the comparisons under way then end within a moment, and
// no other starts. `done` gets each row with its task's index as it is made, one
// call at a time (a comparison stopped gives none); `waiting` is called on the
// calling thread about 25 times a second with the pairs read in the
// comparisons under way (for the progress line, and to raise the stop), under
// the same lock. All threads have ended on return.
void CompareAll(const std::vector<Task>& tasks, unsigned jobs, korvella_stop* stop,
                const std::function<void(std::size_t index, Row&& row)>& done,
                const std::function<void(std::uint64_t inFlight)>& waiting);

}  // namespace korvella::scan
