// The progress line both programs draw on a terminal: its units and durations,
// and the line itself, redrawn in place and taken away before anything else is
// written there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace korvella::common {

// Bytes in the largest binary unit that keeps the number at or above 1, with one
// decimal cut (not rounded) in integers: "999 B", "4.3 GiB".
std::string FormatBytes(std::uint64_t bytes);

// Whole seconds as M:SS, or H:MM:SS from an hour on: "0:07", "1:02:03".
std::string FormatDuration(std::uint64_t seconds);

// The rate of `done` bytes in `elapsedMs`, and the time left for the rest of
// `total` while some is left: ", 512.0 MiB/s, 0:12 left". Empty before any
// time or any byte.
std::string FormatRateAndTimeLeft(std::uint64_t done, std::uint64_t total, std::uint64_t elapsedMs);

// One line of standard error, rewritten in place.
class ProgressLine {
 public:
  // Puts text on standard error, as the program writes there.
  using Write = void (*)(std::string_view text);
  // The terminal's width in columns, 0 when it cannot be told.
  using Columns = std::size_t (*)();
  explicit ProgressLine(Write write, Columns columns = nullptr)
      : write_(write), columns_(columns) {}
  // Draws `text` over the line shown, blanking what a longer one left.
  void Show(std::string_view text);
  // Draws the first of `forms` (the longest first) that fits the terminal's width
  // less its last column, where a line would wrap and \r no longer reach its
  // start; the last one cut to it when none does. The width is asked each time, so
  // that a terminal resized meanwhile is followed.
  void ShowFitted(std::initializer_list<std::string_view> forms);
  // Takes the line away, the cursor back at its start; nothing when none is shown.
  void Erase();
  bool Shown() const { return shown_ != 0; }

 private:
  Write write_;
  Columns columns_;
  std::size_t shown_ = 0;  // length of the line on the terminal
};

}  // namespace korvella::common
