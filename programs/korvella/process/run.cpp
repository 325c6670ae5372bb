/*
 * Holds the program's own standard-output buffer and the run's start and exit: StartRun binds both
 * buffers to standard output, and every exit goes through EndRun, which writes this buffer out
 * before the failure report's.
 */
#include "process/run.h"

#include "process/command_line.h"
#include "process/failure.h"

namespace korvella {
namespace {

TextWriter consoleOut;

}  // namespace

TextWriter& ConsoleOut() { return consoleOut; }

void StartRun() {
  system::StartProcess(AbortRun);
  OpenStream(consoleOut, system::StandardOutput());
  OpenFailureReport();
}

void ShowUsage(Banner banner) {
  if (banner == Banner::kShown) {
    Write(consoleOut, KORVELLA_BANNER);
    CheckIo();
    EndLine(consoleOut);
    CheckIo();
  }
  Write(consoleOut, "Usage: korvella.exe <file1> <file2>");
  CheckIo();
  EndLine(consoleOut);
  CheckIo();
  EndRun(1);
}

void EndRun(int status) {
  // A failure pending from the report itself must not silence the write-outs.
  (void)system::TakeIoError();
  WriteOut(consoleOut);
  // Only a run that would otherwise succeed turns a failed write-out into 101; an error status
  // stays as given.
  if (system::TakeIoError() != 0 && status == 0) status = system::kWriteFailed;
  WriteOutFailureReport();
  system::EndProcess(status);
}

}  // namespace korvella
