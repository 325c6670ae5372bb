/*
 * Splits one command-line string into argument tokens by quote and separator rules of its own, in
 * which a backslash is never an escape.
 */
#include "system/arguments.h"

namespace korvella::common {
namespace {

// Bytes 1 to 32 are every ASCII control byte and the space; a zero byte never reaches this test,
// because the line is cut at the first one.
bool IsSeparator(unsigned char byte) { return byte >= 1 && byte <= 32; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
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
        // A doubled quote adds nothing and leaves quoting as it was, so "" alone yields an empty
        // token; a quote that is never closed runs to the end of the line.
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

}  // namespace korvella::common
