// korvella-scan's comparisons, several at once, each through the library's file
// comparison.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/scan/system.h"
#include "rows/row.h"

namespace korvella::scan {

struct Task {
  std::string file1;  // as the library opens them
  std::string file2;
  std::string name;         // the row's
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
Row Compare(const Task& task, KeptFile& first);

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
