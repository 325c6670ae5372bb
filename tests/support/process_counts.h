// What a call of the library must leave behind it in the test process: its
// threads and its open descriptors, counted in /proc (Linux alone).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <filesystem>

namespace korvella::testing {

// Entries of a /proc directory of this process.
inline std::size_t EntryCount(const char* directory) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
    ++count;
  }
  return count;
}

inline std::size_t ThreadCount() { return EntryCount("/proc/self/task"); }
inline std::size_t DescriptorCount() { return EntryCount("/proc/self/fd"); }

// A thread joined may still be listed for a moment while the system ends it: the
// count once it is down to `atMost`, or as it stands after two seconds.
inline std::size_t SettledThreadCount(std::size_t atMost) {
  for (int tries = 0; tries < 200 && ThreadCount() > atMost; ++tries) usleep(10'000);
  return ThreadCount();
}

}  // namespace korvella::testing
