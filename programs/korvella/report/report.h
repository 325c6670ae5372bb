// What a complete run leaves behind: the four report lines on standard output and
// one line appended to korvella.log.
#pragma once

#include <string_view>

#include "run/comparison.h"
#include "run/inputs.h"

namespace korvella {

inline constexpr std::string_view LogFileName = "korvella.log";
// How long a run waits for another run that is appending to the log.
inline constexpr int kLogLockWaitMilliseconds = 10'000;

// Prints size and scores and writes them out: a failed write-out ends the run with
// 101 before anything is logged.
void WriteConsoleReport(const ResultTexts& result);

// Appends the summary line to korvella.log, creating it when absent. Earlier
// content is never read, rewritten or shortened.
void AppendLogLine(const ResultTexts& result, const InputNames& names);

}  // namespace korvella
