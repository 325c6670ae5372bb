// How korvella-scan writes its rows: an aligned table for people, TSV and CSV with
// a header line, JSON one object a line. Every name comes back byte for byte
// from every format (see EscapedName and JsonString).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "rows/row.h"

namespace korvella::scan {

enum class Format { kTable, kTsv, kCsv, kJson };

// The name with a backslash before each backslash, \t \n \r for those, and \xHH
// for each byte of the other control characters (C0, DEL, C1, the line and
// paragraph separators) and every byte that is not part of valid UTF-8:
// printable, one line, and taken back by undoing each escape.
std::string EscapedName(std::string_view name);
// A JSON string of the name: UTF-8 as it is, control characters and separators
// as \uXXXX, a byte that is not part of valid UTF-8 as the lone surrogate
// U+DC00 + byte (Python's os.fsdecode reads names so, and os.fsencode gives the
// bytes back).
std::string JsonString(std::string_view name);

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
