// The failure path: the check after every file and console operation, and the
// failure report with its call levels, on a buffer of its own.
#pragma once

#include <cstdint>

#include "console/text_writer.h"
#include "system/process.h"

namespace korvella {

// Ends the run through AbortRun when a failure is pending; the location is the
// point just after this call in its caller.
void CheckIo();

// Writes the failure report (code, location, one line per call level up to the
// start-up code, an empty line) and ends the process with `code` as its status.
[[noreturn]] void AbortRun(std::uint16_t code, const system::FailureSite& site);

// For the run's start and end: binds the report's buffer to standard output;
// writes that buffer out.
void OpenFailureReport();
void WriteOutFailureReport();

}  // namespace korvella
