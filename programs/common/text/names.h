// Names as the programs show them: escaped for a line of text, or as a JSON
// string, so that every name comes back byte for byte from either (a file's name
// is bytes, not always UTF-8).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvella::common {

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

// A name as EscapedName gives it, with the two characters that XML does not
// allow though UTF-8 holds them (U+FFFE, U+FFFF) escaped the same way.
std::string XmlPrintable(std::string_view name);
// Text for XML (SVG): XML's own escapes.
std::string XmlText(std::string_view text);
// At most `limit` characters of a label (UTF-8 kept whole), its end kept, where
// a file's own name is: an ellipsis in place of the rest.
std::string Shortened(const std::string& text, std::size_t limit);

}  // namespace korvella::common
