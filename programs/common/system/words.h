// The system's words for one of its error codes, for a message: UTF-8, without the
// sentence's end. One implementation per system.
#pragma once

#include <string>

namespace korvella::common {

// `code` is an errno value on POSIX systems, a GetLastError() value on Windows.
std::string WordsOfSystemError(unsigned long code);

}  // namespace korvella::common
