// Paths of any length on POSIX systems, for the programs' POSIX system layers.
#pragma once

#include <sys/types.h>

#include <string>

namespace korvella::common {

// Where a path leads: a directory and a name in it. A path the system takes whole
// is reached from the working directory; a longer one (PATH_MAX and over, as deep
// trees make) through its directories, opened a piece under PATH_MAX at a time,
// so that no length of path stops a program.
class Place {
 public:
  explicit Place(const std::string& path);
  ~Place();
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  // 0, or the errno of the directories on the way.
  int Error() const { return error_; }
  int Directory() const { return directory_; }
  const char* Name() const { return name_; }

 private:
  int directory_;
  const char* name_ = "";
  int error_ = 0;
};

// Opens what `path` leads to, as openat with `flags` (and `mode` for a file it
// makes); -1 with errno set.
int OpenAt(const std::string& path, int flags, mode_t mode = 0);

}  // namespace korvella::common
