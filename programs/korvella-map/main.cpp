// korvella-map: where two files differ, through libkorvella's C interface alone:
// the scores of each window along the files, with korvella's digits, or the
// ranges of bytes that differ.
#include <string>
#include <vector>

#include "korvella.h"
#include "rows/map_format.h"
#include "run/map_command_line.h"
#include "system/arguments.h"
#include "system/streams.h"
#include "system/words.h"

namespace {

using namespace korvella::map;
namespace common = korvella::common;

constexpr int kMapped = 0;
constexpr int kNotMapped = 1;
constexpr int kWrongCommandLine = 2;

void Say(const std::string& text) {
  std::string ignored;
  common::WriteAll(common::Stream::kError, "korvella-map: " + text + '\n', ignored);
}

// The rows as they come, written in blocks; a write refused stops the map.
struct Rows {
  Format format = Format::kTsv;
  std::uint64_t maxRanges = KORVELLA_NO_LIMIT;
  std::uint64_t ranges = 0;  // found, whether written or not
  std::string pending;
  std::string writeError;

  bool Add(const std::string& line) {
    pending += line;
    return pending.size() < 64 * 1024 || Flush();
  }
  bool Flush() {
    if (pending.empty() || !writeError.empty()) return writeError.empty();
    if (!common::WriteAll(common::Stream::kOut, pending, writeError)) return false;
    pending.clear();
    return true;
  }
};

int TakeWindow(void* context, const korvella_window* window) {
  auto& rows = *static_cast<Rows*>(context);
  return rows.Add(WindowLine(rows.format, *window)) ? 0 : 1;
}

int TakeRange(void* context, const korvella_range* range) {
  auto& rows = *static_cast<Rows*>(context);
  if (rows.ranges++ >= rows.maxRanges) return 0;
  return rows.Add(RangeLine(rows.format, *range)) ? 0 : 1;
}

// What went wrong with the files, as a message's words.
std::string FailureText(const MapOptions& options, int code, int details, int systemError) {
  std::string text;
  if ((details & KORVELLA_IN_FILE1) != 0) text = options.file1 + ": ";
  if ((details & KORVELLA_IN_FILE2) != 0) text = options.file2 + ": ";
  if (code == KORVELLA_ERROR_EMPTY && (details & KORVELLA_FILE_EMPTY) == 0) {
    return "no bytes to compare (a limit of 0)";
  }
  if (code == KORVELLA_ERROR_EMPTY) {
    return text + (options.skip1 == 0 && options.skip2 == 0 ? "the file is empty"
                                                            : "no bytes after the skip");
  }
  const std::string words =
      systemError != 0 ? common::WordsOfSystemError(static_cast<unsigned long>(systemError))
                       : korvella_strerror(code);
  return text + words + " (code " + std::to_string(code) + ")";
}

int Map(const MapOptions& options) {
  const Format format = options.format                             ? *options.format
                        : common::IsTerminal(common::Stream::kOut) ? Format::kTable
                                                                   : Format::kTsv;
  Rows rows;
  rows.format = format;
  if (options.maxRanges) rows.maxRanges = *options.maxRanges;
  korvella_map_options map{};
  map.skip1 = options.skip1;
  map.skip2 = options.skip2;
  map.limit = options.limit;
  map.window = options.window;
  map.join = options.join;
  map.context = &rows;
  if (options.ranges) {
    map.on_range = TakeRange;
  } else {
    map.on_window = TakeWindow;
  }
  rows.Add(options.ranges ? RangeHeaderLine(format) : WindowHeaderLine(format));
  int details = 0, systemError = 0;
  const int code = korvella_map_files(options.file1.c_str(), options.file2.c_str(), &map, nullptr,
                                      nullptr, &details, &systemError);
  if (code == 0 && rows.ranges > rows.maxRanges) {
    rows.Add(LeftOutLine(format, rows.ranges - rows.maxRanges));
  }
  rows.Flush();
  if (!rows.writeError.empty()) {
    Say("standard output: " + rows.writeError);
    return kNotMapped;
  }
  if ((details & KORVELLA_SIZES_DIFFER) != 0 && code != KORVELLA_ERROR_EMPTY) {
    Say("the files differ in size: only the bytes both hold were compared");
  }
  if (code != 0) {
    Say(FailureText(options, code, details, systemError));
    return kNotMapped;
  }
  return kMapped;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments =
      common::ProgramArguments(argc, argv, common::ArgumentText::kCodePage);
  std::string error;
  const MapOptions options = ParseCommandLine(
      std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()),
      error);
  if (!error.empty()) {
    Say(error);
    Say("try 'korvella-map --help'");
    return kWrongCommandLine;
  }
  std::string ignored;
  switch (options.action) {
    case MapOptions::Action::kHelp:
      common::WriteAll(common::Stream::kOut, kUsage, ignored);
      return 0;
    case MapOptions::Action::kVersion:
      common::WriteAll(common::Stream::kOut,
                       std::string("korvella-map ") + korvella_version() + '\n', ignored);
      return 0;
    case MapOptions::Action::kMap: break;
  }
  return Map(options);
}
