// How korvella-scan writes its rows: an aligned table for people, TSV and CSV with
// a header line, JSON one object a line. Every name comes back byte for byte
// from every format (see EscapedName and JsonString).
#pragma once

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

// The line before the rows; none in JSON.
std::string HeaderLine(Format format);
// One row (compared, or a file of one tree only), with its newline.
std::string RowLine(Format format, const Row& row);

}  // namespace korvella::scan
