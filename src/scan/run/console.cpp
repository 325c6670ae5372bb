/*
 * Keeps korvella-scan's rows on standard output and its progress line on standard error from
 * garbling each other: each row or message write first erases the progress line, whose drawn
 * length shownLength_ tracks. Rows either stream out as they arrive or wait in rows_ until Flush.
 * The first write failure is kept in outError_, and later row writes are skipped. Flush then
 * reports that failure as a message and returns false.
 */
#include "run/console.h"

#include <cstdio>

#include "platform/scan/system.h"

namespace korvella::scan {
namespace {

using scan_system::Stream;

std::string Bytes(double bytes) {
  const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  // The value is rounded to one decimal: 1536 gives "1.5 KiB", while plain bytes show whole, as
  // "1000 B".
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

std::string Duration(double seconds) {
  // The value is rounded to the nearest second: 59.6 s becomes 60, shown as "1:00".
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

void WriteError(std::string_view text) {
  std::string ignored;  // nowhere left to tell of it
  scan_system::WriteAll(Stream::kError, text, ignored);
}

}  // namespace

Console::Console(bool streamRows, bool progress) : streamRows_(streamRows), progress_(progress) {}

void Console::Rows(std::string_view text) {
  rows_ += text;
  if (!streamRows_) return;
  EraseProgress();
  // rows_ is cleared even when the write is skipped or fails, so rows after a failure are dropped.
  if (outError_.empty()) scan_system::WriteAll(Stream::kOut, rows_, outError_);
  rows_.clear();
}

void Console::Message(std::string_view text) {
  EraseProgress();
  WriteError("korvella-scan: " + std::string(text) + '\n');
}

void Console::Progress(std::size_t done, std::size_t files, std::uint64_t bytes,
                       std::uint64_t allBytes, bool now) {
  if (!progress_) return;
  const auto time = std::chrono::steady_clock::now();
  // Passing now forces a draw past the quarter-second limit.
  if (!now && time - drawn_ < std::chrono::milliseconds(250)) return;
  drawn_ = time;
  const double seconds = std::chrono::duration<double>(time - start_).count();
  std::string line = std::to_string(done) + " of " + std::to_string(files) + " files, " +
                     Bytes(static_cast<double>(bytes));
  // The rate and time left wait for half a second of elapsed time and some bytes read; this also
  // avoids dividing by zero.
  if (seconds > 0.5 && bytes > 0) {
    const double rate = static_cast<double>(bytes) / seconds;
    line += ", " + Bytes(rate) + "/s, " + Duration(static_cast<double>(allBytes - bytes) / rate) +
            " left";
  }
  std::string text = "\r" + line;
  if (line.size() < shownLength_) text += std::string(shownLength_ - line.size(), ' ');
  shownLength_ = line.size();
  WriteError(text);
}

void Console::EraseProgress() {
  if (shownLength_ == 0) return;
  WriteError("\r" + std::string(shownLength_, ' ') + "\r");
  shownLength_ = 0;
}

bool Console::Flush() {
  EraseProgress();
  if (outError_.empty()) scan_system::WriteAll(Stream::kOut, rows_, outError_);
  rows_.clear();
  if (outError_.empty()) return true;
  Message("cannot write the rows: " + outError_);
  return false;
}

}  // namespace korvella::scan
