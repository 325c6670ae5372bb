#include "report/report.h"

#include <string>

#include "process/failure.h"
#include "process/run.h"

namespace korvella {
namespace {

// Writes each piece, followed by `check`.
template <typename Check, typename... Pieces>
void WritePieces(TextWriter& stream, Check check, const Pieces&... pieces) {
  ((Write(stream, std::string_view(pieces)), check()), ...);
}

// The log as it was before this run's line: a failed write-out leaves no torn
// line behind for the next run's line to be glued to.
struct LogStart {
  system::FileHandle handle;
  std::uint64_t length;
};

__attribute__((noinline)) void CheckLog(const LogStart& start) {
  if (system::IoErrorPending()) system::TruncateTo(start.handle, start.length);
  CheckIo();
}

void WriteReportLine(std::string_view label, const std::string& value, std::string_view after) {
  WritePieces(ConsoleOut(), CheckIo, label, value, after);
  EndLine(ConsoleOut());
  CheckIo();
}

}  // namespace

__attribute__((noinline)) void WriteConsoleReport(const ResultTexts& result) {
  WriteReportLine("Size: ", result.ComparedLength, " bytes");
  WriteReportLine("Precise: ", result.precise, " %");
  WriteReportLine("Statistical: ", result.statistical, " %");
  WriteReportLine("Average: ", result.average, " %");
  // The report must have reached its file or pipe before the log records the run:
  // a run whose report was lost is a failed run, and a failed run logs nothing.
  WriteOut(ConsoleOut());
  CheckIo();
}

__attribute__((noinline)) void AppendLogLine(const ResultTexts& result, const InputNames& names) {
  const std::string name(LogFileName);

  TextWriter log;
  const system::FileHandle handle =
      system::OpenLogForAppend(name.c_str(), kLogLockWaitMilliseconds);
  CheckIo();
  // Holding the lock, nobody else appends: the end now is where this line starts.
  const LogStart start{handle, system::QueryFileSize(handle)};
  CheckIo();
  OpenStream(log, handle);
  log.characterDevice = false;  // the line end never writes the log out

  WritePieces(
      log, [&start] { CheckLog(start); }, "Precise: ", result.precise, "% (T=", result.Tolerance,
      "), Stat: ", result.statistical, "%, Avg: ", result.average, "% for \"",
      Shown(names.Name1).View(), "\" and \"", Shown(names.Name2).View(), "\" (",
      result.ComparedLength, " x2 bytes read)");
  EndLine(log);
  CheckLog(start);
  WriteOut(log);
  CheckLog(start);
  // Releases the hold; a failed close is a failed write.
  system::CloseLog(handle);
  CheckIo();
}

}  // namespace korvella
