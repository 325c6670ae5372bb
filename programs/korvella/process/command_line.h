// The command line: the arguments as the program takes them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvella {

// The arguments as the program takes them, its own name first. A value, handed
// down from main.
class Arguments {
 public:
  explicit Arguments(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}
  // The number of tokens minus one (-1 when there is none).
  int ArgumentCount() const { return static_cast<int>(tokens_.size()) - 1; }
  // Argument n (from 1), cut to its first 255 bytes; empty outside 1..ArgumentCount.
  std::string_view Argument(int n) const;

 private:
  std::vector<std::string> tokens_;  // the program's own first
};

}  // namespace korvella
