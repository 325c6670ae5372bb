// korvella-map: where two files differ, through libkorvella's C interface alone:
// the scores of each window along the files, with korvella's digits, or the
// ranges of bytes that differ, and a picture of both.
#include <optional>
#include <string>
#include <vector>

#include "korvella.h"
#include "rows/map_format.h"
#include "rows/map_picture.h"
#include "run/map_command_line.h"
#include "run/map_output.h"
#include "system/arguments.h"
#include "system/files.h"
#include "system/interrupts.h"
#include "system/streams.h"
#include "system/words.h"
#include "text/names.h"

namespace {

using namespace korvella::map;
namespace common = korvella::common;

constexpr int kMapped = 0;
constexpr int kNotMapped = 1;
constexpr int kWrongCommandLine = 2;

// What the map's functions are given: where the rows go, and the picture.
struct Taking {
  Format format = Format::kTsv;
  bool windowRows = true;
  std::uint64_t maxRanges = KORVELLA_NO_LIMIT;
  std::uint64_t ranges = 0;  // found, whether written or not
  bool headed = false;       // the header line written
  MapOutput* output = nullptr;
  MapPicture* picture = nullptr;

  // A row, after the header line: none is written for a map that fails before
  // its first row. False when standard output refuses it.
  bool Row(const std::string& line) {
    if (!headed) {
      headed = true;
      output->Rows(windowRows ? WindowHeaderLine(format) : RangeHeaderLine(format));
    }
    return output->Rows(line);
  }
};

int TakeWindow(void* context, const korvella_window* window) {
  auto& taking = *static_cast<Taking*>(context);
  if (taking.picture != nullptr) taking.picture->AddWindow(*window);
  if (!taking.windowRows) return 0;
  return taking.Row(WindowLine(taking.format, *window)) ? 0 : 1;
}

int TakeRange(void* context, const korvella_range* range) {
  auto& taking = *static_cast<Taking*>(context);
  if (taking.picture != nullptr) taking.picture->AddRange(*range);
  if (taking.windowRows || taking.ranges++ >= taking.maxRanges) return 0;
  return taking.Row(RangeLine(taking.format, *range)) ? 0 : 1;
}

int TellProgress(void* context, std::uint64_t done, std::uint64_t total) {
  static_cast<MapOutput*>(context)->Progress(done, total);
  return 0;
}

// The stop an interrupt raises; made before the handler that reads it, never
// freed (on Windows the handler runs on a thread of its own, which nothing waits
// for).
korvella_stop* const interruptStop = korvella_stop_create();

// What went wrong with the files, as a message's words.
std::string FailureText(const MapOptions& options, int code, int details, int systemError) {
  std::string file;
  if ((details & KORVELLA_IN_FILE1) != 0) file = common::EscapedName(options.file1) + ": ";
  if ((details & KORVELLA_IN_FILE2) != 0) file = common::EscapedName(options.file2) + ": ";
  if (code == KORVELLA_ERROR_EMPTY && (details & KORVELLA_FILE_EMPTY) == 0) {
    return "no bytes to compare (a limit of 0)";
  }
  if (code == KORVELLA_ERROR_EMPTY) {
    return file + (options.skip1 == 0 && options.skip2 == 0 ? "the file is empty"
                                                            : "no bytes after the skip");
  }
  const std::string words =
      systemError != 0 ? common::WordsOfSystemError(static_cast<unsigned long>(systemError))
                       : korvella_strerror(code);
  return file + words + " (code " + std::to_string(code) + ")";
}

// Ends the run as an interrupt or a reader gone from the output would have ended
// it, the rows taken so far written.
void EndIfCutShort(MapOutput& output, bool outputRefused) {
  if (common::Interrupted()) {
    output.Flush();
    common::EndAsInterrupted();
  }
  if (outputRefused && common::OutputClosed()) common::EndAsOutputClosed();
}

int Map(const MapOptions& options) {
  const Format format = options.format                             ? *options.format
                        : common::IsTerminal(common::Stream::kOut) ? Format::kTable
                                                                   : Format::kTsv;
  MapOutput output(common::IsTerminal(common::Stream::kError));
  std::optional<MapPicture> picture;
  if (options.svg) picture.emplace();
  Taking taking;
  taking.format = format;
  taking.windowRows = !options.ranges;
  taking.output = &output;
  taking.picture = picture ? &*picture : nullptr;
  if (options.maxRanges) taking.maxRanges = *options.maxRanges;

  korvella_map_options map{};
  map.skip1 = options.skip1;
  map.skip2 = options.skip2;
  map.limit = options.limit;
  map.window = options.window;
  map.join = options.join;
  map.context = &taking;
  if (!options.ranges || picture) map.on_window = TakeWindow;
  if (options.ranges || picture) map.on_range = TakeRange;

  std::string error;
  const common::OpenFile file1 = common::OpenForReading(options.file1, error);
  if (file1 == common::kNotOpen) {
    output.Message(common::EscapedName(options.file1) + ": " + error);
    return kNotMapped;
  }
  const common::OpenFile file2 = common::OpenForReading(options.file2, error);
  if (file2 == common::kNotOpen) {
    common::Close(file1);
    output.Message(common::EscapedName(options.file2) + ": " + error);
    return kNotMapped;
  }
  common::StopOnInterrupt([] { korvella_stop_raise(interruptStop); });
  const korvella_watch watch{TellProgress, &output, interruptStop};
  korvella_scores whole{};
  int details = 0, systemError = 0;
  const int code = korvella_map_open_files(file1, file2, &map, &watch, picture ? &whole : nullptr,
                                           &details, &systemError);
  common::InterruptsEnd();
  common::Close(file1);
  common::Close(file2);
  const bool outputRefused = !output.Rows("");
  EndIfCutShort(output, outputRefused);
  if (code == 0) {
    taking.Row("");  // the header, for a map with no row (no range found)
    if (options.ranges && taking.ranges > taking.maxRanges) {
      output.Rows(LeftOutLine(format, taking.ranges - taking.maxRanges));
    }
  }
  if (!output.Flush()) {
    EndIfCutShort(output, true);
    return kNotMapped;
  }
  if ((details & KORVELLA_SIZES_DIFFER) != 0 && code != KORVELLA_ERROR_EMPTY) {
    output.Message("the files differ in size: bytes past the end of the shorter are not mapped");
  }
  if (code != 0) {
    output.Message(FailureText(options, code, details, systemError));
    return kNotMapped;
  }
  if (picture) {
    const MapPicture::Title title{options.file1, options.file2, options.skip1, options.skip2,
                                  &whole};
    if (!common::WriteWholeFile(*options.svg, picture->Svg(title), error)) {
      output.Message(common::EscapedName(*options.svg) + ": " + error);
      return kNotMapped;
    }
  }
  return kMapped;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments =
      common::ProgramArguments(argc, argv, common::ArgumentText::kUtf8);
  std::string error;
  const MapOptions options = ParseCommandLine(
      std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()),
      error);
  std::string ignored;
  if (!error.empty()) {
    common::WriteAll(common::Stream::kError,
                     "korvella-map: " + error +
                         "\nkorvella-map: try 'korvella-map --help' for more information\n",
                     ignored);
    return kWrongCommandLine;
  }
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
