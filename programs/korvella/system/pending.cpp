// What every system shares in the program's process: the pending-error slot and
// the file operations that record in it.
#include "system/process.h"

namespace korvella::platform {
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

namespace {

// Runs `operation` with an error of its own and moves a failure into the slot;
// while a failure is pending it does nothing and gives `idle`.
template <class Result, class Operation>
Result IntoSlot(Result idle, Operation operation) {
  if (IoErrorPending()) return idle;
  SystemError error;
  const Result result = operation(error);
  if (error) StoreIoError(error.code);
  return result;
}

}  // namespace

FileHandle OpenForReading(std::string_view name) {
  return IntoSlot(kNoFile, [&](SystemError& error) { return OpenForReading(name, error); });
}

std::uint64_t QueryFileSize(FileHandle handle) {
  return IntoSlot(std::uint64_t{0},
                  [&](SystemError& error) { return QueryFileSize(handle, error); });
}

std::int32_t ReadFully(FileHandle handle, unsigned char* buffer, std::int32_t count) {
  return IntoSlot(std::int32_t{0},
                  [&](SystemError& error) { return ReadFully(handle, buffer, count, error); });
}

std::int32_t ReadFullyAt(FileHandle handle, std::uint64_t offset, unsigned char* buffer,
                         std::int32_t count) {
  return IntoSlot(std::int32_t{0}, [&](SystemError& error) {
    return ReadFullyAt(handle, offset, buffer, count, error);
  });
}

void CloseFile(FileHandle handle) {
  if (!IoErrorPending()) ReleaseFile(handle);
}

}  // namespace korvella::platform
