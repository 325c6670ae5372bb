// The comparison run: both open inputs handed to libkorvella's file comparison,
// as every caller of the library does, with the program's progress line; what the
// library answers turned into the program's messages, its failure report or the
// texts of the report and the log line.
#pragma once

#include <string>

#include "run/inputs.h"

namespace korvella {

// The result as the report and the log line show it: the count in decimal, the
// tolerance with one decimal, each score with 15 decimals.
struct ResultTexts {
  std::string ComparedLength;
  std::string Tolerance;
  std::string precise;
  std::string statistical;
  std::string average;
};

// Needs both inputs open at the byte where the comparison starts. Warns about
// differing sizes; ends the run with "Error: can'not compare empty files" and the
// usage, with "Error reading file " and the name of the file that delivered less
// than its size said, or through the failure report (from here) when the system
// fails or the arithmetic meets an exception.
ResultTexts RunComparison(const InputPair& inputs);

}  // namespace korvella
