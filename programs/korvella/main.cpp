// korvella FILE1 FILE2: how alike two files are, as three percentages.
#include "process/command_line.h"
#include "process/run.h"
#include "report/report.h"
#include "run/comparison.h"
#include "run/inputs.h"

int main(int argc, char** argv) {
  korvella::StartRun();
  const korvella::Arguments arguments(korvella::system::TakeProcessArguments(argc, argv));
  const korvella::InputNames names = korvella::CheckArguments(arguments);
  const korvella::InputPair inputs = korvella::OpenInputs(names);
  const korvella::ResultTexts result = korvella::RunComparison(inputs);
  // The report is written out before anything is logged: a run whose report was
  // lost logs nothing.
  korvella::WriteConsoleReport(result);
  korvella::CloseInputs(inputs);
  korvella::AppendLogLine(result, names);
  korvella::EndRun(0);
}
