#include "process/command_line.h"

#include <algorithm>

#include "system/process.h"

namespace korvella {

std::string_view Arguments::Argument(int n) const {
  if (n < 1 || n > ArgumentCount()) return {};
  const std::string& text = tokens_[static_cast<std::size_t>(n)];
  // Cut, as the program always has; the library refuses a longer name instead.
  return {text.data(), std::min(text.size(), system::kMaxNameLength)};
}

}  // namespace korvella
