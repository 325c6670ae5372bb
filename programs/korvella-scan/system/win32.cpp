/*
 * Windows versions of the same functions: UTF-8 names become wide paths, CreateFileW opens files
 * and directories alike to read their information, FindFirstFileW and FindNextFileW list a
 * directory, and an OpenFile holds a HANDLE read with ReadFile. GetLastError is read straight
 * after the call it concerns. Memory always comes from the heap.
 */
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <new>

#include "system/system.h"
#include "system/wide.h"
#include "system/win32_paths.h"
#include "system/words.h"

namespace korvella::scan_system {
namespace {

// GetLastError's codes go to the same lookup of words that errno feeds on POSIX.
std::string WordsOf(DWORD error) { return common::WordsOfSystemError(error); }

using common::WidePath;

}  // namespace

// Names are UTF-8, opened through the wide functions: every name a directory
// holds, at any length.
FileStatus StatusOf(const std::string& path, bool follow) {
  FileStatus status;
  std::wstring wide;
  if (!WidePath(path, wide, status.error)) return status;
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a directory; without `follow`,
  // FILE_FLAG_OPEN_REPARSE_POINT opens the reparse point itself. An access of 0 asks only for
  // information, and the broad sharing lets a file open elsewhere still be examined.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE file =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    status.error = WordsOf(GetLastError());
    return status;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  // Taken at once, before GetFileType can change the last error; it is used only when the
  // information was not had.
  const DWORD error = GetLastError();
  const DWORD type = GetFileType(file);
  // Only a reparse point that names another place is a link: a placeholder of a
  // file kept in the cloud, or a deduplicated file, is the file itself.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  // The conditions are tried in order, so the tag is asked for only without `follow` and with the
  // reparse attribute set.
  const bool link =
      !follow && known && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) != 0 &&
      IsReparseTagNameSurrogate(tag.ReparseTag);
  // The handle is closed before the results are used: every value needed has been taken.
  CloseHandle(file);
  if (!known) {
    status.error = WordsOf(error);
    return status;
  }
  status.found = true;
  // The volume's serial and the file index, joined from its two 32-bit halves, tell one file from
  // another.
  status.id = {info.dwVolumeSerialNumber,
               (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  if (link) {
    status.kind = Kind::kLink;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status.kind = Kind::kDirectory;
  } else if (type == FILE_TYPE_DISK) {
    status.kind = Kind::kRegular;
    status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  return status;
}

bool ListDirectory(const std::string& path, std::vector<std::string>& names, std::string& error) {
  std::wstring pattern;
  if (!WidePath(path, pattern, error, 2)) return false;
  // A path ending in a separator gets "*" alone: "C:\dir" searches "C:\dir\*", and "C:\" searches
  // "C:\*".
  pattern +=
      !pattern.empty() && (pattern.back() == L'\\' || pattern.back() == L'/') ? L"*" : L"\\*";
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    error = WordsOf(GetLastError());
    return false;
  }
  DWORD failure = 0;
  do {
    // cFileName is copied into UTF-16 for NarrowFromWide, which gives the UTF-8 name.
    const std::u16string name(found.cFileName, found.cFileName + wcslen(found.cFileName));
    if (name != u"." && name != u"..") names.push_back(common::NarrowFromWide(name));
  } while (FindNextFileW(search, &found) != 0);
  // The loop ends on the first failure of FindNextFileW; only ERROR_NO_MORE_FILES is the end, any
  // other code is a failure, with the names gathered so far kept.
  failure = GetLastError();
  FindClose(search);
  if (failure != ERROR_NO_MORE_FILES) {
    error = WordsOf(failure);
    return false;
  }
  return true;
}

Usable CheckReference(const std::string& path, std::string& error) {
  const OpenFile opened = OpenForReading(path, error);
  // OpenForReading has already put the words in `error`.
  if (opened == kNotOpen) return Usable::kRefused;
  const auto file = reinterpret_cast<HANDLE>(opened);
  Usable usable = Usable::kUsable;
  LARGE_INTEGER size{};
  unsigned char first = 0;
  DWORD read = 0;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    // A pipe, a console or the null device: no file to compare with (the
    // library itself refuses a pipe or a console, and finds the null device empty).
    error = WordsOf(ERROR_INVALID_FUNCTION);
    usable = Usable::kRefused;
  } else if (GetFileSizeEx(file, &size) == 0) {
    error = WordsOf(GetLastError());
    usable = Usable::kRefused;
  } else if (size.QuadPart == 0) {
    usable = Usable::kEmpty;
  } else if (ReadFile(file, &first, 1, &read, nullptr) == 0) {
    error = WordsOf(GetLastError());
    usable = Usable::kRefused;
  }
  Close(opened);
  return usable;
}

bool Rewind(OpenFile file) {
  // Moves to offset 0; a handle that cannot seek, such as a pipe, gives false.
  return SetFilePointerEx(reinterpret_cast<HANDLE>(file), LARGE_INTEGER{}, nullptr, FILE_BEGIN) !=
         0;
}

std::int64_t Read(OpenFile file, void* buffer, std::uint64_t size, std::string& error) {
  DWORD got = 0;
  // Capped at 1 << 30 bytes, which also fits a DWORD; the caller reads again for more.
  const auto request = static_cast<DWORD>(std::min<std::uint64_t>(size, 1 << 30));
  if (ReadFile(reinterpret_cast<HANDLE>(file), buffer, request, &got, nullptr) == 0) {
    const DWORD failure = GetLastError();
    // The end of the file is reported as 0 bytes, as POSIX read reports it.
    if (failure == ERROR_HANDLE_EOF) return 0;
    error = WordsOf(failure);
    return -1;
  }
  return got;
}

std::uint64_t SizeOf(OpenFile file) {
  LARGE_INTEGER size{};
  // A failed query or a negative size gives 0.
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(file), &size) || size.QuadPart < 0) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Large pages need a privilege that a user's account seldom has: the heap's.
unsigned char* TakeMemory(std::uint64_t size) {
  // Every block comes from the heap, so GiveBackMemory ignores the size.
  return new (std::nothrow) unsigned char[static_cast<std::size_t>(size)];
}

void GiveBackMemory(unsigned char* bytes, std::uint64_t) { delete[] bytes; }

}  // namespace korvella::scan_system
