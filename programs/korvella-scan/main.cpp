// korvella-scan: one file against every file under some paths, or two trees side
// by side, through libkorvella's C interface alone; rows with korvella's digits.
#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "find/find.h"
#include "korvella.h"
#include "rows/format.h"
#include "rows/order.h"
#include "rows/picture.h"
#include "run/all_pairs.h"
#include "run/command_line.h"
#include "run/compare_all.h"
#include "run/console.h"
#include "system/arguments.h"
#include "system/interrupts.h"
#include "system/streams.h"
#include "system/system.h"

namespace {

using namespace korvella::scan;
namespace scan_system = korvella::scan_system;
namespace common = korvella::common;

constexpr int kAllCompared = 0;
constexpr int kSomeNotCompared = 1;
constexpr int kTrouble = 2;

// The stop an interrupt raises; set before the handler that reads it.
korvella_stop* interruptStop = nullptr;

void StopOnInterrupt(korvella_stop* stop) {
  interruptStop = stop;
  common::StopOnInterrupt([] { korvella_stop_raise(interruptStop); });
}

std::string FailureText(const Row& row) {
  if (!row.notOpened.empty()) return EscapedName(row.failedFile) + ": " + row.notOpened;
  return EscapedName(row.failedFile) + ": " + korvella_strerror(row.code) + " (code " +
         std::to_string(row.code) + ")";
}

// Walks each PATH, and gives `take` each file found once: a PATH given again is
// not walked again, and a file that an earlier PATH found (one PATH under
// another) is left to that one. Within one PATH, each name of a file is given.
void WalkOnce(const ScanOptions& options, std::vector<Found>& trees,
              const std::function<void(const FoundFile&)>& take) {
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
      const std::pair<std::uint64_t, std::uint64_t> id{file.id.device, file.id.node};
      if (file.id != scan_system::FileId{} && taken.count(id) != 0) continue;
      // Only a later PATH can meet the file again.
      if (i + 1 < options.paths.size()) here.insert(id);
      take(file);
    }
    taken.merge(here);
  }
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
  WalkOnce(options, trees, [&](const FoundFile& file) {
    // The reference itself, by whatever name leads to it.
    if (file.id == reference.id) return;
    if (file.size < options.minSize) return;
    tasks.push_back({&options.reference, &file.path, file.path, file.size});
  });
  return true;
}

// Raises `stop` once nobody reads the rows any more: a pipe whose reader has
// gone (noted in `outputClosed`), or rows refused as they were written (the end
// tells why).
void WatchOutput(Console& console, korvella_stop* stop, bool& outputClosed) {
  if (outputClosed || korvella_stop_raised(stop)) return;
  outputClosed = common::OutputClosed();
  if (outputClosed || console.RowsRefused()) korvella_stop_raise(stop);
}

// An interrupt noted ends the program here, as the interrupt would have; the
// output closed ends it too, or gives the status that says so.
bool EndIfStopped(Console& console, bool outputClosed, int& status) {
  common::InterruptsEnd();
  if (common::Interrupted()) {
    // The rows compared so far, as they would have come.
    console.WriteStreamedRows();
    console.EraseProgress();
    common::EndAsInterrupted();
  }
  if (!outputClosed) {
    // What comes next (a picture, the rows held) may take a while.
    console.WriteStreamedRows();
    return false;
  }
  console.EraseProgress();
  common::EndAsOutputClosed();
  console.Message("cannot write the rows: the output was closed");
  status = kTrouble;
  return true;
}

// Every file under the PATHs against every other: the pairs' rows, or the groups
// they join.
int ScanSet(const ScanOptions& options) {
  const bool terminalOut = common::IsTerminal(common::Stream::kOut);
  const Format format = options.format.value_or(terminalOut ? Format::kTable : Format::kTsv);
  const bool streaming = options.sort == SortKey::kNone && !options.groups;
  // A progress line of pairs, on a terminal alone.
  const bool terminalError = common::IsTerminal(common::Stream::kError);
  Console console(streaming, terminalError);
  for (const std::string& path : options.paths) {
    const scan_system::FileStatus root = scan_system::StatusOf(path, true);
    if (!root.found) {
      console.Message(EscapedName(path) + ": " + root.error);
      return kTrouble;
    }
  }
  std::vector<Found> trees;
  std::vector<SetFile> files;
  WalkOnce(options, trees, [&](const FoundFile& file) {
    if (file.size >= options.minSize) files.push_back({&file.path, file.size, file.regular});
  });
  bool allCompared = true;
  for (const Found& tree : trees) {
    for (const FindProblem& problem : tree.problems) {
      console.Message(EscapedName(problem.path) + ": " + problem.words);
      allCompared = false;
    }
  }
  // In byte order of their names: a pair's first name is the lesser.
  std::sort(files.begin(), files.end(),
            [](const SetFile& a, const SetFile& b) { return *a.path < *b.path; });
  const std::uint64_t pairs = PairsOf(files.size());
  // The picture holds every pair's average until the end: 4 bytes a pair.
  constexpr std::size_t kMostPictured = 8192;
  if (options.svg && files.size() > kMostPictured) {
    console.Message("--svg draws sets of at most 8192 files, not " + std::to_string(files.size()));
    return kTrouble;
  }
  std::optional<PairMatrix> matrix;
  if (options.svg) matrix.emplace(files.size());
  if (files.size() < 2) {
    console.Message(files.empty() ? "no file found: no pairs to compare"
                                  : "one file found: no pairs to compare");
  }

  std::uint64_t done = 0;
  KeptAsTheyCome kept(options.sort, options.keep);
  const SortKey rank = options.sort == SortKey::kNone ? SortKey::kAverage : options.sort;
  BestRows best(rank, options.keep, streaming || options.groups ? 0 : pairs);
  Groups groups(files.size());
  std::vector<Row> empties;
  std::vector<std::pair<std::string_view, std::string>> refused;
  std::vector<bool> unread(files.size(), false);  // in no pair, so in no group either
  static korvella_stop* const stop = korvella_stop_create();
  StopOnInterrupt(stop);
  bool outputClosed = false;
  console.Rows(options.groups ? GroupHeaderLine(format) : HeaderLine(format, true));
  console.PairProgress(0, pairs, true);
  const SetCalls calls{[&](std::size_t first, std::size_t second, Row&& row) {
                         ++done;
                         if (matrix && row.Compared()) {
                           matrix->Set(first, second, static_cast<float>(row.scores.average_value));
                         }
                         if (row.EmptyFile() != 0) {
                           if (!options.skipEmpty && !options.groups)
                             empties.push_back(std::move(row));
                         } else if (!row.Compared()) {
                           // What failed for the pair itself (memory, the arithmetic):
                           // told, and no row.
                           allCompared = false;
                           const std::string words = EscapedName(row.name2) + ": " +
                                                     korvella_strerror(row.code) + " (code " +
                                                     std::to_string(row.code) + ")";
                           if (streaming) console.Message(EscapedName(row.name) + " with " + words);
                           refused.emplace_back(row.name, " with " + words);
                         } else if (options.groups) {
                           if (AtLeastMin(row, rank, options.keep)) groups.Join(first, second);
                         } else if (!streaming) {
                           best.Offer(std::move(row));
                         } else if (kept.Take(row)) {
                           console.Rows(RowLine(format, row));
                         }
                         console.PairProgress(done, pairs);
                       },
                       [&](std::size_t file, const std::string& words) {
                         allCompared = false;
                         unread[file] = true;
                         if (streaming)
                           console.Message(EscapedName(*files[file].path) + ": " + words);
                         refused.emplace_back(*files[file].path, ": " + words);
                       },
                       [&](std::uint64_t) {
                         WatchOutput(console, stop, outputClosed);
                         console.PairProgress(done, pairs);
                       },
                       // A pair whose bound falls below the minimum need not be
                       // counted: its row would not be kept, nor join a group. The
                       // picture shows every pair's score.
                       (options.keep.min || options.keep.minShare) && !matrix
                           ? std::function<bool(const Row&)>([&](const Row& bound) {
                               return AtLeastMin(bound, rank, options.keep);
                             })
                           : nullptr,
                       [&](std::uint64_t count) { done += count; }};
  CompareEveryPair(files, options.memory, options.jobs != 0 ? options.jobs : DefaultJobs(), stop,
                   calls);
  if (int status = 0; EndIfStopped(console, outputClosed, status)) return status;

  if (!streaming) {
    std::sort(refused.begin(), refused.end());
    for (const auto& [name, words] : refused) console.Message(EscapedName(name) + words);
  }
  console.ReleaseRows();
  const Groups::Result gathered = groups.Gather(
      [&files](std::size_t a, std::size_t b) { return *files[a].path < *files[b].path; });
  if (matrix) {
    std::vector<std::string_view> names;
    for (const SetFile& file : files) names.push_back(*file.path);
    const std::string title =
        std::to_string(files.size()) + " files, " + std::to_string(pairs) +
        " pairs: the average score of each pair" +
        (options.groups ? ", in groups of at least " + *options.keep.min : std::string());
    const std::vector<std::size_t> order = PictureOrder(
        *matrix, options.groups ? gathered.groups : std::vector<std::vector<std::size_t>>{});
    std::string error;
    if (!scan_system::WriteWholeFile(*options.svg, SetPicture(*matrix, names, order, title),
                                     error)) {
      console.Message(EscapedName(*options.svg) + ": " + error);
      console.Flush();
      return kTrouble;
    }
  }
  if (options.groups) {
    for (std::size_t g = 0; g < gathered.groups.size(); ++g) {
      for (const std::size_t file : gathered.groups[g]) {
        console.Rows(GroupLine(format, g + 1, *files[file].path));
      }
    }
    if (!options.groupedOnly) {
      for (const std::size_t file : gathered.alone) {
        if (!unread[file]) console.Rows(GroupLine(format, 0, *files[file].path));
      }
    }
  } else {
    if (!streaming) {
      for (const Row& row : best.Take()) console.Rows(RowLine(format, row));
    }
    std::sort(empties.begin(), empties.end(), [](const Row& a, const Row& b) {
      return std::tie(a.name, a.name2) < std::tie(b.name, b.name2);
    });
    for (const Row& row : empties) console.Rows(RowLine(format, row));
  }
  if (!console.Flush()) return kTrouble;
  return allCompared ? kAllCompared : kSomeNotCompared;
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
  StopOnInterrupt(stop);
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
        WatchOutput(console, stop, outputClosed);
        console.Progress(done, tasks.size(), bytesSoFar(inFlight), allBytes);
      });
  // An interrupt noted before this ends the scan here; one after it, at once.
  if (int status = 0; EndIfStopped(console, outputClosed, status)) return status;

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
  if (options.action == ScanOptions::Action::kScan && options.all) return ScanSet(options);
  switch (options.action) {
    case ScanOptions::Action::kHelp: console.Rows(kUsage); return console.Flush() ? 0 : kTrouble;
    case ScanOptions::Action::kVersion:
      console.Rows(std::string("korvella-scan ") + korvella_version() + '\n');
      return console.Flush() ? 0 : kTrouble;
    case ScanOptions::Action::kScan: break;
  }
  return Scan(options);
}
