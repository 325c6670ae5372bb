// What the two halves of the Linux layer share: descriptors as handles, retries
// after a signal, and the stored code of an errno value.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"

namespace korvella::platform::posix {

inline int Descriptor(FileHandle handle) { return static_cast<int>(handle.value); }
inline FileHandle HandleOf(int descriptor) {
  return FileHandle{static_cast<std::uintptr_t>(descriptor)};
}

// Retries a system call that a signal interrupted.
template <typename Call>
auto Retry(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Files are opened with O_NONBLOCK, so that a FIFO without its other end cannot
// hang the run in open(); reads and writes then block as usual.
inline void BlockFromNowOn(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// The stored code of an errno value, through the Windows code of the same condition;
// and both, as a file operation reports them.
std::uint16_t CodeOfErrno(int error);
SystemError ErrorOf(int error);

}  // namespace korvella::platform::posix
