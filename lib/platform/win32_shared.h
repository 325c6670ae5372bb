// What the two halves of the Windows layer share: handles, the stored code of the
// last error, and the x87 setting.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/platform.h"

namespace korvella::platform::win32 {

inline HANDLE Native(FileHandle handle) { return reinterpret_cast<HANDLE>(handle.value); }
inline FileHandle HandleOf(HANDLE handle) {
  return FileHandle{reinterpret_cast<std::uintptr_t>(handle)};
}

inline std::uint16_t LastErrorCode() { return TranslateSystemError(GetLastError()); }
// A failure by its Windows error, as a file operation reports it.
inline SystemError ErrorOf(DWORD windowsError) {
  return {TranslateSystemError(windowsError), static_cast<std::uint32_t>(windowsError)};
}
inline SystemError LastError() { return ErrorOf(GetLastError()); }

inline void SetControlWord(std::uint16_t controlWord) {
  __asm__ volatile("fninit\n\tfldcw %0" : : "m"(controlWord));
}

// Threads started from now on set this x87 control word first (0: they keep the
// system's): a new thread starts with the system's own, a 53-bit significand.
void SetNewThreadsControlWord(std::uint16_t controlWord);

}  // namespace korvella::platform::win32
