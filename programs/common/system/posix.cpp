#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "system/arguments.h"
#include "system/streams.h"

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
      error = std::generic_category().message(errno);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::vector<std::string> ProgramArguments(int argc, const char* const* argv) {
  return {argv, argv + (argc > 0 ? argc : 0)};
}

}  // namespace korvella::common
