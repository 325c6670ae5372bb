// libkorvella's C interface: the engine, the 80-bit type, the read loop and the
// formatting of the scores, the same operations in the same order as the
// program. No process state, no exit, nothing printed: every entry runs, error
// paths included, under an ArithmeticCheck, which keeps the caller's
// floating-point state and turns what would trap into a code; files are read
// with errors of the call's own, not the program's pending slot. A caller's
// thread cancelled during a call acts on it once the call has returned, with
// nothing left open.
// The C interface alone keeps the default visibility; the objects are built hidden.
#pragma GCC visibility push(default)
#include "korvella.h"
#pragma GCC visibility pop

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/engine.h"
#include "engine/gathered.h"
#include "engine/scores.h"
#include "extended/extended.h"
#include "files/feed_plan.h"
#include "files/plan.h"
#include "map/window_map.h"
#include "platform/platform.h"
#include "results/result.h"

struct korvella_comparison {
  // Small pieces waiting to be counted; the memory is taken at the first small
  // piece. Before the engine, so that they outlive a set still in count when it
  // ends.
  korvella::GatheredPieces gathered;
  // Its thread waits between calls only while pairs are fed; a child made by
  // fork() meanwhile counts without it.
  korvella::PairCounting engine;
  std::uint64_t fed = 0;   // pairs counted
  std::uint16_t code = 0;  // the first exception noted since the start
};

static_assert(KORVELLA_ERROR_DIVISION_BY_ZERO == korvella::platform::kDivisionByZero &&
              KORVELLA_ERROR_OVERFLOW == korvella::platform::kOverflow &&
              KORVELLA_ERROR_INVALID_OPERATION == korvella::platform::kInvalidOperation);

struct korvella_stop {
  std::atomic<int> raised{0};
};
// Raised from signal handlers: a plain store, no lock behind it.
static_assert(std::atomic<int>::is_always_lock_free);

namespace {

void StartAnew(korvella_comparison& comparison) {
  comparison.engine.Begin();
  comparison.fed = 0;
  comparison.code = 0;
  comparison.gathered.Drop();
}

// Counts `count` pairs, under the caller's ArithmeticCheck.
void Count(korvella_comparison& comparison, const unsigned char* bytes1,
           const unsigned char* bytes2, std::size_t count, korvella::Keeping keeping,
           const korvella::ArithmeticCheck& check) {
  try {
    comparison.engine.Feed(bytes1, bytes2, count, keeping);
    comparison.fed += count;
    if (comparison.code == 0) comparison.code = check.Code();
  } catch (...) {
    if (comparison.code == 0) comparison.code = KORVELLA_ERROR_OUT_OF_MEMORY;
  }
}

// Hands the pairs gathered to the engine, before any later ones; the set is left
// alone until the other one is handed over too.
void CountGathered(korvella_comparison& comparison, const korvella::ArithmeticCheck& check) {
  const korvella::GatheredPieces::Set set = comparison.gathered.HandOver();
  if (set.count == 0) return;
  Count(comparison, set.bytes1, set.bytes2, set.count, korvella::Keeping::UntilNextCall, check);
}

// The double nearest to `value`, ties to even, in integers: no floating-point
// setting of the caller's is asked. Scores are 0 or normal and far from double's
// limits.
double NearestDouble(korvella::Extended value) {
  const korvella::ExtendedBits bits = value.Bits();
  const bool negative = (bits.signAndExponent & 0x8000) != 0;
  const int exponent = bits.signAndExponent & 0x7FFF;
  if (bits.significand == 0) return negative ? -0.0 : 0.0;
  std::uint64_t top = bits.significand >> 11;  // 53 bits
  const std::uint64_t below = bits.significand & 0x7FF;
  if (below > 0x400 || (below == 0x400 && (top & 1) != 0)) ++top;  // 2^53 at most: exact
  const double magnitude = std::ldexp(static_cast<double>(top), exponent - 16383 - 52);
  return negative ? -magnitude : magnitude;
}

void CopyText(char (&to)[32], const std::string& text) {
  const std::size_t length = text.size() < sizeof to ? text.size() : sizeof to - 1;
  std::memcpy(to, text.data(), length);
  to[length] = '\0';
}

// A result as the report prints it. Throws std::bad_alloc.
korvella_scores ScoresOf(const korvella::ComparisonResult& found) {
  const korvella::ScoreTexts texts = korvella::TextsOf(found);
  korvella_scores result{};
  result.compared_length = found.ComparedLength;
  CopyText(result.precise, texts.precise);
  CopyText(result.statistical, texts.statistical);
  CopyText(result.average, texts.average);
  result.precise_value = NearestDouble(found.precise);
  result.statistical_value = NearestDouble(found.statistical);
  result.average_value = NearestDouble(found.average);
  return result;
}

// The scores of `fed` pairs (at least 1). Throws std::bad_alloc.
korvella_scores ScoresOf(const korvella::Scores& scores, std::uint64_t fed) {
  return ScoresOf(korvella::ResultOf(fed, scores));
}

// What comparing two files needs while it runs, as the program has it.
struct FileComparison {
  korvella::ReadBuffers buffers;
  // After the buffers, so ended before them: a piece of them may be in count.
  korvella::PairCounting engine;
};

// The memory of the file comparisons under way and of the next ones.
constinit korvella::platform::PageCache comparisonMemory(sizeof(FileComparison));

// A block of it for one comparison, given back at the end.
struct Kept {
  korvella::platform::PageMemory block = comparisonMemory.Take();
  Kept() = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept() { comparisonMemory.Give(std::move(block)); }
};

// What a file comparison tells besides its code: the caller's `details` and
// `system_error`, or places of its own where the caller gave none; both start at 0.
struct FileOutcome {
  FileOutcome(int* detailsOut, int* systemErrorOut)
      : details(detailsOut != nullptr ? *detailsOut : ownDetails),
        systemError(systemErrorOut != nullptr ? *systemErrorOut : ownSystemError) {
    details = 0;
    systemError = 0;
  }
  FileOutcome(const FileOutcome&) = delete;
  FileOutcome& operator=(const FileOutcome&) = delete;
  // A failure of the system with `input`, as its code.
  int Failed(int input, korvella::platform::SystemError error) {
    details |= input;
    systemError = static_cast<int>(error.system);
    return error.code;
  }
  int ownDetails = 0;
  int ownSystemError = 0;
  int& details;
  int& systemError;
};

// What watches a file comparison: the caller's progress function and stop.
class Watching {
 public:
  // How often the caller is told, at most.
  static constexpr std::uint64_t kTellEveryMs = 100;

  explicit Watching(const korvella_watch* watch)
      : progress_(watch != nullptr ? watch->progress : nullptr),
        context_(watch != nullptr ? watch->context : nullptr),
        stop_(watch != nullptr ? watch->stop : nullptr) {}
  // Whether the comparison is to stop: the stop raised, or the caller's function
  // said so.
  bool Stopped() {
    if (!stopped_ && stop_ != nullptr && stop_->raised.load(std::memory_order_acquire) != 0)
      stopped_ = true;
    return stopped_;
  }
  void Begin(std::uint64_t total) {
    total_ = total;
    if (progress_ != nullptr) next_ = korvella::platform::MonotonicMilliseconds() + kTellEveryMs;
  }
  void Extend(std::uint64_t more) { total_ += more; }
  // Tells the caller, with its own floating-point state, when it is time to.
  void Progressed(std::uint64_t done, korvella::ArithmeticCheck& check) {
    if (progress_ == nullptr || stopped_) return;
    const std::uint64_t now = korvella::platform::MonotonicMilliseconds();
    if (now < next_) return;
    int answer = 0;
    {
      const korvella::CallersTurn turn(check);
      answer = progress_(context_, done, total_);
    }
    if (answer != 0) stopped_ = true;
    // From the end of the call: a slow function is not called back to back.
    next_ = korvella::platform::MonotonicMilliseconds() + kTellEveryMs;
  }

 private:
  korvella_progress_function progress_;
  void* context_;
  const korvella_stop* stop_;
  bool stopped_ = false;
  std::uint64_t total_ = 0;
  std::uint64_t next_ = 0;
};

// The library's reader: a failed or short read is noted, with its input, and
// stops the loop; so does the watch's stop, before a read.
struct LibraryReader {
  FileOutcome& noted;
  Watching& watching;
  korvella::ArithmeticCheck& check;
  int code = 0;
  bool Read(korvella::Input input, korvella::platform::FileHandle file, std::uint64_t offset,
            unsigned char* buffer, std::int32_t length) {
    if (watching.Stopped()) {
      code = KORVELLA_ERROR_STOPPED;
      return false;
    }
    korvella::platform::SystemError error;
    const std::int32_t delivered =
        offset == korvella::kAtPosition
            ? korvella::platform::ReadFully(file, buffer, length, error)
            : korvella::platform::ReadFullyAt(file, offset, buffer, length, error);
    if (!error && delivered == length) return true;
    if (!error) error.code = KORVELLA_ERROR_ENDED_EARLY;
    code = noted.Failed(input == korvella::Input::First ? KORVELLA_IN_FILE1 : KORVELLA_IN_FILE2,
                        error);
    return false;
  }
  void Extend(std::uint64_t more) { watching.Extend(more); }
  void Progressed(std::uint64_t done) { watching.Progressed(done, check); }
};

// The scores of `length` pairs written to `out` and 0, unless a code was noted
// before (`noted`) or the check found an exception in the arithmetic: then that
// code, `out` left alone. Throws std::bad_alloc.
int HandOver(const korvella::Scores& scores, std::uint64_t length, int noted, korvella_scores* out,
             const korvella::ArithmeticCheck& check) {
  const korvella_scores result = ScoresOf(scores, length);
  const int code = noted != 0 ? noted : check.Code();
  if (code == 0) *out = result;
  return code;
}

// Reads both inputs of a small plan whole and counts them at once, as the read
// loop's reads would meet them; under the caller's check.
int CompareSmall(const korvella::ReadPlan& plan, korvella_scores* out, FileOutcome& noted,
                 Watching& watching, korvella::ArithmeticCheck& check) {
  try {
    const auto length = static_cast<std::int32_t>(plan.length);
    const std::unique_ptr<unsigned char[]> bytes(new unsigned char[2 * plan.length]);
    LibraryReader reader{noted, watching, check};
    if (!reader.Read(korvella::Input::First, plan.file1, korvella::kAtPosition, bytes.get(),
                     length) ||
        !reader.Read(korvella::Input::Second, plan.file2, korvella::kAtPosition,
                     bytes.get() + length, length)) {
      return reader.code;
    }
    return HandOver(korvella::ScoresAtOnce(bytes.get(), bytes.get() + length, plan.length),
                    plan.length, 0, out, check);
  } catch (...) {
    return KORVELLA_ERROR_OUT_OF_MEMORY;
  }
}

// Compares two open inputs from their positions on, under the caller's check,
// as the program does after opening them.
int CompareOpen(korvella::platform::FileHandle file1, korvella::platform::FileHandle file2,
                korvella_scores* out, FileOutcome& noted, Watching& watching,
                korvella::ArithmeticCheck& check) {
  if (watching.Stopped()) return KORVELLA_ERROR_STOPPED;
  const korvella::PairPlan plan = korvella::PlanComparison(file1, file2);
  const int inInput = plan.input == korvella::Input::First ? KORVELLA_IN_FILE1 : KORVELLA_IN_FILE2;
  switch (plan.step) {
    case korvella::PairPlan::Step::kMeasureFailed: return noted.Failed(inInput, plan.error);
    case korvella::PairPlan::Step::kEmpty:
      noted.details |= KORVELLA_FILE_EMPTY | inInput;
      return KORVELLA_ERROR_EMPTY;
    case korvella::PairPlan::Step::kReady: break;
  }
  if (plan.SizesDiffer()) noted.details |= KORVELLA_SIZES_DIFFER;
  if (plan.read.length <= korvella::kCountedAtOnce)
    return CompareSmall(plan.read, out, noted, watching, check);
  try {
    // In memory of its own, kept for the next comparison or given back to the
    // system (see PageCache). Not value-initialized: the buffers are written
    // before they are read.
    const Kept memory;
    if (!memory.block) return KORVELLA_ERROR_OUT_OF_MEMORY;
    const std::unique_ptr<FileComparison, void (*)(FileComparison*)> files(
        new (memory.block.Bytes()) FileComparison,
        [](FileComparison* ended) { ended->~FileComparison(); });
    files->engine.Begin();
    watching.Begin(plan.read.length);
    LibraryReader reader{noted, watching, check};
    if (!korvella::FeedPlan(plan.read, files->engine, files->buffers, reader)) return reader.code;
    // Stopped by the last word of the caller's function: every pair has been read,
    // but the caller asked for no result.
    if (watching.Stopped()) return KORVELLA_ERROR_STOPPED;
    return HandOver(files->engine.Finish(plan.read.length), plan.read.length, 0, out, check);
  } catch (...) {
    return KORVELLA_ERROR_OUT_OF_MEMORY;
  }
}

// Tells the caller's functions of a map's windows and ranges, with the caller's
// own floating-point state; notes an exception of the arithmetic, or memory
// lacking for a window's texts, and stops the map on it.
class CallersMapSink : public korvella::MapSink {
 public:
  CallersMapSink(const korvella_map_options& options, korvella::ArithmeticCheck& check)
      : options_(options), check_(check) {}
  bool Window(std::uint64_t offset, std::uint64_t length, const korvella::Scores& scores) override {
    korvella_window window{};
    window.offset = offset;
    try {
      window.scores = ScoresOf(scores, length);
    } catch (...) {
      code = KORVELLA_ERROR_OUT_OF_MEMORY;
      return false;
    }
    if ((code = check_.Code()) != 0) return false;
    const korvella::CallersTurn turn(check_);
    return Told(options_.on_window(options_.context, &window));
  }
  bool Run(const korvella::DifferingRun& run) override {
    const korvella_range range{run.offset, run.length, run.differing};
    const korvella::CallersTurn turn(check_);
    return Told(options_.on_range(options_.context, &range));
  }
  int code = 0;  // why the map was stopped

 private:
  bool Told(int answer) {
    if (answer == 0) return true;
    code = KORVELLA_ERROR_STOPPED;
    return false;
  }
  const korvella_map_options& options_;
  korvella::ArithmeticCheck& check_;
};

// What a map reads at once of each file: whole windows where they are small, so
// that none is cut.
constexpr std::uint64_t kMapPiece = 1024 * 1024;

// Maps two open inputs, each from its position and skip on, under the caller's
// check.
int MapOpen(korvella::platform::FileHandle file1, korvella::platform::FileHandle file2,
            const korvella_map_options& options, korvella_scores* whole, FileOutcome& noted,
            Watching& watching, korvella::ArithmeticCheck& check) {
  namespace platform = korvella::platform;
  // A map that would tell nothing reads nothing.
  if (options.on_window == nullptr && options.on_range == nullptr && whole == nullptr) {
    return KORVELLA_ERROR_INVALID_ARGUMENT;
  }
  if (watching.Stopped()) return KORVELLA_ERROR_STOPPED;
  // Where each file's pairs start, and how many it holds from there.
  std::uint64_t start[2] = {0, 0}, held[2] = {0, 0};
  const platform::FileHandle files[2] = {file1, file2};
  const std::uint64_t skips[2] = {options.skip1, options.skip2};
  const int bits[2] = {KORVELLA_IN_FILE1, KORVELLA_IN_FILE2};
  for (int i = 0; i < 2; ++i) {
    platform::SystemError error;
    std::uint64_t position = 0;
    const std::uint64_t remaining = platform::QueryRemainingLength(files[i], error, &position);
    if (error) return noted.Failed(bits[i], error);
    held[i] = remaining > skips[i] ? remaining - skips[i] : 0;
    if (held[i] != 0) start[i] = position + skips[i];
  }
  if (options.limit == 0) return KORVELLA_ERROR_EMPTY;
  for (int i = 0; i < 2; ++i) {
    if (held[i] == 0) {
      noted.details |= KORVELLA_FILE_EMPTY | bits[i];
      return KORVELLA_ERROR_EMPTY;
    }
  }
  if (held[0] != held[1]) noted.details |= KORVELLA_SIZES_DIFFER;
  const std::uint64_t length = std::min({held[0], held[1], options.limit});
  const std::uint64_t window = options.window != 0 ? options.window : (length + 99) / 100;
  const std::uint64_t piece = window < kMapPiece ? window * (kMapPiece / window) : kMapPiece;
  try {
    // Two sets of buffers that take turns: the engines count one while the next
    // pieces are read into the other. Before the engines, so that they outlive a
    // piece still in count when the map ends.
    const std::size_t bufferSize = static_cast<std::size_t>(std::min(piece, length));
    const std::unique_ptr<unsigned char[]> bytes(new unsigned char[4 * bufferSize]);
    CallersMapSink sink(options, check);
    korvella::WindowMap map(length, window, options.join, options.on_window != nullptr,
                            options.on_range != nullptr, sink);
    std::unique_ptr<korvella::PairCounting> all;
    if (whole != nullptr) {
      all = std::make_unique<korvella::PairCounting>();
      all->Begin();
    }
    watching.Begin(length);
    LibraryReader reader{noted, watching, check};
    // Windows longer than a piece are read a piece at a time within one window.
    // While a window's pairs have all been equal, its pieces are held back, not
    // counted: one equal to its end is scored without a count, and at its first
    // difference file 1's equal start is read again and fed first (the program
    // saves so where files start alike). The map's engine holds nothing then, so
    // the sets still take turns safely.
    const bool holdBack = window > bufferSize;
    std::uint64_t heldBack = 0;  // pairs heldBack back at the start of the window under way
    std::unique_ptr<unsigned char[]> again;  // for reading them again
    for (std::uint64_t done = 0, turn = 0; done < length; turn ^= 1) {
      unsigned char* const bytes1 = bytes.get() + 2 * turn * bufferSize;
      unsigned char* const bytes2 = bytes1 + bufferSize;
      const std::uint64_t windowStart = done - done % window;
      const std::uint64_t windowEnd = std::min(length, windowStart + window);
      const auto count =
          static_cast<std::int32_t>(std::min<std::uint64_t>(bufferSize, windowEnd - done));
      if (!reader.Read(korvella::Input::First, file1, start[0] + done, bytes1, count) ||
          !reader.Read(korvella::Input::Second, file2, start[1] + done, bytes2, count)) {
        return reader.code;
      }
      const auto pairs = static_cast<std::size_t>(count);
      if (all) all->Feed(bytes1, bytes2, pairs, korvella::Keeping::UntilNextCall);
      const bool holding = holdBack && heldBack == done - windowStart;
      if (holding && std::memcmp(bytes1, bytes2, pairs) == 0) {
        heldBack += pairs;
        if (done + pairs == windowEnd) {
          if (!map.SkipEqual(heldBack)) return sink.code;
          heldBack = 0;
        }
      } else {
        if (holding && heldBack != 0) {
          if (!again) again = std::make_unique<unsigned char[]>(bufferSize);
          for (std::uint64_t at = 0; at < heldBack;) {
            const auto part =
                static_cast<std::int32_t>(std::min<std::uint64_t>(bufferSize, heldBack - at));
            if (!reader.Read(korvella::Input::First, file1, start[0] + windowStart + at,
                             again.get(), part)) {
              return reader.code;
            }
            const auto partPairs = static_cast<std::size_t>(part);
            if (!map.Feed(again.get(), again.get(), partPairs, korvella::Keeping::ThisCall)) {
              return sink.code;
            }
            at += partPairs;
          }
          heldBack = 0;
        }
        if (!map.Feed(bytes1, bytes2, pairs, korvella::Keeping::UntilNextCall)) return sink.code;
      }
      done += pairs;
      reader.Progressed(done);
    }
    if (!map.End()) return sink.code;
    if (watching.Stopped()) return KORVELLA_ERROR_STOPPED;
    if (!all) return check.Code();
    return HandOver(all->Finish(length), length, 0, whole, check);
  } catch (...) {
    return KORVELLA_ERROR_OUT_OF_MEMORY;
  }
}

// Opens two files by name, as the file comparisons do, runs `work` on them under
// the call's check and closes them: `work`'s code, or the failure to open.
template <class Work>
int WithFilesNamed(const char* name1, const char* name2, FileOutcome& noted, Watching& watching,
                   Work work) {
  namespace platform = korvella::platform;
  if (watching.Stopped()) return KORVELLA_ERROR_STOPPED;
  platform::SystemError error;
  const platform::FileHandle file1 = platform::OpenForReading(name1, error);
  if (error) return noted.Failed(KORVELLA_IN_FILE1, error);
  const platform::FileHandle file2 = platform::OpenForReading(name2, error);
  if (error) {
    platform::ReleaseFile(file1);
    return noted.Failed(KORVELLA_IN_FILE2, error);
  }
  const int code = work(file1, file2);
  platform::ReleaseFile(file1);
  platform::ReleaseFile(file2);
  return code;
}

// The common total of a caller's two byte counts; false when their totals differ
// or exceed UINT64_MAX. Every count added and every carry noted, with no
// branch: a set's small pairs call this for each pair.
bool TotalOf(const uint64_t counts1[256], const uint64_t counts2[256], std::uint64_t& total) {
  std::uint64_t total1 = 0, total2 = 0;
  bool tooMany = false;
  for (std::size_t value = 0; value < 256; ++value) {
    tooMany |= __builtin_add_overflow(total1, counts1[value], &total1);
    tooMany |= __builtin_add_overflow(total2, counts2[value], &total2);
  }
  total = total1;
  return !tooMany && total1 == total2;
}

// The byte counts of both sides of a comparison, when its caller knows them.
struct KnownCounts {
  korvella::Counts counts1, counts2;
};

// korvella_finish, with the statistical score of `known` when given.
int Finish(korvella_comparison* comparison, const KnownCounts* known, korvella_scores* out) {
  if (comparison == nullptr || out == nullptr) return KORVELLA_ERROR_INVALID_ARGUMENT;
  const korvella::platform::CancellationHeld held;
  // The library's setting for the whole call, whatever fails in it.
  const korvella::ArithmeticCheck check;
  CountGathered(*comparison, check);
  try {
    // A piece refused, or memory lacking, even before any pair was counted.
    if (comparison->code != 0 && comparison->fed == 0) {
      const int code = comparison->code;
      StartAnew(*comparison);
      return code;
    }
    if (comparison->fed == 0) {
      StartAnew(*comparison);
      return KORVELLA_ERROR_EMPTY;
    }
    korvella::Scores scores = comparison->engine.Finish(comparison->fed);
    if (known != nullptr) {
      scores.statistical =
          korvella::StatisticalScoreOf(known->counts1, known->counts2, comparison->fed);
    }
    const int code = HandOver(scores, comparison->fed, comparison->code, out, check);
    StartAnew(*comparison);
    return code;
  } catch (...) {
    StartAnew(*comparison);
    return KORVELLA_ERROR_OUT_OF_MEMORY;
  }
}

// korvella_compare_buffers, with the statistical score of `known` when given.
int CompareBuffers(const void* bytes1, const void* bytes2, size_t count, const KnownCounts* known,
                   korvella_scores* out) {
  if (bytes1 != nullptr && bytes2 != nullptr && count > 0 && count <= korvella::kCountedAtOnce) {
    // Counted at once, as a small file pair is: no comparison made, and no table of
    // pairs swept whole for a few thousand pairs (what a set's small pairs pay).
    const auto* const first = static_cast<const unsigned char*>(bytes1);
    const auto* const second = static_cast<const unsigned char*>(bytes2);
    const korvella::ArithmeticCheck check;
    try {
      return HandOver(known != nullptr ? korvella::ScoresAtOnce(first, second, count,
                                                                known->counts1, known->counts2)
                                       : korvella::ScoresAtOnce(first, second, count),
                      count, 0, out, check);
    } catch (...) {
      return KORVELLA_ERROR_OUT_OF_MEMORY;
    }
  }
  korvella_comparison* const comparison = korvella_create();
  if (comparison == nullptr) return KORVELLA_ERROR_OUT_OF_MEMORY;
  korvella_feed(comparison, bytes1, bytes2, count);
  const int code = Finish(comparison, known, out);
  korvella_destroy(comparison);
  return code;
}

}  // namespace

extern "C" {

korvella_comparison* korvella_create(void) {
  const korvella::platform::CancellationHeld held;
  const korvella::ArithmeticCheck check;
  try {
    auto* const comparison = new (std::nothrow) korvella_comparison;
    if (comparison == nullptr) return nullptr;
    StartAnew(*comparison);
    comparison->code = check.Code();
    return comparison;
  } catch (...) {
    return nullptr;
  }
}

void korvella_feed(korvella_comparison* comparison, const void* bytes1, const void* bytes2,
                   size_t count) {
  if (comparison == nullptr || count == 0) return;
  // Nothing here waits where a cancel could act (the engine's waits are futexes,
  // its thread is started, never joined here): no hold, whose price every small
  // piece would pay.
  if (bytes1 == nullptr || bytes2 == nullptr) {
    if (comparison->code == 0) comparison->code = KORVELLA_ERROR_INVALID_ARGUMENT;
    return;
  }
  auto* first = static_cast<const unsigned char*>(bytes1);
  auto* second = static_cast<const unsigned char*>(bytes2);
  if (count < korvella::kGatheredBelow && comparison->gathered.EnsureMemory()) {
    // A copy is all, until a set is full: no arithmetic, no check.
    while (count > 0) {
      const std::size_t take = comparison->gathered.Take(first, second, count);
      first += take;
      second += take;
      count -= take;
      if (comparison->gathered.Full()) {
        const korvella::ArithmeticCheck check;
        CountGathered(*comparison, check);
      }
    }
    return;
  }
  const korvella::ArithmeticCheck check;
  CountGathered(*comparison, check);
  // Every pair is counted when this returns: the caller may reuse the bytes.
  Count(*comparison, first, second, count, korvella::Keeping::ThisCall, check);
}

int korvella_finish(korvella_comparison* comparison, korvella_scores* out) {
  return Finish(comparison, nullptr, out);
}

void korvella_destroy(korvella_comparison* comparison) {
  // Waits for the engine's thread.
  const korvella::platform::CancellationHeld held;
  delete comparison;
}

void korvella_reset(korvella_comparison* comparison) {
  if (comparison == nullptr) return;
  const korvella::platform::CancellationHeld held;
  const korvella::ArithmeticCheck check;
  StartAnew(*comparison);
}

int korvella_compare_buffers(const void* bytes1, const void* bytes2, size_t count,
                             korvella_scores* out) {
  if (out == nullptr) return KORVELLA_ERROR_INVALID_ARGUMENT;
  return CompareBuffers(bytes1, bytes2, count, nullptr, out);
}

int korvella_compare_counted(const void* bytes1, const void* bytes2, size_t count,
                             const uint64_t counts1[256], const uint64_t counts2[256],
                             korvella_scores* out) {
  if (out == nullptr || counts1 == nullptr || counts2 == nullptr) {
    return KORVELLA_ERROR_INVALID_ARGUMENT;
  }
  std::uint64_t total = 0;
  if (!TotalOf(counts1, counts2, total) || total != count) return KORVELLA_ERROR_INVALID_ARGUMENT;
  const KnownCounts known{korvella::Counts(counts1, 256), korvella::Counts(counts2, 256)};
  return CompareBuffers(bytes1, bytes2, count, &known, out);
}

void korvella_count_bytes(const void* bytes, size_t count, uint64_t counts[256]) {
  if (counts == nullptr || (bytes == nullptr && count > 0)) return;
  korvella::ByteHistogram histogram{};
  korvella::CountBytes(static_cast<const unsigned char*>(bytes), count, histogram);
  for (std::size_t value = 0; value < histogram.size(); ++value) counts[value] += histogram[value];
}

int korvella_bound_histograms(const uint64_t counts1[256], const uint64_t counts2[256],
                              korvella_scores* out) {
  if (counts1 == nullptr || counts2 == nullptr || out == nullptr) {
    return KORVELLA_ERROR_INVALID_ARGUMENT;
  }
  std::uint64_t total1 = 0;
  if (!TotalOf(counts1, counts2, total1)) return KORVELLA_ERROR_INVALID_ARGUMENT;
  if (total1 == 0) return KORVELLA_ERROR_EMPTY;
  const korvella::ArithmeticCheck check;
  try {
    // The caller's counts where they are: the shortcut asks this for every pair.
    const korvella_scores result = ScoresOf(
        korvella::BoundOf(total1, korvella::Counts(counts1, 256), korvella::Counts(counts2, 256)));
    const int code = check.Code();
    if (code == 0) *out = result;
    return code;
  } catch (...) {
    return KORVELLA_ERROR_OUT_OF_MEMORY;
  }
}

int korvella_compare_files(const char* name1, const char* name2, korvella_scores* out,
                           int* details) {
  return korvella_compare_files_ex(name1, name2, out, details, nullptr);
}

int korvella_compare_files_ex(const char* name1, const char* name2, korvella_scores* out,
                              int* details, int* systemError) {
  return korvella_compare_files_watched(name1, name2, nullptr, out, details, systemError);
}

int korvella_compare_files_watched(const char* name1, const char* name2,
                                   const korvella_watch* watch, korvella_scores* out, int* details,
                                   int* systemError) {
  namespace platform = korvella::platform;
  FileOutcome noted(details, systemError);
  // An empty name is not the host's standard input here: a descriptor is.
  if (name1 == nullptr || name2 == nullptr || out == nullptr || *name1 == '\0' || *name2 == '\0' ||
      std::strcmp(name1, name2) == 0) {
    return KORVELLA_ERROR_INVALID_ARGUMENT;
  }
  const korvella::platform::CancellationHeld held;
  korvella::ArithmeticCheck check;
  Watching watching(watch);
  return WithFilesNamed(name1, name2, noted, watching,
                        [&](platform::FileHandle file1, platform::FileHandle file2) {
                          return CompareOpen(file1, file2, out, noted, watching, check);
                        });
}

int korvella_compare_open_files(intptr_t file1, intptr_t file2, korvella_scores* out,
                                int* details) {
  return korvella_compare_open_files_ex(file1, file2, out, details, nullptr);
}

int korvella_compare_open_files_ex(intptr_t file1, intptr_t file2, korvella_scores* out,
                                   int* details, int* systemError) {
  return korvella_compare_open_files_watched(file1, file2, nullptr, out, details, systemError);
}

int korvella_compare_open_files_watched(intptr_t file1, intptr_t file2, const korvella_watch* watch,
                                        korvella_scores* out, int* details, int* systemError) {
  FileOutcome noted(details, systemError);
  if (out == nullptr || file1 == file2) return KORVELLA_ERROR_INVALID_ARGUMENT;
  const korvella::platform::CancellationHeld held;
  korvella::ArithmeticCheck check;
  Watching watching(watch);
  return CompareOpen(korvella::platform::HandleOfCallersFile(file1),
                     korvella::platform::HandleOfCallersFile(file2), out, noted, watching, check);
}

int korvella_map_files(const char* name1, const char* name2, const korvella_map_options* options,
                       const korvella_watch* watch, korvella_scores* whole, int* details,
                       int* systemError) {
  namespace platform = korvella::platform;
  FileOutcome noted(details, systemError);
  if (name1 == nullptr || name2 == nullptr || options == nullptr || *name1 == '\0' ||
      *name2 == '\0') {
    return KORVELLA_ERROR_INVALID_ARGUMENT;
  }
  const korvella::platform::CancellationHeld held;
  korvella::ArithmeticCheck check;
  Watching watching(watch);
  return WithFilesNamed(name1, name2, noted, watching,
                        [&](platform::FileHandle file1, platform::FileHandle file2) {
                          return MapOpen(file1, file2, *options, whole, noted, watching, check);
                        });
}

int korvella_map_open_files(intptr_t file1, intptr_t file2, const korvella_map_options* options,
                            const korvella_watch* watch, korvella_scores* whole, int* details,
                            int* systemError) {
  FileOutcome noted(details, systemError);
  if (options == nullptr) return KORVELLA_ERROR_INVALID_ARGUMENT;
  const korvella::platform::CancellationHeld held;
  korvella::ArithmeticCheck check;
  Watching watching(watch);
  return MapOpen(korvella::platform::HandleOfCallersFile(file1),
                 korvella::platform::HandleOfCallersFile(file2), *options, whole, noted, watching,
                 check);
}

int korvella_open_file(const char* name, intptr_t* file, int* systemError) {
  namespace platform = korvella::platform;
  if (systemError != nullptr) *systemError = 0;
  if (name == nullptr || *name == '\0' || file == nullptr) return KORVELLA_ERROR_INVALID_ARGUMENT;
  const platform::CancellationHeld held;
  platform::SystemError error;
  const platform::FileHandle opened = platform::OpenForReading(name, error);
  if (error) {
    if (systemError != nullptr) *systemError = static_cast<int>(error.system);
    return error.code;
  }
  *file = platform::CallersFileOf(opened);
  return 0;
}

void korvella_close_file(intptr_t file) {
  const korvella::platform::FileHandle handle = korvella::platform::HandleOfCallersFile(file);
  if (handle != korvella::platform::kNoFile) korvella::platform::ReleaseFile(handle);
}

int korvella_code_of_system_error(int systemError) {
  return korvella::platform::CodeOfSystemError(static_cast<std::uint32_t>(systemError));
}

korvella_stop* korvella_stop_create(void) { return new (std::nothrow) korvella_stop; }

void korvella_stop_raise(korvella_stop* stop) {
  if (stop != nullptr) stop->raised.store(1, std::memory_order_release);
}

void korvella_stop_lower(korvella_stop* stop) {
  if (stop != nullptr) stop->raised.store(0, std::memory_order_release);
}

int korvella_stop_raised(const korvella_stop* stop) {
  return stop != nullptr ? stop->raised.load(std::memory_order_acquire) : 0;
}

void korvella_stop_destroy(korvella_stop* stop) { delete stop; }

const char* korvella_strerror(int code) {
  switch (code) {
    case 0: return "no error";
    case KORVELLA_ERROR_EMPTY: return "nothing to compare (nothing fed, or an empty file)";
    case KORVELLA_ERROR_FILE_NOT_FOUND: return "file not found";
    case KORVELLA_ERROR_PATH_NOT_FOUND: return "path not found";
    case KORVELLA_ERROR_TOO_MANY_OPEN_FILES: return "too many open files";
    case KORVELLA_ERROR_ACCESS_DENIED: return "access denied";
    case KORVELLA_ERROR_INVALID_HANDLE: return "invalid handle";
    case KORVELLA_ERROR_OUT_OF_MEMORY: return "out of memory";
    case KORVELLA_ERROR_ENDED_EARLY: return "a file ended before its size said";
    case KORVELLA_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case KORVELLA_ERROR_READ_FAULT: return "read fault";
    case KORVELLA_ERROR_NOT_SEEKABLE: return "cannot seek: a pipe or terminal has no length";
    case KORVELLA_ERROR_NAME_TOO_LONG: return "name too long";
    case KORVELLA_ERROR_DIVISION_BY_ZERO: return "division by zero";
    case KORVELLA_ERROR_OVERFLOW: return "overflow";
    case KORVELLA_ERROR_INVALID_OPERATION: return "invalid operation";
    case KORVELLA_ERROR_STOPPED: return "stopped before its end";
    default:
      // The system's other failures, as the program stores them.
      return code > 0 && code < 65536 ? "system error" : "unknown error";
  }
}

const char* korvella_version(void) { return KORVELLA_VERSION_STRING; }

}  // extern "C"
