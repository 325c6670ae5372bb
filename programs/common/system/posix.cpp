#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "system/arguments.h"
#include "system/streams.h"
#include "system/words.h"

namespace korvella::common {
namespace {

int DescriptorOf(Stream stream) { return stream == Stream::kOut ? 1 : 2; }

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

}  // namespace korvella::common
