// failure_probe LEVELS LINES: the program's failure report with a call chain of
// LEVELS levels, which no real failure of the program reaches, after LINES report
// lines, so that a test can hold the report's shape and bounds on each kind of
// standard output. The location is an offset in this program; level i names the
// offset i after it.
#include <algorithm>
#include <cstdlib>

#include "process/failure.h"
#include "process/run.h"
#include "system/process.h"

namespace {

// A place in the program's code, for the location.
__attribute__((noinline)) void Anchor() { __asm__ volatile(""); }

}  // namespace

int main(int argc, char** argv) {
  korvella::StartRun();
  if (argc != 3) korvella::EndRun(2);
  const auto levels = static_cast<std::size_t>(std::strtoul(argv[1], nullptr, 10));
  const int lines = std::atoi(argv[2]);
  for (int i = 0; i < lines; ++i) {
    korvella::Write(korvella::ConsoleOut(), "Size: 3 bytes");
    korvella::CheckIo();
    korvella::EndLine(korvella::ConsoleOut());
    korvella::CheckIo();
  }
  korvella::system::FailureSite site;
  const auto* const anchor = reinterpret_cast<const char*>(&Anchor);
  site.location = anchor;
  site.levelCount = std::min(levels, korvella::system::kMaxCallLevels);
  for (std::size_t i = 0; i < site.levelCount; ++i) site.levels[i] = anchor + 1 + i;
  korvella::AbortRun(154, site);
}
