#include "run/console.h"

#include "console/progress_line.h"
#include "system/streams.h"

namespace korvella::scan {
namespace {

using common::Stream;

void WriteError(std::string_view text) {
  std::string ignored;  // nowhere left to tell of it
  common::WriteAll(Stream::kError, text, ignored);
}

std::size_t ErrorColumns() { return common::TerminalColumns(Stream::kError); }

}  // namespace

// Rows that come gather this long at most before they are written, to a pipe or a
// file: a write a row cost as much as comparing a small pair.
constexpr std::chrono::milliseconds kGathered(250);

Console::Console(bool streamRows, bool progress)
    : streamRows_(streamRows),
      rowsToTerminal_(streamRows && common::IsTerminal(Stream::kOut)),
      progress_(progress),
      line_(WriteError, ErrorColumns) {}

void Console::Rows(std::string_view text) {
  rows_ += text;
  if (streamRows_) {
    if (!rowsToTerminal_ && rows_.size() < kHeld && !GatheredLongEnough()) return;
  } else if (rows_.size() < kHeld || !released_) {
    // Held rows go out in pieces once the scan is over: never all of them at once.
    return;
  }
  WriteRows();
}

void Console::WriteRows() {
  if (rows_.empty()) return;
  EraseProgress();
  if (outError_.empty()) common::WriteAll(Stream::kOut, rows_, outError_);
  rows_.clear();
  written_ = std::chrono::steady_clock::now();
}

bool Console::GatheredLongEnough() const {
  return std::chrono::steady_clock::now() - written_ >= kGathered;
}

void Console::WriteStreamedRows() {
  if (streamRows_) WriteRows();
}

void Console::Message(std::string_view text) {
  // After the rows that came before it.
  WriteStreamedRows();
  EraseProgress();
  WriteError("korvella-scan: " + std::string(text) + '\n');
}

bool Console::DrawNow(bool now, std::uint64_t& elapsedMs) {
  if (!progress_) return false;
  const auto time = std::chrono::steady_clock::now();
  if (!now && time - drawn_ < std::chrono::milliseconds(250)) return false;
  drawn_ = time;
  elapsedMs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(time - start_).count());
  return true;
}

void Console::Progress(std::size_t done, std::size_t files, std::uint64_t bytes,
                       std::uint64_t allBytes, bool now) {
  if (streamRows_ && GatheredLongEnough()) WriteRows();
  std::uint64_t ms = 0;
  if (!DrawNow(now, ms)) return;
  const std::string count = std::to_string(done) + " of " + std::to_string(files) + " files";
  const std::string counted = count + ", " + common::FormatBytes(bytes);
  // The rate from half a second on, when it says something.
  const std::string full =
      ms > 500 ? counted + common::FormatRateAndTimeLeft(bytes, allBytes, ms) : counted;
  // Shorter forms for a narrow terminal: without the rate, without the bytes.
  line_.ShowFitted({full, counted, count});
}

void Console::PairProgress(std::uint64_t done, std::uint64_t pairs, bool now) {
  if (streamRows_ && GatheredLongEnough()) WriteRows();
  std::uint64_t ms = 0;
  if (!DrawNow(now, ms)) return;
  const std::string count = std::to_string(done) + " of " + std::to_string(pairs) + " pairs";
  // The time left from half a second on, when it says something.
  std::string full = count;
  if (ms > 500 && done > 0 && done < pairs) {
    const double left = static_cast<double>(ms) * static_cast<double>(pairs - done) /
                        static_cast<double>(done) / 1000.0;
    full += ", " + common::FormatDuration(static_cast<std::uint64_t>(left)) + " left";
  }
  line_.ShowFitted({full, count});
}

void Console::EraseProgress() { line_.Erase(); }

void Console::ReleaseRows() { released_ = true; }

bool Console::Flush() {
  EraseProgress();
  WriteRows();
  if (outError_.empty()) return true;
  Message("cannot write the rows: " + outError_);
  return false;
}

}  // namespace korvella::scan
