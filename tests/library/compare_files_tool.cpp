// compare_files_tool NAME1 NAME2: libkorvella's comparison of two files by name,
// for tests that run it under the fault shim. Prints "CODE DETAILS PRECISE ERRNO"
// ("-" for the score when the code is not 0; ERRNO the system's own error).
#include <cstdio>

#include "korvella.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  korvella_scores scores{};
  int details = 0;
  int systemError = -1;
  const int code = korvella_compare_files_ex(argv[1], argv[2], &scores, &details, &systemError);
  std::printf("%d %d %s %d\n", code, details, code == 0 ? scores.precise : "-", systemError);
  return 0;
}
