/*
 * Files are found by a depth-first walk. `Entry` gets a path's status and dispatches on its kind.
 * `Directory` lists and sorts the names, then calls `Entry` for each. A relative path is built
 * next to each full path, and only its length is stored, since it is the tail of the full path.
 * `PairTrees` sorts both trees' files by that tail and merges the two sorted lists.
 */
#include "find/find.h"

#include <algorithm>

namespace korvella::scan {
namespace {

// An empty directory gives the bare name, and a trailing '/' is not doubled: "/" and "a" give
// "/a", not "//a".
std::string Joined(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + '/' + name;
}

struct Walker {
  bool follow;
  Found& found;
  // The directories on the way down from the root, to meet a loop of links.
  std::vector<scan_system::FileId> way;

  void Directory(const std::string& path, const std::string& relative,
                 const scan_system::FileId& id) {
    // `way` holds only the ancestors of this directory. The same directory reached through links
    // on two separate branches is walked twice; only a descent back into an ancestor is refused.
    if (std::find(way.begin(), way.end(), id) != way.end()) {
      found.problems.push_back({path, "a loop of links leads back to this directory"});
      return;
    }
    std::vector<std::string> names;
    std::string error;
    if (!scan_system::ListDirectory(path, names, error)) {
      found.problems.push_back({path, error});
      return;
    }
    std::sort(names.begin(), names.end());
    // Pushed after a successful listing and popped after the children, so `way` matches the
    // current descent exactly.
    way.push_back(id);
    for (const std::string& name : names) {
      Entry(Joined(path, name), relative.empty() ? name : relative + '/' + name, false);
    }
    way.pop_back();
  }

  void Entry(const std::string& path, const std::string& relative, bool root) {
    // The root is always followed. Below it, without `follow`, a link gets the kind `kLink` and is
    // dropped by the switch.
    scan_system::FileStatus status = scan_system::StatusOf(path, root || follow);
    if (!status.found && follow && !root) {
      // A link that leads nowhere, or round in a loop: the library says which.
      status = scan_system::StatusOf(path, false);
      if (!status.found) {
        found.problems.push_back({path, status.error});
        return;
      }
      // Found only without following: the dangling link is kept as a non-regular file rather than
      // reported as a problem.
      status.kind = scan_system::Kind::kOther;
    }
    if (!status.found) {
      found.problems.push_back({path, status.error});
      return;
    }
    switch (status.kind) {
      case scan_system::Kind::kDirectory: Directory(path, relative, status.id); return;
      case scan_system::Kind::kLink: return;
      case scan_system::Kind::kRegular:
      case scan_system::Kind::kOther:
        // With root "a" and relative "b/c", the path is "a/b/c", and length 3 picks out "b/c". A
        // root file has length 0.
        found.files.push_back({path, static_cast<std::uint32_t>(relative.size()),
                               status.kind == scan_system::Kind::kRegular, status.size, status.id});
        return;
    }
  }
};

}  // namespace

void FindFiles(const std::string& root, bool follow, Found& found) {
  Walker walker{follow, found, {}};
  walker.Entry(root, "", true);
}

std::vector<PairedFile> PairTrees(const Found& first, const Found& second) {
  const auto byRelative = [](const Found& tree) {
    std::vector<const FoundFile*> files;
    for (const FoundFile& file : tree.files) files.push_back(&file);
    // Pointers are sorted, not copies, so the pairs stay valid only while both `Found` values
    // live.
    std::sort(files.begin(), files.end(),
              [](const FoundFile* a, const FoundFile* b) { return a->Relative() < b->Relative(); });
    return files;
  };
  const std::vector<const FoundFile*> ones = byRelative(first);
  const std::vector<const FoundFile*> twos = byRelative(second);
  std::vector<PairedFile> pairs;
  std::size_t i = 0, j = 0;
  while (i < ones.size() || j < twos.size()) {
    // With firsts {a, c} and seconds {b, c}, the merge gives a (first only), b (second only), then
    // c (both).
    if (j == twos.size() || (i < ones.size() && ones[i]->Relative() < twos[j]->Relative())) {
      pairs.push_back({ones[i]->Relative(), ones[i], nullptr});
      ++i;
    } else if (i == ones.size() || twos[j]->Relative() < ones[i]->Relative()) {
      pairs.push_back({twos[j]->Relative(), nullptr, twos[j]});
      ++j;
    } else {
      pairs.push_back({ones[i]->Relative(), ones[i], twos[j]});
      ++i;
      ++j;
    }
  }
  return pairs;
}

}  // namespace korvella::scan
