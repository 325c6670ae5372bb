// korvella-map's output: rows to standard output as they come, in blocks;
// messages and, on a terminal, the progress line to standard error, the line taken
// away before anything else is written there.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/progress_line.h"

namespace korvella::map {

class MapOutput {
 public:
  explicit MapOutput(bool progress);
  // False once standard output has refused rows.
  bool Rows(std::string_view text);
  // A line on standard error: "korvella-map: " and `text`.
  void Message(std::string_view text);
  // `done` bytes of each file mapped of `total`, redrawn at most every quarter
  // second.
  void Progress(std::uint64_t done, std::uint64_t total);
  // Writes the rows held and takes the progress line away; false when standard
  // output refused them (the message is given).
  bool Flush();

 private:
  static constexpr std::size_t kHeld = 64 << 10;
  bool progress_;
  std::string rows_;
  std::string outError_;  // the first failure to write standard output
  common::ProgressLine line_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_{};
};

}  // namespace korvella::map
