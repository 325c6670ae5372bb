// A row of korvella-scan: one comparison made (or refused), or a file that only
// one of two trees holds.
#pragma once

#include <cstdint>
#include <string>

#include "korvella.h"

namespace korvella::scan {

struct Row {
  enum class Side : std::uint8_t { kBoth, kFirstOnly, kSecondOnly };
  std::string name;  // the file compared with the reference, or the path under both roots
  Side side = Side::kBoth;
  int code = 0;  // the library's, when it could not compare
  int details = 0;
  std::string notOpened;   // the system's words, when a file could not be opened
  std::string failedFile;  // the file a code or `notOpened` concerns
  korvella_scores scores{};
  bool Compared() const { return side == Side::kBoth && code == 0 && notOpened.empty(); }
};

}  // namespace korvella::scan
