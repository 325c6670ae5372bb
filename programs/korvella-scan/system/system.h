// What korvella-scan asks of the system besides the standard streams (in
// common/): the files under a directory, what a name is, opening them, its output
// closed, and interrupts. Errors come back as values, with the system's words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvella.h"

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

// A file open for reading, as the library's korvella_compare_open_files takes it:
// a descriptor, or a HANDLE, as an integer.
using OpenFile = std::intptr_t;
inline constexpr OpenFile kNotOpen = -1;

// Opens `path` for reading, whatever bytes its name holds and however long it
// is; a FIFO without a writer is opened without waiting for one. kNotOpen with
// the system's words in `error` when it cannot be.
OpenFile OpenForReading(const std::string& path, std::string& error);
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
void Close(OpenFile file);

// Writes `bytes` as the whole of file `path`, made or emptied first; false with
// the system's words in `error`.
bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& error);

// Whether standard output leads nowhere any more: a pipe whose reader has gone.
// Asking writes nothing. Windows cannot be asked without writing: there it is
// found at the next write.
bool OutputClosed();
// Ends the process as a write to that output would, where the system does so
// (SIGPIPE, unless ignored); otherwise returns.
void EndAsOutputClosed();

// From now on, an interrupt (Ctrl+C; on POSIX systems also SIGTERM and SIGHUP;
// on Windows also Ctrl+Break) raises `stop` and is noted, instead of ending the
// process. Once.
void StopOnInterrupt(korvella_stop* stop);
// From now on an interrupt ends the process at once, as before StopOnInterrupt.
void InterruptsEnd();
// Whether an interrupt has been noted.
bool Interrupted();
// Ends the process as the interrupt noted would have ended it: by the signal
// (status 128 + its number in a shell), or on Windows with the status of a
// Ctrl+C. Standard streams are flushed by the caller first.
[[noreturn]] void EndAsInterrupted();

}  // namespace korvella::scan_system
