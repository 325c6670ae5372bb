#include "process/command_line.h"

#include <algorithm>

namespace korvella {
namespace {

bool IsSeparator(unsigned char byte) { return byte >= 1 && byte <= 32; }

}  // namespace

Arguments::Arguments(const platform::ProcessArguments& arguments) {
  if (arguments.commandLine != nullptr) {
    tokens_ = SplitCommandLine(arguments.commandLine);
    return;
  }
  tokens_.assign(arguments.argv, arguments.argv + std::max(arguments.argc, 0));
}

std::string_view Arguments::Argument(int n) const {
  if (n < 1 || n > ArgumentCount()) return {};
  const std::string& text = tokens_[static_cast<std::size_t>(n)];
  // Cut, as the program always has; the library refuses a longer name instead.
  return {text.data(), std::min(text.size(), platform::kMaxNameLength)};
}

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  // A zero byte ends the command line wherever it stands.
  commandLine = commandLine.substr(0, commandLine.find('\0'));
  std::vector<std::string> tokens;
  std::size_t at = 0;
  for (;;) {
    while (at < commandLine.size() && IsSeparator(static_cast<unsigned char>(commandLine[at]))) {
      ++at;
    }
    if (at == commandLine.size()) return tokens;
    std::string token;
    bool quoting = false;
    while (at < commandLine.size()) {
      const auto byte = static_cast<unsigned char>(commandLine[at]);
      if (IsSeparator(byte) && !quoting) break;
      if (byte == '"') {
        if (at + 1 < commandLine.size() && commandLine[at + 1] == '"') {
          at += 2;
          continue;
        }
        quoting = !quoting;
      } else {
        token.push_back(static_cast<char>(byte));
      }
      ++at;
    }
    tokens.push_back(std::move(token));
  }
}

}  // namespace korvella
