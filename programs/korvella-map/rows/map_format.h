// How korvella-map writes its rows: an aligned table for people, TSV and CSV with
// a header line, JSON one object a line. Numbers only: no field needs quoting.
#pragma once

#include <cstdint>
#include <string>

#include "korvella.h"

namespace korvella::map {

enum class Format { kTable, kTsv, kCsv, kJson };

// The line before the windows' rows, or the ranges'; none in JSON.
std::string WindowHeaderLine(Format format);
std::string RangeHeaderLine(Format format);
// One row, with its newline.
std::string WindowLine(Format format, const korvella_window& window);
std::string RangeLine(Format format, const korvella_range& range);
// The last line when `count` ranges were left out (at least 1).
std::string LeftOutLine(Format format, std::uint64_t count);

}  // namespace korvella::map
