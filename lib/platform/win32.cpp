// The library's system layer on Windows (x86-64, MinGW-w64): reentrant, errors as values.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/platform.h"
#include "platform/win32_hooks.h"

// Handles, and the stored code of the last error.
namespace korvella::platform::win32 {

inline HANDLE Native(FileHandle handle) { return reinterpret_cast<HANDLE>(handle.value); }
inline FileHandle HandleOf(HANDLE handle) {
  return FileHandle{reinterpret_cast<std::uintptr_t>(handle)};
}

// A failure by its Windows error, as a file operation reports it.
inline SystemError ErrorOf(DWORD windowsError) {
  return {TranslateSystemError(windowsError), static_cast<std::uint32_t>(windowsError)};
}
inline SystemError LastError() { return ErrorOf(GetLastError()); }

}  // namespace korvella::platform::win32

namespace korvella::platform {

using win32::HandleOf;
using win32::LastError;
using win32::Native;

namespace {

// The library's threads count in integers: the x87 setting they start with (the
// system's) is never used.
DWORD WINAPI RunThread(void* start) {
  const auto* thread = static_cast<const Thread*>(start);
  thread->work(thread->argument);
  return 0;
}

}  // namespace

std::uint64_t ForkGeneration() { return 0; }

CancellationHeld::CancellationHeld() = default;
CancellationHeld::~CancellationHeld() = default;

bool StartThread(Thread& thread, void (*work)(void*), void* argument) {
  thread.work = work;
  thread.argument = argument;
  // The counting needs little stack; a small one is had under tight memory limits.
  const HANDLE handle = CreateThread(nullptr, 256u << 10, RunThread, &thread,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == nullptr) return false;
  thread.value = reinterpret_cast<std::uintptr_t>(handle);
  return true;
}

void JoinThread(Thread thread) {
  const auto handle = reinterpret_cast<HANDLE>(thread.value);
  // A lowered thread would wait behind every ready thread of normal priority.
  SetThreadPriority(handle, THREAD_PRIORITY_NORMAL);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}

void LowerThisThreadsPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST); }

FileHandle OpenForReading(std::string_view name, SystemError& error) {
  error = {};
  char path[kMaxNameLength + 1];
  if (name.size() >= sizeof path) {
    error = win32::ErrorOf(ERROR_FILENAME_EXCED_RANGE);
    return kNoFile;
  }
  *std::replace_copy(name.begin(), name.end(), path, '/', '\\') = '\0';
  // Others may read the file meanwhile, but not write it. Without backup
  // semantics a directory is refused.
  const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    return kNoFile;
  }
  return HandleOf(handle);
}

namespace {

// The current and the end position of a disk file, leaving the position where it
// was: note, move to the end, move back. False, with `error` set, when a move
// fails.
bool Positions(HANDLE native, LARGE_INTEGER& start, LARGE_INTEGER& end, SystemError& error) {
  error = {};
  if (!SetFilePointerEx(native, LARGE_INTEGER{}, &start, FILE_CURRENT) ||
      !SetFilePointerEx(native, LARGE_INTEGER{}, &end, FILE_END) ||
      !SetFilePointerEx(native, start, nullptr, FILE_BEGIN)) {
    error = LastError();
    return false;
  }
  return true;
}

}  // namespace

InputKind InputKindOf(FileHandle handle) {
  const HANDLE native = Native(handle);
  SetLastError(NO_ERROR);
  switch (GetFileType(native)) {
    case FILE_TYPE_DISK: return InputKind::kMeasurable;
    case FILE_TYPE_CHAR: {
      // NUL, or a console: only NUL has no console mode.
      DWORD mode = 0;
      return GetConsoleMode(native, &mode) ? InputKind::kNotSeekable : InputKind::kEmptyDevice;
    }
    // The handle could not even be asked: its own failure.
    case FILE_TYPE_UNKNOWN:
      if (GetLastError() != NO_ERROR) return InputKind::kUnknown;
      return InputKind::kNotSeekable;
    // Seeking a pipe is not defined, and may even succeed: it is never tried.
    default: return InputKind::kNotSeekable;
  }
}

std::uint64_t QueryFileSize(FileHandle handle, SystemError& error) {
  LARGE_INTEGER start{};
  LARGE_INTEGER end{};
  if (!Positions(Native(handle), start, end, error)) return 0;
  return static_cast<std::uint64_t>(end.QuadPart);
}

std::uint64_t QueryRemainingLength(FileHandle handle, SystemError& error, std::uint64_t* position) {
  error = {};
  if (position != nullptr) *position = 0;
  switch (InputKindOf(handle)) {
    case InputKind::kUnknown: error = LastError(); return 0;
    case InputKind::kEmptyDevice: return 0;
    case InputKind::kNotSeekable: error = win32::ErrorOf(ERROR_SEEK); return 0;
    case InputKind::kMeasurable: break;
  }
  LARGE_INTEGER start{};
  LARGE_INTEGER end{};
  if (!Positions(Native(handle), start, end, error)) return 0;
  if (position != nullptr) *position = static_cast<std::uint64_t>(start.QuadPart);
  return end.QuadPart > start.QuadPart ? static_cast<std::uint64_t>(end.QuadPart - start.QuadPart)
                                       : 0;
}

namespace {

// Reads from `offset` on, or from the position where `offset` is null, until
// `count` bytes have arrived, the end of the file (or of a pipe whose writer has
// gone), or a failure, which sets `error`.
std::int32_t ReadUntil(HANDLE native, const std::uint64_t* offset, unsigned char* buffer,
                       std::int32_t count, SystemError& error) {
  error = {};
  std::int32_t delivered = 0;
  while (delivered < count) {
    OVERLAPPED from{};
    if (offset != nullptr) {
      const std::uint64_t at = *offset + static_cast<std::uint64_t>(delivered);
      from.Offset = static_cast<DWORD>(at);
      from.OffsetHigh = static_cast<DWORD>(at >> 32);
    }
    DWORD got = 0;
    if (!ReadFile(native, buffer + delivered, static_cast<DWORD>(count - delivered), &got,
                  offset != nullptr ? &from : nullptr)) {
      // A read at an offset past the end, or a pipe whose writer has gone, is at
      // its end.
      if (GetLastError() != (offset != nullptr ? ERROR_HANDLE_EOF : ERROR_BROKEN_PIPE)) {
        error = LastError();
      }
      break;
    }
    if (got == 0) break;  // end of file
    delivered += static_cast<std::int32_t>(got);
  }
  return delivered;
}

}  // namespace

std::int32_t ReadFully(FileHandle handle, unsigned char* buffer, std::int32_t count,
                       SystemError& error) {
  return ReadUntil(Native(handle), nullptr, buffer, count, error);
}

bool IsRegularFile(FileHandle handle) { return GetFileType(Native(handle)) == FILE_TYPE_DISK; }

std::int32_t ReadFullyAt(FileHandle handle, std::uint64_t offset, unsigned char* buffer,
                         std::int32_t count, SystemError& error) {
  error = {};
  const HANDLE native = Native(handle);
  // A read at an offset moves the position of a handle opened for plain reads.
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(native, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
    error = LastError();
    return 0;
  }
  const std::int32_t delivered = ReadUntil(native, &offset, buffer, count, error);
  if (!SetFilePointerEx(native, position, nullptr, FILE_BEGIN) && !error) {
    error = LastError();
  }
  return delivered;
}

void ReleaseFile(FileHandle handle) {
  CloseHandle(Native(handle));  // closing an input cannot fail in a way the run could act on
}

FileHandle OpenAlongside(FileHandle handle) {
  // A duplicated handle would share the position that ReadFullyAt moves and puts
  // back; a handle opened again has its own.
  const HANDLE copy = ReOpenFile(Native(handle), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  return copy == INVALID_HANDLE_VALUE ? kNoFile : HandleOf(copy);
}

FileHandle HandleOfCallersFile(std::intptr_t file) {
  return HandleOf(reinterpret_cast<HANDLE>(file));
}

std::intptr_t CallersFileOf(FileHandle handle) {
  return reinterpret_cast<std::intptr_t>(Native(handle));
}

std::uint16_t CodeOfSystemError(std::uint32_t system) { return TranslateSystemError(system); }

PageMemory::PageMemory(std::size_t bytes) {
  void* const pages = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (pages == nullptr) return;
  bytes_ = static_cast<unsigned char*>(pages);
  size_ = bytes;
}

PageMemory::~PageMemory() {
  if (bytes_ != nullptr) VirtualFree(bytes_, 0, MEM_RELEASE);
}

std::uint64_t PhysicalMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

std::uint64_t MonotonicMilliseconds() { return GetTickCount64(); }

}  // namespace korvella::platform
