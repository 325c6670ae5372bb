/*
 * Reads file status, lists directories, opens and rewinds files and writes to standard output or
 * error for the scan on POSIX. Where a call reports a failure, it hands back the generic-category
 * words for errno in a string rather than a code.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/scan/system.h"

namespace korvella::scan_system {
namespace {

std::string WordsOf(int error) { return std::generic_category().message(error); }

int DescriptorOf(Stream stream) { return stream == Stream::kOut ? 1 : 2; }

}  // namespace

FileStatus StatusOf(const std::string& path, bool follow) {
  FileStatus status;
  struct stat info {};
  // `follow` picks stat, which describes a symlink's target, or lstat, which describes the link
  // itself; only lstat can yield kLink.
  if ((follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) {
    status.error = WordsOf(errno);
    return status;
  }
  status.found = true;
  status.id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  if (S_ISREG(info.st_mode)) {
    status.kind = Kind::kRegular;
    status.size = static_cast<std::uint64_t>(info.st_size);
  } else if (S_ISDIR(info.st_mode)) {
    status.kind = Kind::kDirectory;
  } else if (S_ISLNK(info.st_mode)) {
    status.kind = Kind::kLink;
  }
  return status;
}

bool ListDirectory(const std::string& path, std::vector<std::string>& names, std::string& error) {
  DIR* const directory = opendir(path.c_str());
  if (directory == nullptr) {
    error = WordsOf(errno);
    return false;
  }
  for (;;) {
    // readdir returns null both at the end and on a failure, so errno is cleared first and only a
    // nonzero value afterwards marks a failure.
    errno = 0;
    const dirent* const entry = readdir(directory);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // Names are appended to what `names` already holds; after a failure the ones read so far stay.
    names.emplace_back(entry->d_name);
  }
  // Saved before closedir, which may change errno.
  const int failure = errno;
  closedir(directory);
  if (failure != 0) {
    error = WordsOf(failure);
    return false;
  }
  return true;
}

OpenFile OpenForReading(const std::string& path, std::string& error) {
  const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) error = WordsOf(errno);
  return file < 0 ? kNotOpen : file;
}

bool Rewind(OpenFile file) { return lseek(static_cast<int>(file), 0, SEEK_SET) == 0; }

void Close(OpenFile file) { close(static_cast<int>(file)); }

bool IsTerminal(Stream stream) { return isatty(DescriptorOf(stream)) == 1; }

bool WriteAll(Stream stream, std::string_view bytes, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t written = write(DescriptorOf(stream), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error = WordsOf(errno);
      return false;
    }
    // A short write leaves the rest for the next pass: ten bytes with four written loops on the
    // last six.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace korvella::scan_system
