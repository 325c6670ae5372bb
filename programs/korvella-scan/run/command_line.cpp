/*
 * Turns korvella-scan's arguments into ScanOptions, with the words of what is wrong in `error`.
 * common::ReadOptions splits the arguments, hands each option it finds to the `take` lambda and
 * gathers the rest as operands. `take` checks and stores each value; the rest of ParseCommandLine
 * then checks how the options go together and shares out the operands by form. The options come
 * back even when `error` is set, so a caller looks at `error` before using them.
 */
#include "run/command_line.h"

#include "options/options.h"

namespace korvella::scan {

// The defaults named here match those set in ScanOptions (memory 1 << 30 bytes, sort average), so
// a change to one wants the other.
const char kUsage[] =
    "Usage: korvella-scan [OPTION]... REFERENCE PATH...\n"
    "  or:  korvella-scan [OPTION]... --pairs DIR1 DIR2\n"
    "  or:  korvella-scan [OPTION]... --all PATH...\n"
    "Compare REFERENCE with every file under each PATH, or the files of two trees\n"
    "by their path under each, or every file under the PATHs with every other, with\n"
    "the digits korvella prints; one row a comparison.\n"
    "\n"
    "  -p, --pairs            compare DIR1/X with DIR2/X for every X in either tree\n"
    "  -a, --all              compare every file found with every other, once a pair\n"
    "  -g, --groups           with --all and --min: instead of pairs, the files\n"
    "                         joined by pairs of at least the minimum, in groups\n"
    "      --grouped-only     with --groups: leave out the files in no group\n"
    "      --memory SIZE      with --all: hold at most SIZE bytes of files at once\n"
    "                         (K, M, G; default 1G)\n"
    "      --svg FILE         with --all: draw every pair's average as a heat map\n"
    "                         in FILE (SVG), alike files side by side\n"
    "  -L, --follow           follow symbolic links met under a PATH\n"
    "  -s, --sort KEY         average (the default), precise, statistical: best\n"
    "                         first; name; none: each row as soon as it is done\n"
    "  -n, --top N            keep the N best rows\n"
    "  -m, --min PERCENT      keep the rows scoring at least PERCENT\n"
    "  -S, --min-share PERCENT\n"
    "                         keep the rows that compared at least PERCENT of\n"
    "                         the larger file\n"
    "  -z, --min-size SIZE    compare only files of at least SIZE bytes (K, M,\n"
    "                         G: KiB, MiB, GiB; with --pairs, both files)\n"
    "  -E, --skip-empty       no rows for empty files (listed apart by default)\n"
    "  -f, --format FORMAT    table, tsv, csv or json (default: table on a\n"
    "                         terminal, tsv otherwise)\n"
    "  -j, --jobs N           compare N pairs at once (default: the processors)\n"
    "  -h, --help             print this help and end\n"
    "  -V, --version          print the version and end\n"
    "\n"
    "Exit status: 0 when every comparison was made, 1 when some could not be,\n"
    "2 for a wrong command line or a PATH that does not exist.\n";

namespace {

// A linear, exact, case-sensitive search of `names`; `value` is written only on a match, so
// Choose("Name", kSorts, sort) returns false and leaves the sort as it was.
template <class Value, std::size_t N>
bool Choose(const std::string& text, const std::pair<const char*, Value> (&names)[N],
            Value& value) {
  for (const auto& [name, named] : names) {
    if (text == name) {
      value = named;
      return true;
    }
  }
  return false;
}

// `take` casts option.form straight to Option, so kForms must stay in this order: moving an entry
// of kForms alone would make its flag set another option.
enum Option {
  kPairs,
  kAll,
  kGroups,
  kGroupedOnly,
  kSvg,
  kMemory,
  kFollow,
  kSkipEmpty,
  kHelp,
  kVersion,
  kSort,
  kFormat,
  kTop,
  kMin,
  kMinShare,
  kMinSize,
  kJobs
};
// In the order of Option.
constexpr common::OptionForm kForms[] = {
    {'p', "--pairs", false},      {'a', "--all", false},        {'g', "--groups", false},
    {0, "--grouped-only", false}, {0, "--svg", true},           {0, "--memory", true},
    {'L', "--follow", false},     {'E', "--skip-empty", false}, {'h', "--help", false},
    {'V', "--version", false},    {'s', "--sort", true},        {'f', "--format", true},
    {'n', "--top", true},         {'m', "--min", true},         {'S', "--min-share", true},
    {'z', "--min-size", true},    {'j', "--jobs", true}};

}  // namespace

ScanOptions ParseCommandLine(const std::vector<std::string>& arguments, std::string& error) {
  static constexpr std::pair<const char*, SortKey> kSorts[] = {
      {"average", SortKey::kAverage},
      {"precise", SortKey::kPrecise},
      {"statistical", SortKey::kStatistical},
      {"name", SortKey::kName},
      {"none", SortKey::kNone}};
  static constexpr std::pair<const char*, Format> kFormats[] = {{"table", Format::kTable},
                                                                {"tsv", Format::kTsv},
                                                                {"csv", Format::kCsv},
                                                                {"json", Format::kJson}};
  ScanOptions options;
  std::vector<std::string> operands;
  // Called for each option found; a later option of the same kind overwrites the earlier value, so
  // --sort name --sort none gives kNone.
  const auto take = [&](const common::OptionFound& option) {
    const std::string& value = option.value;
    switch (static_cast<Option>(option.form)) {
      case kPairs: options.pairs = true; break;
      case kAll: options.all = true; break;
      case kGroups: options.groups = true; break;
      case kGroupedOnly: options.groupedOnly = true; break;
      case kSvg:
        if (common::FileNameGiven(option, error)) options.svg = value;
        break;
      case kMemory:
        // Zero is refused as well as unreadable text, while --min-size below accepts 0.
        if (!common::ParseBytes(value, options.memory) || options.memory == 0) {
          error = "'" + value + "' is not a size in bytes (with K, M or G: KiB, MiB, GiB)";
        }
        break;
      case kFollow: options.follow = true; break;
      case kSkipEmpty: options.skipEmpty = true; break;
      case kHelp: options.action = ScanOptions::Action::kHelp; break;
      case kVersion:
        // --help wins whatever the order: -h then -V keeps kHelp here, and -V then -h overwrites
        // kVersion in the case above.
        if (options.action != ScanOptions::Action::kHelp) {
          options.action = ScanOptions::Action::kVersion;
        }
        break;
      case kSort:
        if (!Choose(value, kSorts, options.sort)) {
          error = "unknown sort key '" + value + "' (average, precise, statistical, name, none)";
        }
        break;
      case kFormat: {
        // Choose needs a plain Format to write into, and options.format is an optional; it is set
        // only on a match, leaving it empty otherwise.
        Format format{};
        if (Choose(value, kFormats, format)) {
          options.format = format;
        } else {
          error = "unknown format '" + value + "' (table, tsv, csv, json)";
        }
        break;
      }
      case kTop: {
        std::uint64_t top = 0;
        if (common::ParseCount(value, top)) {
          options.keep.top = top;
        } else {
          error = "'" + value + "' is not a number of rows";
        }
        break;
      }
      // One check serves both options, split on option.form; the text is kept as given once
      // IsDecimal accepts it, such as "99.5", not turned into a number.
      case kMin:
      case kMinShare:
        if (!IsDecimal(value)) {
          error = "'" + value + "' is not a percentage such as 99.5";
        } else if (option.form == kMin) {
          options.keep.min = value;
        } else {
          options.keep.minShare = value;
        }
        break;
      case kMinSize:
        if (!common::ParseBytes(value, options.minSize)) {
          error = "'" + value + "' is not a size in bytes (with K, M or G: KiB, MiB, GiB)";
        }
        break;
      case kJobs: {
        std::uint64_t jobs = 0;
        // Only 1 to 1024 pass, so the cast to unsigned cannot narrow; the 0 that ScanOptions reads
        // as the default cannot be given here.
        if (common::ParseCount(value, jobs) && jobs >= 1 && jobs <= 1024) {
          options.jobs = static_cast<unsigned>(jobs);
        } else {
          error = "'" + value + "' is not a number of jobs from 1 to 1024";
        }
        break;
      }
    }
  };
  if (!common::ReadOptions(arguments, kForms, take, operands, error)) return options;
  // Help and version return before any operand check, so korvella-scan --help needs no PATH.
  if (options.action != ScanOptions::Action::kScan) return options;
  // The checks of options together run before the operand counts, so with several faults the one
  // reported is the first in this list.
  if (options.groups && !options.all) {
    error = "--groups needs --all";
    return options;
  }
  if (options.groups && !options.keep.min) {
    error = "--groups needs --min, the score that joins two files";
    return options;
  }
  if (options.svg && !options.all) {
    error = "--svg needs --all";
    return options;
  }
  if (options.groupedOnly && !options.groups) {
    error = "--grouped-only needs --groups";
    return options;
  }
  // With --all every operand is a PATH and `reference` stays empty.
  if (options.all) {
    if (options.pairs) {
      error = "--all and --pairs are two forms: one of them";
      return options;
    }
    if (operands.empty()) {
      error = "a PATH is needed";
      return options;
    }
    options.paths = operands;
    return options;
  }
  // For example, --pairs A B gives reference A and paths {B}; R B C without a form gives reference
  // R and paths {B, C}; a lone operand gets "a PATH is needed".
  if (options.pairs) {
    if (operands.size() != 2) {
      error = "--pairs takes two directories";
      return options;
    }
  } else if (operands.size() < 2) {
    error = operands.empty() ? "a REFERENCE and a PATH are needed" : "a PATH is needed";
    return options;
  }
  options.reference = operands[0];
  options.paths.assign(operands.begin() + 1, operands.end());
  return options;
}

}  // namespace korvella::scan
