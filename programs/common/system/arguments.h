// How a program's arguments arrive, one way for both programs: argv as POSIX
// hands it over; on Windows the process's command line split by the programs'
// own rules, since the C runtime's argv reads a backslash before a quote as an
// escape (a path such as "C:\dir\" loses its end) and may expand wildcards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvella::common {

// How a program wants its arguments' text on Windows: in the ANSI code page, as
// the system's narrow functions take names, or in UTF-8, which holds every name
// (system/wide.h). POSIX systems hand over bytes, which both take as they are.
enum class ArgumentText { kCodePage, kUtf8 };

// The arguments, the program's own name (or what stands for it) first.
std::vector<std::string> ProgramArguments(int argc, const char* const* argv, ArgumentText text);

// Splits a command line into tokens, the program's own token first: bytes 1..32
// separate tokens outside quotes, a double quote toggles quoting, a doubled quote
// is dropped without toggling, and backslashes are ordinary bytes. A zero byte
// ends the line.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace korvella::common
