/*
 * Rows are gathered in `rows_` and written to standard output in blocks of at least `kHeld` bytes,
 * with the last block written by `Flush`. Messages and the progress line both go to standard error
 * through `line_`. `line_` is erased before each write to either stream, so the progress line
 * never runs into other text. The first failure to write standard output is kept in `outError_`,
 * and every later method reports from it.
 */
#include "run/map_output.h"

#include "system/streams.h"

namespace korvella::map {
namespace {

using common::Stream;

void WriteError(std::string_view text) {
  std::string ignored;  // nowhere left to tell of it
  common::WriteAll(Stream::kError, text, ignored);
}

std::size_t ErrorColumns() { return common::TerminalColumns(Stream::kError); }

}  // namespace

MapOutput::MapOutput(bool progress) : progress_(progress), line_(WriteError, ErrorColumns) {}

bool MapOutput::Rows(std::string_view text) {
  rows_ += text;
  // Below `kHeld` (65536 bytes) nothing is written yet, but the result still reports any earlier
  // failure.
  if (rows_.size() < kHeld) return outError_.empty();
  line_.Erase();
  // After a write has failed, later rows are dropped rather than retried, so `outError_` keeps the
  // first failure's words.
  if (outError_.empty()) common::WriteAll(Stream::kOut, rows_, outError_);
  rows_.clear();
  return outError_.empty();
}

void MapOutput::Message(std::string_view text) {
  line_.Erase();
  WriteError("korvella-map: " + std::string(text) + '\n');
}

void MapOutput::Progress(std::uint64_t done, std::uint64_t total) {
  if (!progress_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - drawn_ < std::chrono::milliseconds(250)) return;
  drawn_ = now;
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count());
  const std::string counted =
      "mapped " + common::FormatBytes(done) + " of " + common::FormatBytes(total);
  line_.ShowFitted({counted + common::FormatRateAndTimeLeft(done, total, ms), counted});
}

bool MapOutput::Flush() {
  line_.Erase();
  // Writes whatever is left, including an empty buffer, and the failure is told once here.
  if (outError_.empty()) common::WriteAll(Stream::kOut, rows_, outError_);
  rows_.clear();
  if (outError_.empty()) return true;
  Message("standard output: " + outError_);
  return false;
}

}  // namespace korvella::map
