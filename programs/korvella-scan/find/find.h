// The files korvella-scan compares: every file under the paths it is given, and
// the files of two trees paired by their path under each root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "system/system.h"

namespace korvella::scan {

struct FoundFile {
  std::string path;                  // as it is opened: the root, then the path under it
  std::uint32_t relativeLength = 0;  // of the path's end that lies under the root
  bool regular = true;               // not a FIFO, socket or device
  std::uint64_t size = 0;
  scan_system::FileId id;
  // The path under the root, '/' between directories; "" for a root file. Kept
  // once, as the end of the path: a scan holds one of these for every file found.
  std::string_view Relative() const {
    return std::string_view(path).substr(path.size() - relativeLength);
  }
};

// A directory that could not be read, or a loop of links: what was not walked.
struct FindProblem {
  std::string path;
  std::string words;
};

struct Found {
  std::vector<FoundFile> files;
  std::vector<FindProblem> problems;
};

// Adds every file under `root` to `found`, in byte order of the names in each
// directory; the root itself when it is not a directory. Links met under the root
// are followed when `follow` (a directory met again on its own way down is a
// problem, not walked again), otherwise left out; the root is always followed, as
// the user named it. Whatever is neither a directory nor a link left out is a
// file, for the library to compare or refuse (a FIFO has no length to tell).
void FindFiles(const std::string& root, bool follow, Found& found);

// The files of two trees side by side, by their path under each root, in byte
// order of those paths: both, or only one of them.
struct PairedFile {
  std::string_view relative;          // in the files found
  const FoundFile* first = nullptr;   // null: only in the second tree
  const FoundFile* second = nullptr;  // null: only in the first tree
};
std::vector<PairedFile> PairTrees(const Found& first, const Found& second);

}  // namespace korvella::scan
