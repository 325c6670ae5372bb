// A run from start to end: the program's own standard-output stream, the usage
// exit and the exit sequence.
#pragma once

#include "console/text_writer.h"

namespace korvella {

// The program's own standard-output stream (messages and the report).
TextWriter& ConsoleOut();

// Sets the process up: descriptors, signals, the floating-point setting and both
// standard-output streams (the program's and the failure report's). First thing in
// main.
void StartRun();

// Whether the usage shows the banner: only when the program was given no argument.
enum class Banner { kLeftOut, kShown };
// Prints the banner (as `banner` says) and the usage line, ends with status 1.
[[noreturn]] void ShowUsage(Banner banner = Banner::kLeftOut);

// The exit sequence: writes out the program's stream, then the failure report's,
// then ends the process. A complete run whose output could not be written out
// ends with 101 instead of 0.
[[noreturn]] void EndRun(int status);

}  // namespace korvella
