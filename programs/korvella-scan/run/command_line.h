// korvella-scan's command line:
//   korvella-scan [OPTION]... REFERENCE PATH...
//   korvella-scan [OPTION]... --pairs DIR1 DIR2
//   korvella-scan [OPTION]... --all PATH...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rows/format.h"
#include "rows/order.h"

namespace korvella::scan {

struct ScanOptions {
  enum class Action { kScan, kHelp, kVersion };
  Action action = Action::kScan;
  bool pairs = false;
  bool all = false;                               // every file found against every other
  bool groups = false;                            // with `all`: the groups, not the pairs
  bool groupedOnly = false;                       // with `groups`: no files alone
  std::uint64_t memory = std::uint64_t{1} << 30;  // with `all`: file bytes held at once
  std::optional<std::string> svg;                 // with `all`: the picture's file
  bool follow = false;
  bool skipEmpty = false;     // no rows for pairs with an empty file
  std::uint64_t minSize = 0;  // files under it are not compared
  SortKey sort = SortKey::kAverage;
  Keep keep;
  std::optional<Format> format;    // none given: a table on a terminal, TSV elsewhere
  unsigned jobs = 0;               // 0: as many as DefaultJobs gives
  std::string reference;           // or DIR1; none with `all`
  std::vector<std::string> paths;  // or DIR2 alone
};

// The options, or the words of what is wrong with them in `error`.
ScanOptions ParseCommandLine(const std::vector<std::string>& arguments, std::string& error);

// What --help prints.
extern const char kUsage[];

}  // namespace korvella::scan
