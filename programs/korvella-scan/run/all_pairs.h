// korvella-scan's every file against every other. The files are read into memory
// and each pair counted there: every file read once when the set fits the memory
// budget; otherwise in blocks of half the budget, two held at once, so that a file
// is read at most once for each block (a file over half the budget alone is compared from
// storage, pair by pair).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "korvella.h"
#include "rows/row.h"

namespace korvella::scan {

// A file of the set: the walk's own name, held for the whole scan.
struct SetFile {
  const std::string* path;
  std::uint64_t size = 0;  // as found
  bool regular = true;     // a FIFO or device has no size to hold: compared from storage
};

// How the set is read: `blocks` of files (indexes into the set) held in memory,
// and the files compared from storage (over half the budget, or not regular files,
// which the library refuses as it does in the other forms).
struct SetPlan {
  std::vector<std::vector<std::size_t>> blocks;
  std::vector<std::size_t> fromStorage;
  // How many times a file held in a block is read at most: the number of blocks.
  std::size_t ReadsAtMost() const { return blocks.size(); }
};
SetPlan PlanSet(const std::vector<SetFile>& files, std::uint64_t budget);

// The number of pairs of `count` files.
std::uint64_t PairsOf(std::uint64_t count);

// What comparing every pair of a set tells as it goes, one call at a time.
struct SetCalls {
  // A pair's row: file `first` of the set against `second` (first < second).
  std::function<void(std::size_t first, std::size_t second, Row&& row)> pair;
  // A file that could not be read, with the system's words: it is in no pair.
  std::function<void(std::size_t file, const std::string& words)> refused;
  // On the calling thread, about 25 times a second: the pairs done so far.
  std::function<void(std::uint64_t pairsDone)> waiting;
  // When given, the shortcut: a pair of two files held in memory is counted only
  // when this may keep the row its bound gives (korvella_bound_histograms: the
  // statistical score exact, the others their highest, the share exact), and
  // otherwise passed over with no call of `pair`. Called from any job, at the
  // same time.
  std::function<bool(const Row& bound)> mayKeep;
  // With the shortcut: how many more pairs were passed over, one call at a time.
  std::function<void(std::uint64_t count)> passedOver;
};

// Compares every pair of `files` (each once), `jobs` at a time, until `stop` is
// raised: the comparisons under way then end within a moment, and no other
// starts. All threads have ended on return; `reads` counts the files read whole
// into memory, for the tests of how often a file is read.
void CompareEveryPair(const std::vector<SetFile>& files, std::uint64_t budget, unsigned jobs,
                      korvella_stop* stop, const SetCalls& calls, std::uint64_t* reads = nullptr);

// Files joined by the pairs given, transitively (single linkage).
class Groups {
 public:
  explicit Groups(std::size_t files);
  void Join(std::size_t a, std::size_t b);
  // Each group of two files or more (indexes in order), the largest first, then by
  // `before` on their first files; and the files in none, in order.
  struct Result {
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> alone;
  };
  Result Gather(const std::function<bool(std::size_t, std::size_t)>& before);

 private:
  std::size_t Root(std::size_t file);
  std::vector<std::size_t> parent_;
};

}  // namespace korvella::scan
