// How korvella-scan writes its rows: an aligned table for people, TSV and CSV with
// a header line, JSON one object a line. Every name comes back byte for byte
// from every format (see text/names.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "rows/row.h"
#include "text/names.h"

namespace korvella::scan {

enum class Format { kTable, kTsv, kCsv, kJson };

using common::EscapedName;
using common::JsonString;

// The line before the rows; none in JSON. `twoNames`: the rows of a set's pairs,
// whose names are two columns (name1, name2).
std::string HeaderLine(Format format, bool twoNames = false);
// One row (compared, or a file of one tree only), with its newline: a pair of a
// set (a `name2`) with both names.
std::string RowLine(Format format, const Row& row);

// The groups of a set: the line before them (none in JSON), and one line a file
// with its group's number, or none (0) for a file in no group.
std::string GroupHeaderLine(Format format);
std::string GroupLine(Format format, std::size_t group, std::string_view name);

}  // namespace korvella::scan
