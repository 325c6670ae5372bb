/*
 * Reads a command line's options against a table of forms, and parses numeric values. ReadOptions
 * walks the arguments once. It hands each recognized option, with its value, to the caller's
 * callback and collects the operands. It stops at the first fault, leaving a message in the shared
 * `error` string, and the callback reports its own faults by writing into that same string.
 * FileNameGiven, ParseCount and ParseBytes are helpers a callback can apply to an option's value;
 * both parsers accept decimal digits through std::from_chars.
 */
#include "options/options.h"

#include <charconv>

namespace korvella::common {

bool ReadOptions(const std::vector<std::string>& arguments, std::span<const OptionForm> forms,
                 const std::function<void(const OptionFound&)>& take,
                 std::vector<std::string>& operands, std::string& error) {
  // Set by "--": every later argument is an operand, even one that starts with '-'.
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is an operand, like any argument that does not start with '-'.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // Each option of the argument: one long one, or a group of short ones whose
    // last may take the rest of the argument as its value.
    for (std::size_t at = 1; at < argument.size();) {
      // A "--name" or "--name=value" argument is one long option, consumed whole; anything else is
      // a group of short letters, read one at a time from `at`.
      const bool isLong = argument[1] == '-';
      const std::size_t equals = isLong ? argument.find('=') : std::string::npos;
      // The name as typed, for messages: "--window" from "--window=8", or "-w" for one letter of a
      // group.
      const std::string shown =
          isLong ? argument.substr(0, equals) : std::string("-") + argument[at];
      std::size_t found = forms.size();
      // There is no break, so when two forms match, the later one wins.
      for (std::size_t f = 0; f < forms.size(); ++f) {
        if (isLong ? shown == forms[f].longName : forms[f].shortName == argument[at]) found = f;
      }
      if (found == forms.size()) {
        error = "unknown option '" + shown + "'";
        return false;
      }
      OptionFound option{found, "", shown};
      // A long option consumes the whole argument; a short one moves on to the next letter.
      at = isLong ? argument.size() : at + 1;
      if (!forms[found].takesValue) {
        if (equals != std::string::npos) {
          error = "option '" + shown + "' takes no value";
          return false;
        }
      } else if (equals != std::string::npos) {
        option.value = argument.substr(equals + 1);
      } else if (!isLong && at < argument.size()) {
        option.value = argument.substr(at);
        at = argument.size();
      } else if (i + 1 < arguments.size()) {
        option.value = arguments[++i];
      } else {
        error = "option '" + shown + "' needs a value";
        return false;
      }
      // Faults from the callback come back through `error`, so `error` must be empty on entry, or
      // the first option ends the reading.
      take(option);
      if (!error.empty()) return false;
    }
  }
  return true;
}

// Returns whether `error` is still empty, so a message already there also gives false.
bool FileNameGiven(const OptionFound& option, std::string& error) {
  if (option.value.empty()) error = "option '" + option.shown + "' needs a file name";
  return error.empty();
}

// from_chars takes no sign, space or base prefix, and it reports values over 2^64 - 1 as out of
// range; the stop == end test rejects trailing text such as "12x".
bool ParseCount(const std::string& text, std::uint64_t& value) {
  const char* const end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  return !text.empty() && failure == std::errc() && stop == end;
}

// A trailing K, M or G, uppercase only, becomes a left shift of 10, 20 or 30 bits once the digits
// are parsed: "4K" gives 4 << 10 = 4096, while "K" alone and "4k" are refused.
bool ParseBytes(const std::string& text, std::uint64_t& value) {
  std::string digits = text;
  unsigned shift = 0;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'K': shift = 10; break;
      case 'M': shift = 20; break;
      case 'G': shift = 30; break;
      default: break;
    }
    if (shift != 0) digits.pop_back();
  }
  const char* const end = digits.data() + digits.size();
  const auto [stop, failure] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || failure != std::errc() || stop != end) return false;
  // The shift must not push bits out: with G, any value over ~0 >> 30 = 2^34 - 1 is refused.
  if (shift != 0 && value > (~std::uint64_t{0} >> shift)) return false;
  value <<= shift;
  return true;
}

}  // namespace korvella::common
