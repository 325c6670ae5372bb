/*
 * Formats byte counts, durations and transfer rates, and keeps one line of standard error redrawn
 * in place through `write_`. `shown_` holds the length last drawn. Show pads with blanks to cover
 * a longer earlier line, ShowFitted chooses a form by the terminal's width and then calls Show,
 * and Erase blanks the line and resets `shown_` to 0.
 */
#include "console/progress_line.h"

#include <algorithm>

namespace korvella::common {
namespace {

__extension__ typedef unsigned __int128 Wide;

std::string Decimal(std::uint64_t value) { return std::to_string(value); }

}  // namespace

std::string FormatBytes(std::uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  Wide size = 1;
  while (unit + 1 < std::size(kUnits) && bytes >= size * 1024) {
    size *= 1024;
    ++unit;
  }
  if (unit == 0) return Decimal(bytes) + " B";
  // The product is computed in 128 bits so that bytes × 10 cannot overflow. For example, 1536
  // bytes gives tenths = 15360 / 1024 = 15, shown as "1.5 KiB".
  const auto tenths = static_cast<std::uint64_t>(static_cast<Wide>(bytes) * 10 / size);
  return Decimal(tenths / 10) + "." + Decimal(tenths % 10) + " " + kUnits[unit];
}

std::string FormatDuration(std::uint64_t seconds) {
  const auto twoDigits = [](std::uint64_t v) { return (v < 10 ? "0" : "") + Decimal(v); };
  if (seconds >= 3600) {
    return Decimal(seconds / 3600) + ":" + twoDigits(seconds / 60 % 60) + ":" +
           twoDigits(seconds % 60);
  }
  return Decimal(seconds / 60) + ":" + twoDigits(seconds % 60);
}

std::string FormatRateAndTimeLeft(std::uint64_t done, std::uint64_t total,
                                  std::uint64_t elapsedMs) {
  if (elapsedMs == 0 || done == 0) return "";
  // For example, 1048576 bytes in 2000 ms gives 524288 per second, shown as "512.0 KiB/s".
  const auto perSecond = static_cast<std::uint64_t>(static_cast<Wide>(done) * 1000 / elapsedMs);
  std::string text = ", " + FormatBytes(perSecond) + "/s";
  if (done < total) {
    // The seconds left are the remaining bytes times the elapsed time per byte done, truncated.
    // For example, 2000 bytes left, 1000 done in 2000 ms gives 4 seconds.
    const auto left =
        static_cast<std::uint64_t>(static_cast<Wide>(total - done) * elapsedMs / done / 1000);
    text += ", " + FormatDuration(left) + " left";
  }
  return text;
}

void ProgressLine::Show(std::string_view text) {
  std::string line = "\r" + std::string(text);
  if (text.size() < shown_) line.append(shown_ - text.size(), ' ');
  shown_ = text.size();
  write_(line);
}

void ProgressLine::ShowFitted(std::initializer_list<std::string_view> forms) {
  const std::size_t columns = columns_ != nullptr ? columns_() : 0;
  if (forms.size() == 0) return;
  std::string_view chosen = *(forms.end() - 1);
  // When the width is unknown, the first and longest form is drawn uncut.
  if (columns == 0) {
    chosen = *forms.begin();
  } else {
    for (const std::string_view form : forms) {
      if (form.size() < columns) {
        chosen = form;
        break;
      }
    }
    // The forms are ASCII: a byte is a column.
    chosen = chosen.substr(0, columns - 1);
  }
  // What a wider terminal showed may now wrap; blanking it would wrap too.
  if (columns != 0 && shown_ >= columns) shown_ = columns - 1;
  Show(chosen);
}

void ProgressLine::Erase() {
  if (shown_ == 0) return;
  // A terminal narrowed since the line was drawn: blanks that would wrap leave an
  // empty line behind.
  if (const std::size_t columns = columns_ != nullptr ? columns_() : 0; columns != 0) {
    shown_ = std::min(shown_, columns - 1);
  }
  // The closing \r puts the cursor back at the start for whatever is written next.
  const std::string blank = "\r" + std::string(shown_, ' ') + "\r";
  shown_ = 0;
  write_(blank);
}

}  // namespace korvella::common
