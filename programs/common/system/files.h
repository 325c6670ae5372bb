// Files the programs open and write themselves, by names as the programs hold
// them (system/wide.h): of any length, and on Windows any name the system holds.
// Errors come back as values, with the system's words. One implementation per
// system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvella::common {

// A file open for reading, as the library's comparisons of open files take it: a
// descriptor, or a HANDLE, as an integer.
using OpenFile = std::intptr_t;
inline constexpr OpenFile kNotOpen = -1;

// Opens `path` for reading; a FIFO without a writer is opened without waiting
// for one. kNotOpen with the system's words in `error` when it cannot be.
OpenFile OpenForReading(const std::string& path, std::string& error);
void Close(OpenFile file);

// Writes `bytes` as the whole of file `path`, made or emptied first; false with
// the system's words in `error`.
bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace korvella::common
