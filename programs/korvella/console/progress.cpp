/*
 * The comparison's progress line: Begin asks whether standard error is a terminal, notes the start
 * and puts the first draw a second later; Update then draws through FormatProgress at most every
 * 250 ms.
 */
#include "console/progress.h"

#include "console/progress_line.h"
#include "system/process.h"

namespace korvella {
namespace {

// 128 bits, so that done * 100 cannot overflow for a done near 2^64.
__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t kFirstDrawMs = 1000;
constexpr std::uint64_t kRedrawMs = 250;

void WriteError(std::string_view text) {
  system::WriteBestEffort(system::StandardError(), text.data(), text.size());
}

}  // namespace

std::string FormatProgress(std::uint64_t done, std::uint64_t total, std::uint64_t elapsedMs) {
  // A total of 0 shows 100%; otherwise the share is cut down: 3 of 7 gives 300 / 7 = 42.
  const auto percent =
      total == 0 ? 100 : static_cast<std::uint64_t>(static_cast<Wide>(done) * 100 / total);
  return std::to_string(percent) + "% " + common::FormatBytes(done) + " of " +
         common::FormatBytes(total) + common::FormatRateAndTimeLeft(done, total, elapsedMs);
}

Progress::Progress() : line_(WriteError) {}

void Progress::Begin() {
  active_ = system::IsTerminal(system::StandardError());
  start_ = system::MonotonicMilliseconds();
  // A comparison that ends within its first second never shows the line.
  nextDraw_ = start_ + kFirstDrawMs;
  line_.Erase();
}

void Progress::Update(std::uint64_t done, std::uint64_t total) {
  if (!active_) return;
  const std::uint64_t now = system::MonotonicMilliseconds();
  if (now < nextDraw_) return;
  // The next draw is counted from this one's time, not from the planned time.
  nextDraw_ = now + kRedrawMs;
  line_.Show(FormatProgress(done, total, now - start_));
}

void Progress::Erase() { line_.Erase(); }

}  // namespace korvella
