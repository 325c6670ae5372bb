/*
 * Holds the help text and turns the arguments after the program's name into MapOptions.
 * ReadOptions matches the arguments against kForms, hands each option it finds to the take lambda,
 * which fills one field or sets error, and collects the operands. The checks after it run only for
 * a map, and main treats a nonempty error as a wrong command line.
 */
#include "run/map_command_line.h"

#include "options/options.h"

namespace korvella::map {

const char kUsage[] =
    "Usage: korvella-map [OPTION]... FILE1 FILE2\n"
    "Show where two files differ: the scores of each window of their leading\n"
    "bytes, with the digits korvella prints for the same bytes, or the ranges of\n"
    "bytes that differ.\n"
    "\n"
    "  -w, --window SIZE      bytes a window (K, M, G: KiB, MiB, GiB; default: a\n"
    "                         hundredth of the bytes compared, rounded up)\n"
    "  -r, --ranges           the ranges that differ instead of the windows: each\n"
    "                         as offset, length and the bytes in it that differ\n"
    "      --join N           with --ranges: one range for differing bytes with at\n"
    "                         most N equal bytes between them (default 0)\n"
    "      --max N            with --ranges: at most N rows, the number of those\n"
    "                         left out on the last line\n"
    "  -i, --ignore-initial SKIP\n"
    "  -i, --ignore-initial SKIP1:SKIP2\n"
    "                         pass over the first SKIP bytes of both files, or\n"
    "                         SKIP1 of FILE1 and SKIP2 of FILE2 (K, M, G)\n"
    "  -n, --bytes LIMIT      compare at most LIMIT bytes (K, M, G)\n"
    "      --svg FILE         draw the scores along the files and the ranges that\n"
    "                         differ in FILE (SVG)\n"
    "  -f, --format FORMAT    table, tsv, csv or json (default: table on a\n"
    "                         terminal, tsv otherwise)\n"
    "  -h, --help             print this help and end\n"
    "  -V, --version          print the version and end\n"
    "\n"
    "Offsets count from the first byte compared, after the skips.\n"
    "Exit status: 0 when the files were mapped, 1 when they could not be, 2 for\n"
    "a wrong command line.\n";

namespace {

// option.form is cast straight to this enum, so a new option goes into Option and kForms at the
// same place.
enum Option { kWindow, kRanges, kJoin, kMax, kSkip, kLimit, kSvg, kFormat, kHelp, kVersion };
// In the order of Option.
constexpr common::OptionForm kForms[] = {
    {'w', "--window", true},  {'r', "--ranges", false},        {0, "--join", true},
    {0, "--max", true},       {'i', "--ignore-initial", true}, {'n', "--bytes", true},
    {0, "--svg", true},       {'f', "--format", true},         {'h', "--help", false},
    {'V', "--version", false}};

// Starts with the closing quote: each use prepends a quote and the value that failed.
const char kNotBytes[] = "' is not a size in bytes (with K, M or G: KiB, MiB, GiB)";

}  // namespace

MapOptions ParseCommandLine(const std::vector<std::string>& arguments, std::string& error) {
  MapOptions options;
  std::vector<std::string> operands;
  const auto take = [&](const common::OptionFound& option) {
    const std::string& value = option.value;
    switch (static_cast<Option>(option.form)) {
      case kWindow:
        // Zero is refused here as well as anything ParseBytes rejects.
        if (!common::ParseBytes(value, options.window) || options.window == 0) {
          error = "'" + value + "' is not a window size: bytes, at least 1 (with K, M or G)";
        }
        break;
      case kRanges: options.ranges = true; break;
      case kJoin:
        if (!common::ParseCount(value, options.join)) {
          error = "'" + value + "' is not a number of bytes";
        }
        break;
      case kMax: {
        std::uint64_t rows = 0;
        if (common::ParseCount(value, rows)) {
          options.maxRanges = rows;
        } else {
          error = "'" + value + "' is not a number of rows";
        }
        break;
      }
      case kSkip: {
        // Example: 1K:2K gives skip1 from 1K and skip2 from 2K, while 1K with no colon gives both
        // the same. Only the first colon splits, and the first part is checked first, so its error
        // is the one reported.
        const std::size_t colon = value.find(':');
        const std::string first = value.substr(0, colon);
        const std::string second = colon == std::string::npos ? first : value.substr(colon + 1);
        if (!common::ParseBytes(first, options.skip1)) {
          error = "'" + first + kNotBytes;
        } else if (!common::ParseBytes(second, options.skip2)) {
          error = "'" + second + kNotBytes;
        }
        break;
      }
      case kLimit:
        if (!common::ParseBytes(value, options.limit)) error = "'" + value + kNotBytes;
        break;
      case kSvg:
        // svg is set only when FileNameGiven returns true.
        if (common::FileNameGiven(option, error)) options.svg = value;
        break;
      case kFormat:
        // Only these four lowercase names match, compared exactly.
        if (value == "table") {
          options.format = Format::kTable;
        } else if (value == "tsv") {
          options.format = Format::kTsv;
        } else if (value == "csv") {
          options.format = Format::kCsv;
        } else if (value == "json") {
          options.format = Format::kJson;
        } else {
          error = "unknown format '" + value + "' (table, tsv, csv, json)";
        }
        break;
      case kHelp: options.action = MapOptions::Action::kHelp; break;
      // Help wins over version in either order, because kHelp overwrites any action while kVersion
      // leaves kHelp in place.
      case kVersion:
        if (options.action != MapOptions::Action::kHelp) {
          options.action = MapOptions::Action::kVersion;
        }
        break;
    }
  };
  // A false from ReadOptions returns the options at once, with no checks of the operands.
  if (!common::ReadOptions(arguments, kForms, take, operands, error)) return options;
  // Help and version return before the operand checks, so they need no FILEs and pass --join or
  // --max without --ranges.
  if (options.action != MapOptions::Action::kMap) return options;
  // --join is checked by value, so --join 0 without --ranges passes as the default. --max is held
  // in an optional, so it is caught even when it is 0.
  if (!options.ranges && (options.join != 0 || options.maxRanges)) {
    error = "--join and --max need --ranges";
    return options;
  }
  // Exactly two operands are needed, and the message says which way the count is off.
  if (operands.size() != 2) {
    error = operands.size() < 2 ? "two FILEs are needed" : "only two FILEs are mapped";
    return options;
  }
  options.file1 = operands[0];
  options.file2 = operands[1];
  return options;
}

}  // namespace korvella::map
