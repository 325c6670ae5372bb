// Unsigned numbers in decimal, written once for the report's size and the failure
// report's code: in fixed storage, since the failure report allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvella {

class Decimal {
 public:
  explicit Decimal(std::uint64_t value) {
    do {
      digits_[digits_.size() - ++used_] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
  }
  // The digits, without sign, blanks or separators.
  std::string_view View() const { return {digits_.data() + digits_.size() - used_, used_}; }

 private:
  std::array<char, 20> digits_{};
  std::size_t used_ = 0;
};

// The count in decimal, as the report and the log line show it.
inline std::string FormatCount(std::uint64_t count) { return std::string(Decimal(count).View()); }

}  // namespace korvella
