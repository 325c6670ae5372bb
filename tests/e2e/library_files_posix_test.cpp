// libkorvella's file comparison meets what a POSIX system does to the program:
// inputs without a length, files cut short while read, a read that fails. Each
// gives the code the program stores for it, names the file, and gives the
// system's own error where there is one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_korvella.h"

namespace korvella::testing {
namespace {

RunResult RunTool(const TempDir& dir, std::vector<std::string> arguments,
                  const char* fault = nullptr) {
  return RunKorvella(
      dir,
      {.program = KORVELLA_COMPARE_FILES_TOOL, .arguments = std::move(arguments), .fault = fault});
}

TEST(LibraryFiles, WhatTheSystemDoesGivesTheProgramsCodes) {
  // As for the program: "...shrinks" ends after 8 MiB while read, or after 1 MiB
  // when read again (the shim); "late" equals "big" but for its last MiB.
  TempDir dir;
  for (const char* name : {"big", "shrinks"}) dir.Put(name, std::string(10 << 20, 'x'));
  dir.Put("late", std::string(9 << 20, 'x') + std::string(1 << 20, 'y'));
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("loop2", (dir / "loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", (dir / "loop2").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* fault;
    const char* output;
  };
  const Case cases[] = {
      {"a FIFO without writer has no length", {"fifo", "big"}, nullptr, "156 2 - 29\n"},
      // One code for several errors of the system; the system's own tells them apart.
      {"a loop of links", {"loop1", "big"}, nullptr, "3 2 - 40\n"},
      {"a file taken for a directory", {"big", "late/x"}, nullptr, "3 4 - 20\n"},
      {"a directory", {"folder", "big"}, nullptr, "5 2 - 21\n"},
      {"missing", {"big", "missing"}, nullptr, "2 4 - 2\n"},
      {"a /proc file cannot be measured", {"big", "/proc/self/status"}, nullptr, "87 4 - 22\n"},
      {"the null device holds nothing", {"/dev/null", "big"}, nullptr, "1 10 - 0\n"},
      {"/dev/zero tells no length", {"big", "/dev/zero"}, nullptr, "1 12 - 0\n"},
      {"file 1 short", {"shrinks", "big"}, "shrink", "38 2 - 0\n"},
      {"file 2 short", {"big", "shrinks"}, "shrink", "38 4 - 0\n"},
      {"file 1 short when read again", {"shrinks", "late"}, "shrink-again", "38 2 - 0\n"},
      // The read again fails, and so does any count ahead of it: the system's code.
      {"file 1 fails when read again", {"big", "late"}, "pread-fails", "154 2 - 5\n"},
      // Only the count ahead's reads fail: it stops there, and the rest is read again.
      {"the count ahead fails", {"big", "late"}, "pread-fails-aside", "0 0 99.583333333333332 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunTool(dir, c.arguments, c.fault);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, c.output);
  }
  // A real short file: a sysfs attribute claims 4096 bytes and holds a few dozen.
  const std::string sysfs = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (access(sysfs.c_str(), R_OK) == 0) {
    dir.Put("page", std::string(4096, 'x'));
    // Small files are read whole: the same codes, for either file.
    EXPECT_EQ(RunTool(dir, {sysfs, "page"}).output, "38 2 - 0\n");
    EXPECT_EQ(RunTool(dir, {"page", sysfs}).output, "38 4 - 0\n");
  }
}

}  // namespace
}  // namespace korvella::testing
