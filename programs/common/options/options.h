// Reading a program's options the way both programs do: short ones grouped (-rw4K),
// a long one's value after '=' or as the next argument, "--" ending the options,
// and sizes in bytes with K, M or G.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace korvella::common {

// One option a program takes: its short and long name, and whether a value follows.
struct OptionForm {
  char shortName;        // 0: none
  const char* longName;  // "--window"
  bool takesValue;
};

// An option met, by its place in the forms, with its value and its name as the
// user wrote it (for messages).
struct OptionFound {
  std::size_t form = 0;
  std::string value;
  std::string shown;
};

// Reads `arguments` (the program's name left out) in order: each option is given
// to `take` as it is met, each operand added to `operands`. False with the words
// of what is wrong in `error` at the first fault: an unknown option, a value
// missing or given to an option that takes none, or what `take` put in `error`.
bool ReadOptions(const std::vector<std::string>& arguments, std::span<const OptionForm> forms,
                 const std::function<void(const OptionFound&)>& take,
                 std::vector<std::string>& operands, std::string& error);

// Whether an option's value names a file (is not empty); false with the words
// in `error` when it does not.
bool FileNameGiven(const OptionFound& option, std::string& error);

// A whole number, digits alone; false on anything else or beyond 64 bits.
bool ParseCount(const std::string& text, std::uint64_t& value);

// Bytes, with a K, M or G suffix for KiB, MiB or GiB; false on anything else or
// beyond 64 bits.
bool ParseBytes(const std::string& text, std::uint64_t& value);

}  // namespace korvella::common
