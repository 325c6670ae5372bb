// The command that starts the built korvella on Linux: the program itself, or,
// in a cross build, the emulator that runs it; and reading what it writes.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvella::testing {

inline std::vector<std::string> KorvellaCommand() {
  std::vector<std::string> command;
  if (!std::string(KORVELLA_EMULATOR).empty()) command.emplace_back(KORVELLA_EMULATOR);
  command.emplace_back(KORVELLA_BINARY);
  return command;
}

// Has korvella load the fault shim. Under the emulator (qemu-user) the library is
// for the emulated program only: the emulator and its wrapper script are host
// programs, which could not load it.
inline void PreloadIntoKorvella(const char* library) {
  if (KorvellaCommand().size() == 1) {
    setenv("LD_PRELOAD", library, 1);
  } else {
    setenv("QEMU_SET_ENV", ("LD_PRELOAD=" + std::string(library)).c_str(), 1);
  }
}

// What comes through `fd` until its end or a failure (the master side of a
// terminal fails with EIO once the program and its copies of the terminal are gone).
inline std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return text;
    }
  }
}

}  // namespace korvella::testing
