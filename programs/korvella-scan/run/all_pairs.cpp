#include "run/all_pairs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <span>
#include <utility>

#include "run/compare_all.h"
#include "system/system.h"

namespace korvella::scan {
namespace {

// Fed to the library in pieces of this much: the least it counts in place, on its
// two threads, and small enough that its second pass over a piece (the sum) finds
// the bytes still in the cache (16 MiB pieces took 1.3 x as long); a stop is seen
// between two.
constexpr std::uint64_t kPiece = 1 << 20;

using Counts = std::array<std::uint64_t, 256>;

// Memory taken from the system for a file's bytes, given back when dropped.
class FileMemory {
 public:
  FileMemory() = default;
  explicit FileMemory(std::uint64_t size)
      : bytes_(scan_system::TakeMemory(size)), size_(bytes_ != nullptr ? size : 0) {}
  FileMemory(FileMemory&& other) noexcept
      : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  FileMemory& operator=(FileMemory&& other) noexcept {
    if (this != &other) {
      scan_system::GiveBackMemory(bytes_, size_);
      bytes_ = std::exchange(other.bytes_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  FileMemory(const FileMemory&) = delete;
  FileMemory& operator=(const FileMemory&) = delete;
  ~FileMemory() { scan_system::GiveBackMemory(bytes_, size_); }
  unsigned char* Get() const { return bytes_; }

 private:
  unsigned char* bytes_ = nullptr;
  std::uint64_t size_ = 0;
};

// A file of the set read into memory; no bytes before, or when it could not be.
struct Held {
  FileMemory bytes;
  std::uint64_t size = 0;
  std::unique_ptr<Counts> counts;  // of the whole file
  bool Read() const { return bytes.Get() != nullptr; }
};

// The whole file as it is now (it may have changed since the walk), or false
// with the system's words. The memory is the file's alone, neither cleared nor
// copied: a set's files are as much memory as the budget allows.
bool ReadWhole(const std::string& path, Held& held, std::string& error) {
  const scan_system::OpenFile file = scan_system::OpenForReading(path, error);
  if (file == scan_system::kNotOpen) return false;
  // One byte more than the size measured: a file grown since is read to its end.
  std::uint64_t room = scan_system::SizeOf(file) + 1;
  FileMemory bytes(room);
  std::uint64_t done = 0;
  bool whole = bytes.Get() != nullptr;
  if (!whole) error = "not enough memory to hold the file";
  while (whole) {
    if (done == room) {
      FileMemory more(room * 2);
      if (more.Get() == nullptr) {
        error = "not enough memory to hold the file";
        whole = false;
        break;
      }
      std::memcpy(more.Get(), bytes.Get(), done);
      bytes = std::move(more);
      room *= 2;
    }
    const std::int64_t got = scan_system::Read(file, bytes.Get() + done, room - done, error);
    if (got < 0) whole = false;
    if (got <= 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  scan_system::Close(file);
  if (whole) {
    held.bytes = std::move(bytes);
    held.size = done;
  }
  return whole;
}

// Pairs up to this many the library counts at once, with no comparison made
// (korvella_compare_buffers).
constexpr std::uint64_t kAtOnce = 256 << 10;

// Rows of small pairs handed over at a time.
constexpr std::size_t kBatch = 64;

// Feeds `length` pairs to `comparison` in pieces and finishes it; a stop raised
// between two pieces drops what was fed and gives KORVELLA_ERROR_STOPPED.
int FeedPieces(korvella_comparison* comparison, const unsigned char* first,
               const unsigned char* second, std::uint64_t length, korvella_stop* stop,
               korvella_scores& scores) {
  if (comparison == nullptr) return KORVELLA_ERROR_OUT_OF_MEMORY;
  for (std::uint64_t at = 0; at < length; at += kPiece) {
    if (korvella_stop_raised(stop)) {
      korvella_reset(comparison);
      return KORVELLA_ERROR_STOPPED;
    }
    korvella_feed(comparison, first + at, second + at,
                  static_cast<std::size_t>(std::min(kPiece, length - at)));
  }
  return korvella_finish(comparison, &scores);
}

// The row of a pair held in memory, as the library's file comparison gives it;
// `comparison` (which starts anew after it) counts a large pair.
Row CountPair(korvella_comparison* comparison, const Held& first, const Held& second,
              korvella_stop* stop) {
  Row row;
  if (first.size == 0 || second.size == 0) {
    row.code = KORVELLA_ERROR_EMPTY;
    row.details = KORVELLA_FILE_EMPTY | (first.size == 0 ? KORVELLA_IN_FILE1 : KORVELLA_IN_FILE2);
    return row;
  }
  if (first.size != second.size) row.details |= KORVELLA_SIZES_DIFFER;
  const std::uint64_t length = std::min(first.size, second.size);
  if (length > kAtOnce) {
    row.code =
        FeedPieces(comparison, first.bytes.Get(), second.bytes.Get(), length, stop, row.scores);
  } else if (first.size == second.size && first.counts && second.counts) {
    // Each file's counts, taken once, are those of the bytes compared.
    row.code = korvella_compare_counted(first.bytes.Get(), second.bytes.Get(),
                                        static_cast<std::size_t>(length), first.counts->data(),
                                        second.counts->data(), &row.scores);
  } else {
    row.code = korvella_compare_buffers(first.bytes.Get(), second.bytes.Get(),
                                        static_cast<std::size_t>(length), &row.scores);
  }
  row.larger = std::max(first.size, second.size);
  return row;
}

// Adds the counts of `bytes` to `counts`, in pieces that korvella_count_bytes takes.
void CountBytes(const unsigned char* bytes, std::uint64_t length, Counts& counts) {
  for (std::uint64_t at = 0; at < length; at += kPiece) {
    korvella_count_bytes(bytes + at, static_cast<std::size_t>(std::min(kPiece, length - at)),
                         counts.data());
  }
}

// Which pairs of held file `first` with the files `others` the shortcut rules out
// (those not held are left to the caller): the bound of each pair from the
// histograms of the bytes it would compare. The longer file's are those of its
// leading bytes: `first`'s are counted once for all the shorter files, in
// ascending order of their sizes.
std::vector<bool> RuledOut(const Held& first, std::span<const std::size_t> others,
                           const std::vector<Held>& held,
                           const std::function<bool(const Row&)>& mayKeep) {
  std::vector<bool> out(others.size(), false);
  const auto decide = [&](std::size_t k, const Counts& counts1, const Counts& counts2) {
    const Held& second = held[others[k]];
    Row bound;
    if (korvella_bound_histograms(counts1.data(), counts2.data(), &bound.scores) != 0) return;
    bound.larger = std::max(first.size, second.size);
    out[k] = !mayKeep(bound);
  };
  std::vector<std::size_t> shorter;
  for (std::size_t k = 0; k < others.size(); ++k) {
    const Held& second = held[others[k]];
    if (!second.Read() || first.size == 0 || second.size == 0) continue;
    if (second.size < first.size) {
      shorter.push_back(k);
    } else if (second.size == first.size) {
      decide(k, *first.counts, *second.counts);
    } else {
      Counts leading{};
      CountBytes(second.bytes.Get(), first.size, leading);
      decide(k, *first.counts, leading);
    }
  }
  std::sort(shorter.begin(), shorter.end(), [&](std::size_t x, std::size_t y) {
    return held[others[x]].size < held[others[y]].size;
  });
  Counts leading{};
  std::uint64_t counted = 0;
  for (const std::size_t k : shorter) {
    const Held& second = held[others[k]];
    CountBytes(first.bytes.Get() + counted, second.size - counted, leading);
    counted = second.size;
    decide(k, leading, *second.counts);
  }
  return out;
}

}  // namespace

SetPlan PlanSet(const std::vector<SetFile>& files, std::uint64_t budget) {
  SetPlan plan;
  const std::uint64_t half = budget / 2;
  const auto held = [&](const SetFile& file) { return file.regular && file.size <= half; };
  // All of them at once when they fit together: each file read once.
  std::uint64_t total = 0;
  for (const SetFile& file : files) total += held(file) ? file.size : 0;
  const std::uint64_t room = total <= budget ? budget : half;
  std::uint64_t filled = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!held(files[i])) {
      plan.fromStorage.push_back(i);
      continue;
    }
    if (plan.blocks.empty() || filled + files[i].size > room) {
      plan.blocks.emplace_back();
      filled = 0;
    }
    plan.blocks.back().push_back(i);
    filled += files[i].size;
  }
  return plan;
}

std::uint64_t PairsOf(std::uint64_t count) { return count < 2 ? 0 : count * (count - 1) / 2; }

void CompareEveryPair(const std::vector<SetFile>& files, std::uint64_t budget, unsigned jobs,
                      korvella_stop* stop, const SetCalls& calls, std::uint64_t* reads) {
  const SetPlan plan = PlanSet(files, budget);
  std::vector<Held> held(files.size());
  std::vector<bool> refused(files.size(), false);
  std::mutex lock;  // over the calls, `refused` and `pairsDone`
  std::uint64_t pairsDone = 0;
  const auto refuse = [&](std::size_t file, const std::string& words) {
    if (refused[file]) return;
    refused[file] = true;
    calls.refused(file, words);
  };
  const auto waiting = [&] {
    const std::lock_guard<std::mutex> guard(lock);
    calls.waiting(pairsDone);
  };
  // A block's files are read on every job at once: a read's copy, and the fresh
  // memory it fills, cost as much processor time as a large file's pairs.
  const auto load = [&](const std::vector<std::size_t>& block) {
    RunJobs(
        block.size(), jobs, stop,
        [&](std::size_t unit, std::size_t) {
          const std::size_t file = block[unit];
          {
            const std::lock_guard<std::mutex> guard(lock);
            if (held[file].Read() || refused[file]) return;
            if (reads != nullptr) ++*reads;
          }
          std::string error;
          Held whole;
          const bool read = ReadWhole(*files[file].path, whole, error);
          // Counted once: for the shortcut, and for the small pairs of equal files.
          if (read && (calls.mayKeep || whole.size <= kAtOnce)) {
            whole.counts = std::make_unique<Counts>();
            CountBytes(whole.bytes.Get(), whole.size, *whole.counts);
          }
          const std::lock_guard<std::mutex> guard(lock);
          if (read) {
            held[file] = std::move(whole);
          } else {
            refuse(file, error);
          }
        },
        waiting);
  };
  const auto drop = [&](const std::vector<std::size_t>& block) {
    for (const std::size_t file : block) held[file] = Held{};
  };
  std::vector<std::unique_ptr<korvella_comparison, void (*)(korvella_comparison*)>> comparisons;
  for (std::size_t j = 0; j < JobsFor(files.size(), jobs); ++j) {
    comparisons.emplace_back(korvella_create(), korvella_destroy);
  }
  // One unit: a file of block `first` against a part of the files after it in
  // that block, or of block `second`; in parts enough for every job even when a
  // block holds a few large files.
  const auto pairsOfBlocks = [&](const std::vector<std::size_t>& first,
                                 const std::vector<std::size_t>& second, bool same) {
    const std::size_t parts = std::max<std::size_t>(
        1, std::min<std::size_t>(second.size(), (std::size_t{jobs} * 4 + first.size() - 1) /
                                                    std::max<std::size_t>(first.size(), 1)));
    RunJobs(
        first.size() * parts, jobs, stop,
        [&](std::size_t unit, std::size_t job) {
          const std::size_t line = unit / parts, part = unit % parts;
          const std::size_t a = first[line];
          if (!held[a].Read()) return;
          const std::size_t start = same ? line + 1 : 0;
          const std::size_t length = second.size() - std::min(start, second.size());
          const std::size_t begin = start + length * part / parts;
          const std::size_t end = start + length * (part + 1) / parts;
          const std::span<const std::size_t> others(second.data() + begin, end - begin);
          const std::vector<bool> ruledOut = calls.mayKeep
                                                 ? RuledOut(held[a], others, held, calls.mayKeep)
                                                 : std::vector<bool>(others.size(), false);
          if (const auto count = std::count(ruledOut.begin(), ruledOut.end(), true); count > 0) {
            const std::lock_guard<std::mutex> guard(lock);
            pairsDone += static_cast<std::uint64_t>(count);
            calls.passedOver(static_cast<std::uint64_t>(count));
          }
          // Small pairs' rows go out a batch at a time, under one taking of the
          // lock: one a pair kept the other job waiting on it.
          std::vector<std::pair<std::size_t, Row>> batch;
          const auto deliver = [&] {
            if (batch.empty()) return;
            const std::lock_guard<std::mutex> guard(lock);
            for (auto& [b, row] : batch) {
              ++pairsDone;
              calls.pair(a, b, std::move(row));
            }
            batch.clear();
          };
          for (std::size_t k = begin; k < end; ++k) {
            const std::size_t b = second[k];
            if (!held[b].Read() || ruledOut[k - begin]) continue;
            if (korvella_stop_raised(stop)) break;
            Row row = CountPair(comparisons[job].get(), held[a], held[b], stop);
            if (row.code == KORVELLA_ERROR_STOPPED) break;
            row.name = *files[a].path;
            row.name2 = *files[b].path;
            batch.emplace_back(b, std::move(row));
            // A large pair's row at once: it took long enough to be shown.
            if (batch.size() == kBatch || std::min(held[a].size, held[b].size) > kAtOnce) deliver();
          }
          deliver();
        },
        waiting);
  };
  for (std::size_t i = 0; i < plan.blocks.size() && !korvella_stop_raised(stop); ++i) {
    load(plan.blocks[i]);
    pairsOfBlocks(plan.blocks[i], plan.blocks[i], true);
    for (std::size_t j = i + 1; j < plan.blocks.size() && !korvella_stop_raised(stop); ++j) {
      load(plan.blocks[j]);
      pairsOfBlocks(plan.blocks[i], plan.blocks[j], false);
      drop(plan.blocks[j]);
    }
    drop(plan.blocks[i]);
  }
  // Each pair with a file too large to hold, from storage through the library.
  std::vector<Task> tasks;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<bool> fromStorage(files.size(), false);
  for (const std::size_t large : plan.fromStorage) fromStorage[large] = true;
  for (const std::size_t large : plan.fromStorage) {
    for (std::size_t other = 0; other < files.size(); ++other) {
      // A pair of two such files once, from the first of them.
      if (other == large || (other < large && fromStorage[other])) continue;
      const std::size_t a = std::min(large, other), b = std::max(large, other);
      pairs.emplace_back(a, b);
      tasks.push_back({files[a].path, files[b].path, *files[a].path, 0});
    }
  }
  if (tasks.empty() || korvella_stop_raised(stop)) return;
  std::vector<KeptFile> kept(JobsFor(tasks.size(), jobs));
  RunJobs(
      tasks.size(), jobs, stop,
      [&](std::size_t unit, std::size_t job) {
        const auto [a, b] = pairs[unit];
        {
          const std::lock_guard<std::mutex> guard(lock);
          if (refused[a] || refused[b]) return;
        }
        const korvella_watch watch{nullptr, nullptr, stop};
        Row row = Compare(tasks[unit], kept[job], &watch);
        if (row.code == KORVELLA_ERROR_STOPPED) return;
        row.name2 = *files[b].path;
        const std::lock_guard<std::mutex> guard(lock);
        const bool ofOneFile =
            !row.notOpened.empty() || (row.details & (KORVELLA_IN_FILE1 | KORVELLA_IN_FILE2)) != 0;
        if (!row.Compared() && row.EmptyFile() == 0 && ofOneFile) {
          // What concerns one file is told once, and leaves the file out.
          const bool first = row.failedFile.data() == files[a].path->data();
          refuse(first ? a : b, row.notOpened.empty()
                                    ? std::string(korvella_strerror(row.code)) + " (code " +
                                          std::to_string(row.code) + ")"
                                    : row.notOpened);
          return;
        }
        ++pairsDone;
        calls.pair(a, b, std::move(row));
      },
      waiting);
}

Groups::Groups(std::size_t files) : parent_(files) {
  std::iota(parent_.begin(), parent_.end(), std::size_t{0});
}

std::size_t Groups::Root(std::size_t file) {
  while (parent_[file] != file) {
    parent_[file] = parent_[parent_[file]];
    file = parent_[file];
  }
  return file;
}

void Groups::Join(std::size_t a, std::size_t b) {
  const std::size_t x = Root(a), y = Root(b);
  if (x != y) parent_[std::max(x, y)] = std::min(x, y);
}

Groups::Result Groups::Gather(const std::function<bool(std::size_t, std::size_t)>& before) {
  std::vector<std::vector<std::size_t>> byRoot(parent_.size());
  for (std::size_t file = 0; file < parent_.size(); ++file) byRoot[Root(file)].push_back(file);
  Result result;
  for (std::vector<std::size_t>& members : byRoot) {
    if (members.size() == 1) result.alone.push_back(members[0]);
    if (members.size() < 2) continue;
    std::sort(members.begin(), members.end(), before);
    result.groups.push_back(std::move(members));
  }
  std::sort(result.groups.begin(), result.groups.end(),
            [&before](const std::vector<std::size_t>& x, const std::vector<std::size_t>& y) {
              if (x.size() != y.size()) return x.size() > y.size();
              return before(x[0], y[0]);
            });
  std::sort(result.alone.begin(), result.alone.end(), before);
  return result;
}

}  // namespace korvella::scan
