// What korvella-scan asks of the system besides what every program asks (in
// common/): the files under a directory, what a name is, and reading them.
// Errors come back as values, with the system's words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "system/files.h"

namespace korvella::scan_system {

enum class Kind {
  kRegular,
  kDirectory,
  kLink,   // a symbolic link (or reparse point) not followed
  kOther,  // a FIFO, socket or device
};

// Tells two names of one file apart from two files.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  bool operator==(const FileId&) const = default;
};

struct FileStatus {
  bool found = false;  // otherwise `error` holds the system's words
  Kind kind = Kind::kOther;
  FileId id;
  std::uint64_t size = 0;  // a regular file's
  std::string error;
};

// What `path` names; with `follow`, what a link leads to.
FileStatus StatusOf(const std::string& path, bool follow);

// The names in directory `path`, "." and ".." left out, in no order; false with
// the system's words in `error` when it cannot be read.
bool ListDirectory(const std::string& path, std::vector<std::string>& names, std::string& error);

// Opening and writing files, as every program does.
using common::Close;
using common::kNotOpen;
using common::OpenFile;
using common::OpenForReading;
using common::WriteWholeFile;

// Whether `path` can be compared at all, checked once before a scan as the library
// would find out for each file: it opens, tells its size (a pipe or FIFO does not)
// and gives its first byte. kUsable, kEmpty, or kRefused with the system's words.
enum class Usable { kUsable, kEmpty, kRefused };
Usable CheckReference(const std::string& path, std::string& error);
// Back to the start of the file; false when it has none (a pipe).
bool Rewind(OpenFile file);
// Reads up to `size` bytes into `buffer` from the file's position on: how many
// were read (0 at its end), or -1 with the system's words in `error`.
std::int64_t Read(OpenFile file, void* buffer, std::uint64_t size, std::string& error);
// The size of an open file now; 0 when the system cannot tell.
std::uint64_t SizeOf(OpenFile file);

// Memory to hold `size` bytes of a file, not cleared, or nullptr; given back with
// the same size. Where the system gives large pages on request, a large block
// asks for them: a set's files are read into fresh memory, and taking it a small
// page at a time cost as much as reading.
unsigned char* TakeMemory(std::uint64_t size);
void GiveBackMemory(unsigned char* bytes, std::uint64_t size);

}  // namespace korvella::scan_system
