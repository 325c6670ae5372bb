#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "system/system.h"
#include "system/words.h"

namespace korvella::scan_system {
namespace {

std::string WordsOf(int error) {
  return common::WordsOfSystemError(static_cast<unsigned long>(error));
}

// Where a path leads: a directory and a name in it. A path the system takes whole
// is reached from the working directory; a longer one (PATH_MAX and over, as deep
// trees make) through its directories, opened a piece under PATH_MAX at a time,
// so that no length of path stops the scan.
class Place {
 public:
  explicit Place(const std::string& path) {
    if (path.size() < PATH_MAX) {
      name_ = path.c_str();
      return;
    }
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const std::size_t slash = path.rfind('/', end - 1);
    name_ = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (slash == std::string::npos) return;  // one name too long: the system says so
    std::string_view rest = std::string_view(path).substr(0, slash == 0 ? 1 : slash);
    while (!rest.empty()) {
      std::size_t cut = rest.size();
      if (cut >= PATH_MAX) {
        cut = rest.rfind('/', PATH_MAX - 1);
        if (cut == std::string_view::npos || cut == 0) {
          error_ = ENAMETOOLONG;
          return;
        }
      }
      // Opened to be walked through, not read: a directory that may only be
      // searched is passed as the whole path would pass it.
      const int next = openat(directory_, std::string(rest.substr(0, cut)).c_str(),
                              O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) {
        error_ = errno;
        return;
      }
      if (directory_ != AT_FDCWD) close(directory_);
      directory_ = next;
      rest.remove_prefix(cut);
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    }
  }
  ~Place() {
    if (directory_ != AT_FDCWD) close(directory_);
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  // 0, or the errno of the directories on the way.
  int Error() const { return error_; }
  int Directory() const { return directory_; }
  const char* Name() const { return name_; }

 private:
  int directory_ = AT_FDCWD;
  const char* name_ = "";
  int error_ = 0;
};

// Opens what `path` leads to, as openat with `flags` (and `mode` for a file it
// makes); -1 with errno set.
int OpenAt(const std::string& path, int flags, mode_t mode = 0) {
  const Place place(path);
  if (place.Error() != 0) {
    errno = place.Error();
    return -1;
  }
  return openat(place.Directory(), place.Name(), flags, mode);
}

// Set before the handler is, read by it: plain atomics, no lock.
korvella_stop* interruptStop = nullptr;
std::atomic<int> interruptSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnInterrupt(int number) {
  int none = 0;
  interruptSignal.compare_exchange_strong(none, number);
  korvella_stop_raise(interruptStop);
}

}  // namespace

FileStatus StatusOf(const std::string& path, bool follow) {
  FileStatus status;
  struct stat info {};
  const Place place(path);
  if (place.Error() != 0) {
    status.error = WordsOf(place.Error());
    return status;
  }
  if (fstatat(place.Directory(), place.Name(), &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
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
  const int opened = OpenAt(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* const directory = opened < 0 ? nullptr : fdopendir(opened);
  if (directory == nullptr) {
    error = WordsOf(errno);
    if (opened >= 0) close(opened);
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* const entry = readdir(directory);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  const int failure = errno;
  closedir(directory);
  if (failure != 0) {
    error = WordsOf(failure);
    return false;
  }
  return true;
}

OpenFile OpenForReading(const std::string& path, std::string& error) {
  const int file = OpenAt(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) error = WordsOf(errno);
  return file < 0 ? kNotOpen : file;
}

Usable CheckReference(const std::string& path, std::string& error) {
  const int file = OpenAt(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) {
    error = WordsOf(errno);
    return Usable::kRefused;
  }
  Usable usable = Usable::kUsable;
  const off_t size = lseek(file, 0, SEEK_END);
  unsigned char first = 0;
  if (size < 0) {
    error = WordsOf(errno);
    usable = Usable::kRefused;
  } else if (size == 0) {
    usable = Usable::kEmpty;
  } else if (pread(file, &first, 1, 0) < 0) {
    error = WordsOf(errno);
    usable = Usable::kRefused;
  }
  close(file);
  return usable;
}

bool Rewind(OpenFile file) { return lseek(static_cast<int>(file), 0, SEEK_SET) == 0; }

std::int64_t Read(OpenFile file, void* buffer, std::uint64_t size, std::string& error) {
  for (;;) {
    const ssize_t got = read(static_cast<int>(file), buffer,
                             static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 30)));
    if (got >= 0) return got;
    if (errno != EINTR) {
      error = WordsOf(errno);
      return -1;
    }
  }
}

std::uint64_t SizeOf(OpenFile file) {
  struct stat info {};
  if (fstat(static_cast<int>(file), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

void Close(OpenFile file) { close(static_cast<int>(file)); }

bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& error) {
  // Read and written by all, as the umask allows, like any file a program makes.
  const int file = OpenAt(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (file < 0) {
    error = WordsOf(errno);
    return false;
  }
  bool written = true;
  while (!bytes.empty()) {
    const ssize_t done = write(file, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      error = WordsOf(errno);
      written = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  // A failure the system finds only as it closes (a full disk over a network).
  if (close(file) != 0 && written) {
    error = WordsOf(errno);
    written = false;
  }
  return written;
}

bool OutputClosed() {
  // A pipe's writing end polls as failed once its reader has gone.
  pollfd out{1, 0, 0};
  return poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

void EndAsOutputClosed() { raise(SIGPIPE); }

namespace {
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
// What each did before: one ignored (as a shell does for a job in the background)
// stays ignored.
struct sigaction previousActions[3];
}  // namespace

void StopOnInterrupt(korvella_stop* stop) {
  interruptStop = stop;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) {
    sigaction(kInterrupts[i], nullptr, &previousActions[i]);
    if (previousActions[i].sa_handler != SIG_IGN) sigaction(kInterrupts[i], &action, nullptr);
  }
}

void InterruptsEnd() {
  for (int i = 0; i < 3; ++i) sigaction(kInterrupts[i], &previousActions[i], nullptr);
}

bool Interrupted() { return interruptSignal.load() != 0; }

void EndAsInterrupted() {
  const int number = interruptSignal.load();
  signal(number, SIG_DFL);
  raise(number);
  _exit(128 + number);  // the signal blocked: the status a shell would show
}

}  // namespace korvella::scan_system
