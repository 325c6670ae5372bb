// korvella-scan: one file against every file under some paths, or two trees side
// by side, through libkorvella's C interface alone; rows with korvella's digits.
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "find/find.h"
#include "korvella.h"
#include "rows/format.h"
#include "rows/order.h"
#include "run/command_line.h"
#include "run/compare_all.h"
#include "run/console.h"
#include "system/arguments.h"
#include "system/streams.h"
#include "system/system.h"

namespace {

using namespace korvella::scan;
namespace scan_system = korvella::scan_system;
namespace common = korvella::common;

constexpr int kAllCompared = 0;
constexpr int kSomeNotCompared = 1;
constexpr int kTrouble = 2;

std::string FailureText(const Row& row) {
  if (!row.notOpened.empty()) return EscapedName(row.failedFile) + ": " + row.notOpened;
  return EscapedName(row.failedFile) + ": " + korvella_strerror(row.code) + " (code " +
         std::to_string(row.code) + ")";
}

// The comparisons to make and the rows of files in one tree only; false after a
// message when a root is missing or of the wrong kind.
bool Plan(const ScanOptions& options, Console& console, std::vector<Found>& trees,
          std::vector<Task>& tasks, std::vector<Row>& oneSided) {
  const auto status = [&](const std::string& path) {
    const scan_system::FileStatus found = scan_system::StatusOf(path, true);
    if (!found.found) console.Message(EscapedName(path) + ": " + found.error);
    return found;
  };
  const scan_system::FileStatus reference = status(options.reference);
  if (!reference.found) return false;
  const bool directoryWanted = options.pairs;
  if ((reference.kind == scan_system::Kind::kDirectory) != directoryWanted) {
    console.Message(EscapedName(options.reference) +
                    (directoryWanted ? ": not a directory" : ": a directory, not a file"));
    return false;
  }
  if (!directoryWanted) {
    // Refused once here rather than once for each file found.
    std::string error;
    switch (scan_system::CheckReference(options.reference, error)) {
      case scan_system::Usable::kUsable: break;
      case scan_system::Usable::kEmpty:
        console.Message(EscapedName(options.reference) + ": an empty file, nothing to compare");
        return false;
      case scan_system::Usable::kRefused:
        console.Message(EscapedName(options.reference) + ": " + error);
        return false;
    }
  }
  for (const std::string& path : options.paths) {
    const scan_system::FileStatus root = status(path);
    if (!root.found) return false;
    if (options.pairs && root.kind != scan_system::Kind::kDirectory) {
      console.Message(EscapedName(path) + ": not a directory");
      return false;
    }
  }
  if (options.pairs) {
    trees.resize(2);
    FindFiles(options.reference, options.follow, trees[0]);
    FindFiles(options.paths[0], options.follow, trees[1]);
    for (Found& tree : trees) tree.files.shrink_to_fit();
    for (const PairedFile& pair : PairTrees(trees[0], trees[1])) {
      if (pair.first != nullptr && pair.second != nullptr) {
        if (std::min(pair.first->size, pair.second->size) < options.minSize) continue;
        tasks.push_back({&pair.first->path, &pair.second->path, pair.relative,
                         std::max(pair.first->size, pair.second->size)});
      } else {
        Row row;
        row.name = pair.relative;
        row.side = pair.first != nullptr ? Row::Side::kFirstOnly : Row::Side::kSecondOnly;
        oneSided.push_back(std::move(row));
      }
    }
    return true;
  }
  // A file is compared once: a PATH given again is not walked again, and a file
  // that an earlier PATH found (one PATH under another) is left to that one.
  // Within one PATH, each name of a file found is compared.
  std::vector<scan_system::FileId> roots;
  std::set<std::pair<std::uint64_t, std::uint64_t>> taken;
  trees.resize(options.paths.size());
  for (std::size_t i = 0; i < options.paths.size(); ++i) {
    const scan_system::FileId root = scan_system::StatusOf(options.paths[i], true).id;
    if (std::find(roots.begin(), roots.end(), root) != roots.end()) continue;
    roots.push_back(root);
    FindFiles(options.paths[i], options.follow, trees[i]);
    // What the walk grew beyond its files, given back before the next.
    trees[i].files.shrink_to_fit();
    std::set<std::pair<std::uint64_t, std::uint64_t>> here;
    for (const FoundFile& file : trees[i].files) {
      // The reference itself, by whatever name leads to it.
      if (file.id == reference.id) continue;
      const std::pair<std::uint64_t, std::uint64_t> id{file.id.device, file.id.node};
      if (file.id != scan_system::FileId{} && taken.count(id) != 0) continue;
      if (file.size < options.minSize) continue;
      // Only a later PATH can meet the file again.
      if (i + 1 < options.paths.size()) here.insert(id);
      tasks.push_back({&options.reference, &file.path, file.path, file.size});
    }
    taken.merge(here);
  }
  return true;
}

int Scan(const ScanOptions& options) {
  const bool terminalOut = common::IsTerminal(common::Stream::kOut);
  const Format format = options.format.value_or(terminalOut ? Format::kTable : Format::kTsv);
  const bool streaming = options.sort == SortKey::kNone;
  Console console(streaming, common::IsTerminal(common::Stream::kError));
  std::vector<Found> trees;
  std::vector<Task> tasks;
  std::vector<Row> oneSided;
  if (!Plan(options, console, trees, tasks, oneSided)) return kTrouble;
  bool allCompared = true;
  for (const Found& tree : trees) {
    for (const FindProblem& problem : tree.problems) {
      console.Message(EscapedName(problem.path) + ": " + problem.words);
      allCompared = false;
    }
  }

  std::uint64_t allBytes = 0;
  for (const Task& task : tasks) allBytes += task.bytes;
  std::uint64_t bytesDone = 0;
  std::size_t done = 0;
  KeptAsTheyCome kept(options.sort, options.keep);
  // Sorted, the rows are held until the end: those the output needs alone.
  BestRows best(options.sort == SortKey::kNone ? SortKey::kAverage : options.sort, options.keep,
                streaming ? 0 : tasks.size());
  std::vector<Row> failures;
  // Pairs with an empty file: nothing to compare, and nothing wrong either.
  std::vector<Row> empties;
  // Raised by an interrupt, or when nobody reads the rows any more.
  // Never freed: a handler of the system's may still be raising it as the scan
  // ends (on Windows it runs on a thread of its own, which nothing waits for).
  static korvella_stop* const stop = korvella_stop_create();
  scan_system::StopOnInterrupt(stop);
  bool outputClosed = false;
  const auto bytesSoFar = [&](std::uint64_t inFlight) {
    return std::min(allBytes, bytesDone + inFlight);
  };
  console.Rows(HeaderLine(format));
  console.Progress(0, tasks.size(), 0, allBytes, true);
  CompareAll(
      tasks, options.jobs != 0 ? options.jobs : DefaultJobs(), stop,
      [&](std::size_t index, Row&& row) {
        ++done;
        bytesDone += tasks[index].bytes;
        if (row.EmptyFile() != 0) {
          if (!options.skipEmpty) empties.push_back(std::move(row));
        } else if (!row.Compared()) {
          allCompared = false;
          if (streaming) console.Message(FailureText(row));
          failures.push_back(std::move(row));
        } else if (!streaming) {
          best.Offer(std::move(row));
        } else if (kept.Take(row)) {
          console.Rows(RowLine(format, row));
        }
        console.Progress(done, tasks.size(), bytesDone, allBytes);
      },
      [&](std::uint64_t inFlight) {
        // Nobody reads the rows any more: a pipe whose reader has gone, or rows
        // refused as they were written (the end tells why).
        if (!outputClosed && !korvella_stop_raised(stop)) {
          outputClosed = scan_system::OutputClosed();
          if (outputClosed || console.RowsRefused()) korvella_stop_raise(stop);
        }
        console.Progress(done, tasks.size(), bytesSoFar(inFlight), allBytes);
      });
  // An interrupt noted before this ends the scan here; one after it, at once.
  scan_system::InterruptsEnd();
  if (scan_system::Interrupted()) {
    console.EraseProgress();
    scan_system::EndAsInterrupted();
  }
  if (outputClosed) {
    console.EraseProgress();
    scan_system::EndAsOutputClosed();
    console.Message("cannot write the rows: the output was closed");
    return kTrouble;
  }

  if (!streaming) {
    std::sort(failures.begin(), failures.end(),
              [](const Row& a, const Row& b) { return a.name < b.name; });
    for (const Row& row : failures) console.Message(FailureText(row));
    console.ReleaseRows();
    for (const Row& row : best.Take()) console.Rows(RowLine(format, row));
  }
  std::sort(empties.begin(), empties.end(),
            [](const Row& a, const Row& b) { return a.name < b.name; });
  for (const Row& row : empties) console.Rows(RowLine(format, row));
  for (const Row& row : oneSided) console.Rows(RowLine(format, row));
  if (!console.Flush()) return kTrouble;
  return allCompared ? kAllCompared : kSomeNotCompared;
}

}  // namespace

int main(int argc, char** argv) {
  // Names in UTF-8 on Windows too: every name a directory can hold can be named.
  std::vector<std::string> arguments =
      korvella::common::ProgramArguments(argc, argv, korvella::common::ArgumentText::kUtf8);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  std::string error;
  const ScanOptions options = ParseCommandLine(arguments, error);
  Console console(true, false);
  if (!error.empty()) {
    console.Message(error);
    console.Message("try 'korvella-scan --help' for more information");
    return kTrouble;
  }
  switch (options.action) {
    case ScanOptions::Action::kHelp: console.Rows(kUsage); return console.Flush() ? 0 : kTrouble;
    case ScanOptions::Action::kVersion:
      console.Rows(std::string("korvella-scan ") + korvella_version() + '\n');
      return console.Flush() ? 0 : kTrouble;
    case ScanOptions::Action::kScan: break;
  }
  return Scan(options);
}
