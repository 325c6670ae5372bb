// Where a trapped floating-point exception is reported, in child processes.
#include "process/failure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "extended/extended.h"
#include "system/process.h"

namespace korvella {
namespace {

Extended Zero() { return Extended(); }

// Keeps a result, so that the operation is done (and, on the x87, its pending
// exception reported at the store).
volatile std::uint64_t sink;

// On the x87 the division returns with its exception still pending, reported at
// the caller's next x87 instruction; the software type reports it at the call.
__attribute__((noinline)) Extended DivideWithoutStoring(Extended a, Extended b) { return a / b; }

__attribute__((noinline)) void DivideByZeroAndStore() {
  sink = DivideWithoutStoring(1, Zero()).Bits().significand;
}

const char* locationFile = nullptr;

void WriteLocation(std::uint16_t code, const system::FailureSite& site) {
  if (FILE* out = std::fopen(locationFile, "w")) {
    // The location and the first call level.
    std::fprintf(out, "%zx %zx", static_cast<std::size_t>(system::ModuleOffset(site.location)),
                 static_cast<std::size_t>(system::ModuleOffset(site.levels[0])));
    std::fclose(out);
  }
  system::EndProcess(code);
}

TEST(FloatingPointTraps, NameTheOperationThatRaisedTheException) {
  if (KORVELLA_SOFT_EXTENDED) {
    // Its operations run inside the library alone, each under a check that
    // returns what it raised as a code: nothing of the program's own traps.
    GTEST_SKIP() << "the software 80-bit type traps nowhere";
  }
  const std::string file = ::testing::TempDir() + "korvella-trap-location";
  locationFile = file.c_str();
  EXPECT_EXIT(
      {
        system::StartProcess(WriteLocation);
        DivideByZeroAndStore();
        system::EndProcess(0);
      },
      ::testing::ExitedWithCode(200), "");
  std::string location, level;
  std::ifstream(file) >> location >> level;
  std::remove(file.c_str());
  ASSERT_FALSE(level.empty());
  // The functions at an address, innermost first (-i: with those inlined there).
  const auto functionsAt = [](const std::string& offset) {
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        std::string(KORVELLA_ADDR2LINE) + " -f -i -C -e '" + program + "' 0x" + offset;
    std::string functions;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, pipe) != nullptr) functions += line;
      pclose(pipe);
    }
    return functions;
  };
  // The division itself, or the operation it is in when that is not inlined
  // (then called from the division's function).
  const std::string at = functionsAt(location);
  const bool inDivision = at.find("DivideWithoutStoring") != std::string::npos;
  const bool inOperation = at.rfind("korvella::operator/", 0) == 0 &&
                           functionsAt(level).find("DivideWithoutStoring") != std::string::npos;
  EXPECT_TRUE(inDivision || inOperation) << at;
}

}  // namespace
}  // namespace korvella
