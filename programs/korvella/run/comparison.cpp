#include "run/comparison.h"

#include <cstdint>

#include "console/decimal.h"
#include "console/progress.h"
#include "korvella.h"
#include "process/command_line.h"
#include "process/failure.h"
#include "process/run.h"
#include "system/process.h"

namespace korvella {
namespace {

// The library's word on the pairs read, on this thread, for the progress line.
int Told(void* progress, std::uint64_t done, std::uint64_t total) {
  static_cast<Progress*>(progress)->Update(done, total);
  return 0;
}

std::intptr_t CallersFile(system::FileHandle file) {
  return static_cast<std::intptr_t>(file.value);
}

// The library compares with the program's tolerance, 24, shown as the log line
// has always shown it.
constexpr const char* kToleranceText = "24.0";

}  // namespace

__attribute__((noinline)) ResultTexts RunComparison(const InputPair& inputs) {
  Progress progress;
  progress.Begin();
  const korvella_watch watch{&Told, &progress, nullptr};
  korvella_scores scores{};
  int details = 0;
  int systemError = 0;
  const int code =
      korvella_compare_open_files_watched(CallersFile(inputs.File1), CallersFile(inputs.File2),
                                          &watch, &scores, &details, &systemError);
  progress.Erase();
  if ((details & KORVELLA_SIZES_DIFFER) != 0) PrintLine("Warning: file sizes mismatch, take care!");
  if (code == KORVELLA_ERROR_EMPTY && (details & KORVELLA_FILE_EMPTY) != 0) {
    PrintLine("Error: can'not compare empty files");
    CloseInputs(inputs);
    ShowUsage();
  }
  // A file that delivered less than its size said, and no failure of the system.
  if (code == KORVELLA_ERROR_ENDED_EARLY && systemError == 0) {
    ReportReadError(inputs,
                    (details & KORVELLA_IN_FILE1) != 0 ? inputs.names.Name1 : inputs.names.Name2);
  }
  if (code != 0) {
    system::StoreIoError(static_cast<std::uint16_t>(code));
    CheckIo();
  }
  return {.ComparedLength = FormatCount(scores.compared_length),
          .Tolerance = kToleranceText,
          .precise = scores.precise,
          .statistical = scores.statistical,
          .average = scores.average};
}

}  // namespace korvella
