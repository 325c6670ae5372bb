// The programs' standard output and error: whether one is a terminal, and writing
// to it. Errors come back as values, with the system's words. One implementation
// per system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvella::common {

enum class Stream { kOut, kError };

bool IsTerminal(Stream stream);
// The width of the terminal or console the stream is, in columns; 0 when it is
// none or cannot tell.
std::size_t TerminalColumns(Stream stream);
// Writes every byte as it is (no newline translation); false with the system's
// words in `error` when the stream refuses them.
bool WriteAll(Stream stream, std::string_view bytes, std::string& error);

}  // namespace korvella::common
