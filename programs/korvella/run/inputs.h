// The two files being compared: names, open files and sizes; opening with its
// messages, the block read, closing, and the exit taken on a short read.
#pragma once

#include <cstdint>
#include <string_view>

#include "files/plan.h"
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

// Both inputs, open at the byte where the comparison starts, and how they are read.
struct InputPair {
  InputNames Names;
  platform::FileHandle File1 = platform::kNoFile;
  platform::FileHandle File2 = platform::kNoFile;
  ReadPlan Plan;
};

// Accepts exactly two different names (cut to 255 bytes) or ends through ShowUsage.
InputNames CheckArguments();

// Opens and measures both inputs, refuses empty ones and warns about differing
// sizes. Returns only with both files open.
InputPair OpenInputs(const InputNames& names);

// Reads up to `count` bytes at the file's position; a short count means the end of
// the file came first. A failure is left pending for CheckIo.
std::int32_t ReadBlock(platform::FileHandle file, unsigned char* buffer, std::int32_t count);

// Closes both inputs; standard input stays open.
void CloseInputs(const InputPair& pair);

// "Error reading file " and the name, both inputs closed, status 1.
[[noreturn]] void ReportReadError(const InputPair& pair, const Name& name);

}  // namespace korvella
