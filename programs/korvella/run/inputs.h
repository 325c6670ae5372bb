// The two files being compared: names and open files; opening with its messages,
// closing, and the exit taken on a short read.
#pragma once

#include <cstdint>
#include <string_view>

#include "process/command_line.h"
#include "system/process.h"

namespace korvella {

struct Name {
  char bytes[255];
  std::uint8_t length = 0;
  std::string_view View() const { return {bytes, length}; }
};

// The name as messages and the log show it: each control character (0x00-0x1F,
// 0x7F) becomes '?', so that a name can neither split a log line nor send the
// terminal a command. Every other byte stays as typed.
Name Shown(const Name& name);

// The two names as checked: an empty name is standard input.
struct InputNames {
  Name Name1;
  Name Name2;
};

// Both inputs, open at the byte where the comparison starts.
struct InputPair {
  InputNames names;
  system::FileHandle File1 = system::kNoFile;
  system::FileHandle File2 = system::kNoFile;
};

// Accepts exactly two different names (cut to 255 bytes) or ends through ShowUsage.
InputNames CheckArguments(const Arguments& arguments);

// Opens both inputs (an empty name is standard input). Returns only with both
// files open; the library measures and reads them.
InputPair OpenInputs(const InputNames& names);

// A message line on the program's output: `text`, then `name` as shown.
void PrintLine(std::string_view text, const Name* name = nullptr);

// Closes both inputs; standard input stays open.
void CloseInputs(const InputPair& pair);

// "Error reading file " and the name, both inputs closed, status 1.
[[noreturn]] void ReportReadError(const InputPair& pair, const Name& name);

}  // namespace korvella
