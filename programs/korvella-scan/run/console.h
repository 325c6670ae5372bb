// korvella-scan's output: rows to standard output, messages and the progress
// line to standard error. The progress line is shown only on a terminal, taken
// away before anything else is written there, and erased at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/progress_line.h"

namespace korvella::scan {

class Console {
 public:
  // `streamRows`: each row is written as it comes (to a pipe or a file, gathered
  // and written within a quarter second); otherwise they are held until Flush.
  // `progress`: a progress line on standard error.
  Console(bool streamRows, bool progress);
  void Rows(std::string_view text);
  // A line on standard error: "korvella-scan: " and `text`.
  void Message(std::string_view text);
  // Files done of `files`, and their bytes; redrawn at most every quarter second
  // (unless `now`).
  void Progress(std::size_t done, std::size_t files, std::uint64_t bytes, std::uint64_t allBytes,
                bool now = false);
  // Pairs done of `pairs`, with the time left; redrawn at most every quarter second
  // (unless `now`).
  void PairProgress(std::uint64_t done, std::uint64_t pairs, bool now = false);
  // From now on rows held are written out as they add up (the scan is over).
  void ReleaseRows();
  // Writes the rows held and erases the progress line; false when standard output
  // refused them (the message is given).
  bool Flush();
  // Takes the progress line away, if shown.
  void EraseProgress();
  // Whether standard output has refused rows written as they come.
  bool RowsRefused() const { return !outError_.empty(); }
  // Writes the rows that came and are gathered, when they are written as they come.
  void WriteStreamedRows();

 private:
  // Whether the progress line is to be drawn now (at most every quarter second,
  // unless `now`), with the time since the start.
  bool DrawNow(bool now, std::uint64_t& elapsedMs);
  // Writes the rows gathered, and when.
  void WriteRows();
  // Whether the rows gathered have waited as long as they may since the last write.
  bool GatheredLongEnough() const;
  static constexpr std::size_t kHeld = 64 << 10;  // rows written at once when released
  bool streamRows_;
  bool rowsToTerminal_;  // each row written at once
  bool progress_;
  bool released_ = false;
  std::string rows_;
  std::string outError_;  // the first failure to write standard output
  common::ProgressLine line_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_{};
  std::chrono::steady_clock::time_point written_ = start_;
};

}  // namespace korvella::scan
