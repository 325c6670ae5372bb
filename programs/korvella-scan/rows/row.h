// A row of korvella-scan: one comparison made (or refused), one with an empty file
// (nothing to compare, and nothing wrong), or a file that only one of two trees
// holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korvella.h"

namespace korvella::scan {

struct Row {
  enum class Side : std::uint8_t { kBoth, kFirstOnly, kSecondOnly };
  // The file compared with the reference, or the path under both roots: the
  // walk's own name, held for the whole scan.
  std::string_view name;
  std::string_view name2;  // every pair of a set: the second file, after `name`
  Side side = Side::kBoth;
  int code = 0;  // the library's, when it could not compare
  int details = 0;
  std::string notOpened;        // the system's words, when a file could not be opened
  std::string_view failedFile;  // the file a code or `notOpened` concerns (the walk's)
  korvella_scores scores{};
  std::uint64_t larger = 0;  // bytes of the larger file, measured after comparing
  bool Compared() const { return side == Side::kBoth && code == 0 && notOpened.empty(); }
  // Which file of the pair holds nothing (1 or 2), or 0.
  int EmptyFile() const {
    if (side != Side::kBoth || code != KORVELLA_ERROR_EMPTY ||
        (details & KORVELLA_FILE_EMPTY) == 0) {
      return 0;
    }
    return (details & KORVELLA_IN_FILE1) != 0 ? 1 : 2;
  }
};

}  // namespace korvella::scan
