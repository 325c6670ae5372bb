#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <system_error>

#include "system/arguments.h"
#include "system/files.h"
#include "system/interrupts.h"
#include "system/posix_paths.h"
#include "system/streams.h"
#include "system/words.h"

namespace korvella::common {
namespace {

int DescriptorOf(Stream stream) { return stream == Stream::kOut ? 1 : 2; }

std::string WordsOf(int error) { return WordsOfSystemError(static_cast<unsigned long>(error)); }

// Set before the handler is, read by it: plain atomics, no lock.
void (*interruptStop)() = nullptr;
std::atomic<int> interruptSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnInterrupt(int number) {
  int none = 0;
  interruptSignal.compare_exchange_strong(none, number);
  interruptStop();
}

}  // namespace

bool IsTerminal(Stream stream) { return isatty(DescriptorOf(stream)) == 1; }

std::size_t TerminalColumns(Stream stream) {
  winsize size{};
  if (ioctl(DescriptorOf(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool WriteAll(Stream stream, std::string_view bytes, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t written = write(DescriptorOf(stream), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error = WordsOfSystemError(static_cast<unsigned long>(errno));
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::vector<std::string> ProgramArguments(int argc, const char* const* argv, ArgumentText) {
  return {argv, argv + (argc > 0 ? argc : 0)};
}

std::string WordsOfSystemError(unsigned long code) {
  return std::generic_category().message(static_cast<int>(code));
}

Place::Place(const std::string& path) : directory_(AT_FDCWD) {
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

Place::~Place() {
  if (directory_ != AT_FDCWD) close(directory_);
}

int OpenAt(const std::string& path, int flags, mode_t mode) {
  const Place place(path);
  if (place.Error() != 0) {
    errno = place.Error();
    return -1;
  }
  return openat(place.Directory(), place.Name(), flags, mode);
}

OpenFile OpenForReading(const std::string& path, std::string& error) {
  const int file = OpenAt(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) error = WordsOf(errno);
  return file < 0 ? kNotOpen : file;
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

void StopOnInterrupt(void (*stop)()) {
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

}  // namespace korvella::common
