// What every system shares in the program's process: the pending-error slot, and
// the inputs, opened through the library's C interface.
#include <string>

#include "korvella.h"
#include "system/process.h"

namespace korvella::system {
namespace {

std::uint16_t pendingIoError = 0;

}  // namespace

bool IoErrorPending() { return pendingIoError != 0; }

std::uint16_t TakeIoError() {
  const std::uint16_t code = pendingIoError;
  pendingIoError = 0;
  return code;
}

void StoreIoError(std::uint16_t code) {
  if (pendingIoError == 0) pendingIoError = code;
}

FileHandle OpenForReading(std::string_view name) {
  if (IoErrorPending()) return kNoFile;
  const std::string path(name);
  std::intptr_t file = 0;
  const int code = korvella_open_file(path.c_str(), &file, nullptr);
  if (code != 0) {
    StoreIoError(static_cast<std::uint16_t>(code));
    return kNoFile;
  }
  return FileHandle{static_cast<std::uintptr_t>(file)};
}

void CloseFile(FileHandle handle) {
  if (!IoErrorPending()) korvella_close_file(static_cast<std::intptr_t>(handle.value));
}

}  // namespace korvella::system
