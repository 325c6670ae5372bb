// The command line: the arguments as the program takes them, and the splitting of
// a single command-line string into tokens for systems that hand over only that.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "system/process.h"

namespace korvella {

// The arguments as the program takes them: the process's own, or the tokens of
// the one command-line string a system hands over. A value, handed down from main.
class Arguments {
 public:
  explicit Arguments(const platform::ProcessArguments& arguments);
  // The number of tokens minus one (-1 when there is none).
  int ArgumentCount() const { return static_cast<int>(tokens_.size()) - 1; }
  // Argument n (from 1), cut to its first 255 bytes; empty outside 1..ArgumentCount.
  std::string_view Argument(int n) const;

 private:
  std::vector<std::string> tokens_;  // the program's own first
};

// Splits a command line into tokens, the program's own token first: bytes 1..32
// separate tokens outside quotes, a double quote toggles quoting, a doubled quote
// is dropped without toggling, and backslashes are ordinary bytes.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace korvella
