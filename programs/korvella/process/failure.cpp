#include "process/failure.h"

#include <algorithm>
#include <array>

#include "console/decimal.h"
#include "process/run.h"

namespace korvella {
namespace {

TextWriter reportOut;  // the failure report's own buffer on the same handle

// Level lines of the failure report: a console gets a short listing.
constexpr std::size_t kConsoleLevels = 9;
constexpr std::size_t kRedirectedLevels = 257;

std::array<char, 8> HexLocation(const void* address) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Offsets within one module stay below 4 GiB; the report keeps eight digits.
  auto offset = static_cast<std::uint32_t>(system::ModuleOffset(address));
  std::array<char, 8> text{};
  for (std::size_t i = text.size(); i-- > 0;) {
    text[i] = kDigits[offset & 0xF];
    offset >>= 4;
  }
  return text;
}

void WriteLocationLine(const void* address) {
  const auto hex = HexLocation(address);
  Write(reportOut, "  $");
  Write(reportOut, {hex.data(), hex.size()});
  EndLine(reportOut);
}

}  // namespace

void OpenFailureReport() { OpenStream(reportOut, system::StandardOutput()); }

void WriteOutFailureReport() { WriteOut(reportOut); }

__attribute__((noinline)) void CheckIo() {
  if (!system::IoErrorPending()) return;
  const std::uint16_t code = system::TakeIoError();
  static system::FailureSite site;
  system::CaptureCallerSite(site);
  AbortRun(code, site);
}

void AbortRun(std::uint16_t code, const system::FailureSite& site) {
  // A file or pipe gets the program's lines first: a report longer than its
  // buffer is written out while it grows, and would otherwise come before them,
  // cutting into a line. A console has been shown them already.
  if (!reportOut.characterDevice) WriteOut(ConsoleOut());
  // A failure of the report itself cannot be reported; the status still tells.
  (void)system::TakeIoError();
  const auto hex = HexLocation(site.location);
  Write(reportOut, "Runtime error ");
  Write(reportOut, Decimal(code).View());
  Write(reportOut, " at $");
  Write(reportOut, {hex.data(), hex.size()});
  EndLine(reportOut);
  WriteLocationLine(site.location);
  const std::size_t limit = reportOut.characterDevice ? kConsoleLevels : kRedirectedLevels;
  for (std::size_t i = 0; i < std::min(site.levelCount, limit); ++i) {
    WriteLocationLine(site.levels[i]);
  }
  EndLine(reportOut);
  EndRun(code);
}

}  // namespace korvella
