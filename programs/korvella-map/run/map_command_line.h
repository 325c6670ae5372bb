// korvella-map's command line:
//   korvella-map [OPTION]... FILE1 FILE2
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvella.h"
#include "rows/map_format.h"

namespace korvella::map {

struct MapOptions {
  enum class Action { kMap, kHelp, kVersion };
  Action action = Action::kMap;
  std::uint64_t window = 0;  // 0: about 100 windows
  bool ranges = false;       // the ranges that differ, not the windows
  std::uint64_t join = 0;
  std::optional<std::uint64_t> maxRanges;
  std::uint64_t skip1 = 0;
  std::uint64_t skip2 = 0;
  std::uint64_t limit = KORVELLA_NO_LIMIT;
  std::optional<Format> format;    // none given: a table on a terminal, TSV elsewhere
  std::optional<std::string> svg;  // the picture's file
  std::string file1;
  std::string file2;
};

// The options, or the words of what is wrong with them in `error`.
MapOptions ParseCommandLine(const std::vector<std::string>& arguments, std::string& error);

// What --help prints.
extern const char kUsage[];

}  // namespace korvella::map
