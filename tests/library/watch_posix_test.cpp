// A file comparison watched through the C interface: the progress told to the
// caller, the stop from the progress function, from another thread and before the
// start, and what a stop leaves behind (nothing open, no thread).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cfenv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "korvella.h"
#include "support/process_counts.h"
#include "support/temp_files.h"

namespace {

using korvella::testing::DescriptorCount;
using korvella::testing::SettledThreadCount;
using korvella::testing::ThreadCount;

// Two sparse files of `size` bytes, all zeros but one byte that differs, at
// `differ` (the last by default): where the files start alike, file 1's start is
// counted ahead by a thread of low priority and read again after the difference;
// the reading takes long enough to be told of (holes read as fast as memory).
constexpr std::uint64_t kLastByte = ~std::uint64_t{0};
korvella::testing::TempFilePair SparsePair(std::uint64_t size, std::uint64_t differ = kLastByte) {
  return korvella::testing::TempFilePair::Sparse(size, differ == kLastByte ? size - 1 : differ);
}

// Long enough to be told of several times, even where reading is fast; shorter
// under an emulator, which reads far more slowly.
#ifdef KORVELLA_TESTS_EMULATED
constexpr std::uint64_t kLarge = std::uint64_t{256} << 20;
#else
constexpr std::uint64_t kLarge = std::uint64_t{1} << 30;
#endif
// What a stop ends: far longer than any machine takes to the first word (zeros
// apart from the first byte are counted fast), and never read whole.
constexpr std::uint64_t kStopped = std::uint64_t{4} << 30;

struct Told {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double seconds = 0;  // since the call started
};

struct Recorder {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::vector<Told> told;
  int stopAfter = 0;  // calls before the function says stop; 0: never
  static int Progress(void* context, std::uint64_t done, std::uint64_t total) {
    auto& self = *static_cast<Recorder*>(context);
    self.told.push_back(
        {done, total,
         std::chrono::duration<double>(std::chrono::steady_clock::now() - self.start).count()});
    return self.stopAfter != 0 && static_cast<int>(self.told.size()) >= self.stopAfter;
  }
};

// Each word later than the one before by a tenth of a second at least, none at
// the start; the pairs read only grow, the total too, by no more than `length`.
void ExpectToldInOrder(const Recorder& recorder, double seconds, std::uint64_t length) {
  ASSERT_FALSE(recorder.told.empty()) << "a comparison of " << seconds << " s was never told";
  EXPECT_LE(recorder.told.size(), static_cast<std::size_t>(seconds * 10) + 1);
  // A tenth of a second by a clock of whole milliseconds.
  EXPECT_GE(recorder.told.front().seconds, 0.099) << "never at the start";
  std::uint64_t lastDone = 0, lastTotal = length;
  for (std::size_t i = 0; i < recorder.told.size(); ++i) {
    SCOPED_TRACE(i);
    const Told& t = recorder.told[i];
    EXPECT_GT(t.done, lastDone);
    EXPECT_GE(t.total, lastTotal) << "the total only grows";
    EXPECT_LE(t.done, t.total);
    EXPECT_LE(t.total, 2 * length) << "file 1 is read again once at most";
    if (i > 0) {
      EXPECT_GE(t.seconds - recorder.told[i - 1].seconds, 0.09);
    }
    lastDone = t.done;
    lastTotal = t.total;
  }
}

TEST(Watch, ProgressIsToldInOrderAtMostTenTimesASecondAndTheDigitsStay) {
  const auto pair = SparsePair(kLarge);
  ASSERT_TRUE(pair.Written());
  korvella_scores plain{};
  int plainDetails = -1;
  ASSERT_EQ(korvella_compare_files(pair.First(), pair.Second(), &plain, &plainDetails), 0);

  Recorder recorder;
  const korvella_watch watch{&Recorder::Progress, &recorder, nullptr};
  korvella_scores watched{};
  int details = -1, system = -1;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(korvella_compare_files_watched(pair.First(), pair.Second(), &watch, &watched, &details,
                                           &system),
            0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_STREQ(watched.precise, plain.precise);
  EXPECT_STREQ(watched.statistical, plain.statistical);
  EXPECT_EQ(watched.compared_length, kLarge);
  EXPECT_EQ(details, plainDetails);

  ASSERT_FALSE(recorder.told.empty()) << "a comparison of " << seconds << " s was never told";
  ExpectToldInOrder(recorder, seconds, kLarge);
}

// Where file 1 cannot be read alongside (no descriptor left for it), its whole
// equal start is read again after the first difference, and the total grows by
// just that much.
TEST(Watch, TheTotalGrowsByWhatIsReadAgain) {
  const std::uint64_t differ = kLarge / 2;
  const auto pair = SparsePair(kLarge, differ);
  ASSERT_TRUE(pair.Written());
  korvella_scores plain{};
  ASSERT_EQ(korvella_compare_files(pair.First(), pair.Second(), &plain, nullptr), 0);

  const int fd1 = open(pair.First(), O_RDONLY);
  const int fd2 = open(pair.Second(), O_RDONLY);
  ASSERT_GE(fd1, 0);
  ASSERT_GE(fd2, 0);
  rlimit limits{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limits), 0);
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit none = limits;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  Recorder recorder;
  const korvella_watch watch{&Recorder::Progress, &recorder, nullptr};
  korvella_scores watched{};
  const auto start = std::chrono::steady_clock::now();
  const int code =
      korvella_compare_open_files_watched(fd1, fd2, &watch, &watched, nullptr, nullptr);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  setrlimit(RLIMIT_NOFILE, &limits);
  close(fd1);
  close(fd2);
  ASSERT_EQ(code, 0);
  EXPECT_STREQ(watched.precise, plain.precise);
  EXPECT_STREQ(watched.statistical, plain.statistical);
  ExpectToldInOrder(recorder, seconds, kLarge);
  ASSERT_FALSE(recorder.told.empty());
  EXPECT_EQ(recorder.told.back().total, kLarge + differ)
      << "told last at " << recorder.told.back().done << " of " << recorder.told.back().total;
}

// What a stop must leave: no descriptor and no thread more than before.
struct Leftovers {
  std::size_t files = DescriptorCount();
  std::size_t threads = SettledThreadCount(ThreadCount());
  bool SameAsBefore(const Leftovers& before) const {
    return files == before.files && SettledThreadCount(before.threads) == before.threads;
  }
};

// How the pair starts: alike (file 1 counted ahead, on a thread of the lowest
// priority, which a stop waits for: on a busy machine that takes as long as the
// system makes it wait, so no time is asked of it), or apart from the first byte.
struct StopCase {
  const char* name;
  std::uint64_t size;  // within what the count ahead takes, where the pair is alike
  std::uint64_t differ;
  bool timed;
};
const StopCase kStopCases[] = {{"apart from the first byte", kStopped, 0, true},
                               {"alike until the last byte", kLarge, kLastByte, false}};

TEST(Watch, TheProgressFunctionStopsTheComparison) {
  for (const StopCase& c : kStopCases) {
    SCOPED_TRACE(c.name);
    const auto pair = SparsePair(c.size, c.differ);
    ASSERT_TRUE(pair.Written());
    const Leftovers before;
    Recorder recorder;
    recorder.stopAfter = 1;
    const korvella_watch watch{&Recorder::Progress, &recorder, nullptr};
    korvella_scores scores{};
    scores.compared_length = 77;
    int details = -1, system = -1;
    const auto said = std::chrono::steady_clock::now();
    EXPECT_EQ(korvella_compare_files_watched(pair.First(), pair.Second(), &watch, &scores, &details,
                                             &system),
              KORVELLA_ERROR_STOPPED);
    ASSERT_EQ(recorder.told.size(), 1u) << "not told again once stopped";
    if (c.timed) {
      EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - said).count() -
                    recorder.told[0].seconds,
                0.1);
    }
    EXPECT_EQ(scores.compared_length, 77u) << "left alone";
    EXPECT_EQ(details & (KORVELLA_IN_FILE1 | KORVELLA_IN_FILE2), 0);
    EXPECT_EQ(system, 0);
    EXPECT_TRUE(Leftovers{}.SameAsBefore(before));
  }
  EXPECT_STREQ(korvella_strerror(KORVELLA_ERROR_STOPPED), "stopped before its end");
}

// Another thread raises the stop while the comparison runs: the progress function
// holds the comparison until it has, so the stop lands mid-way.
TEST(Watch, AStopRaisedByAnotherThreadEndsTheComparisonWithin100Ms) {
  const auto pair = SparsePair(kStopped, 0);
  ASSERT_TRUE(pair.Written());
  korvella_stop* const stop = korvella_stop_create();
  ASSERT_NE(stop, nullptr);
  struct Meeting {
    std::promise<void> running;
    std::promise<void> raised;
    int calls = 0;
    static int Progress(void* context, std::uint64_t, std::uint64_t) {
      auto& self = *static_cast<Meeting*>(context);
      if (self.calls++ == 0) {
        self.running.set_value();
        self.raised.get_future().wait();
      }
      return 0;
    }
  } meeting;
  const Leftovers before;
  std::chrono::steady_clock::time_point raisedAt;
  std::thread stopper([&] {
    meeting.running.get_future().wait();
    raisedAt = std::chrono::steady_clock::now();
    korvella_stop_raise(stop);
    meeting.raised.set_value();
  });
  const korvella_watch watch{&Meeting::Progress, &meeting, stop};
  korvella_scores scores{};
  const int code = korvella_compare_files_watched(pair.First(), pair.Second(), &watch, &scores,
                                                  nullptr, nullptr);
  const auto ended = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_EQ(code, KORVELLA_ERROR_STOPPED);
  EXPECT_EQ(meeting.calls, 1);
  EXPECT_LT(std::chrono::duration<double>(ended - raisedAt).count(), 0.1);
  EXPECT_TRUE(korvella_stop_raised(stop));
  EXPECT_TRUE(Leftovers{}.SameAsBefore(before));

  // Raised before the call: stopped at once, even for files read whole, and
  // for open files too. Lowered: compared again.
  const auto small = SparsePair(4096);
  ASSERT_TRUE(small.Written());
  const korvella_watch stopOnly{nullptr, nullptr, stop};
  EXPECT_EQ(korvella_compare_files_watched(small.First(), small.Second(), &stopOnly, &scores,
                                           nullptr, nullptr),
            KORVELLA_ERROR_STOPPED);
  const int fd1 = open(small.First(), O_RDONLY);
  const int fd2 = open(small.Second(), O_RDONLY);
  EXPECT_EQ(korvella_compare_open_files_watched(fd1, fd2, &stopOnly, &scores, nullptr, nullptr),
            KORVELLA_ERROR_STOPPED);
  korvella_stop_lower(stop);
  EXPECT_FALSE(korvella_stop_raised(stop));
  EXPECT_EQ(korvella_compare_open_files_watched(fd1, fd2, &stopOnly, &scores, nullptr, nullptr), 0);
  EXPECT_EQ(scores.compared_length, 4096u);
  close(fd1);
  close(fd2);
  korvella_stop_destroy(stop);

  // NULL is a stop never raised, and a watch of NULLs no watch.
  korvella_stop_raise(nullptr);
  korvella_stop_lower(nullptr);
  EXPECT_FALSE(korvella_stop_raised(nullptr));
  korvella_stop_destroy(nullptr);
  const korvella_watch nothing{nullptr, nullptr, nullptr};
  EXPECT_EQ(korvella_compare_files_watched(small.First(), small.Second(), &nothing, &scores,
                                           nullptr, nullptr),
            0);
}

// The progress function runs with the caller's floating-point state, and what it
// does there stays the caller's: a flag it raises is no failure of the
// comparison's, and is still raised after the call.
TEST(Watch, TheProgressFunctionRunsInTheCallersFloatingPointState) {
  const auto pair = SparsePair(kLarge);
  ASSERT_TRUE(pair.Written());
  struct Seen {
    int rounding = -1;
    static int Progress(void* context, std::uint64_t, std::uint64_t) {
      static_cast<Seen*>(context)->rounding = std::fegetround();
      std::feraiseexcept(FE_INVALID | FE_DIVBYZERO);
      return 0;
    }
  } seen;
  std::fenv_t callers;
  std::fegetenv(&callers);
  std::feclearexcept(FE_ALL_EXCEPT);
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  const korvella_watch watch{&Seen::Progress, &seen, nullptr};
  korvella_scores scores{};
  const int code = korvella_compare_files_watched(pair.First(), pair.Second(), &watch, &scores,
                                                  nullptr, nullptr);
  const int rounding = std::fegetround();
  const int raised = std::fetestexcept(FE_ALL_EXCEPT);
  std::fesetenv(&callers);
  EXPECT_EQ(code, 0) << "a flag of the caller's taken for the library's";
  EXPECT_EQ(seen.rounding, FE_UPWARD);
  EXPECT_EQ(rounding, FE_UPWARD);
  EXPECT_EQ(raised, FE_INVALID | FE_DIVBYZERO);
}

}  // namespace

namespace {

// What a map told, in order.
struct MapTold {
  std::vector<korvella_window> windows;
  std::vector<korvella_range> ranges;
  static int Window(void* context, const korvella_window* window) {
    static_cast<MapTold*>(context)->windows.push_back(*window);
    return 0;
  }
  static int Range(void* context, const korvella_range* range) {
    static_cast<MapTold*>(context)->ranges.push_back(*range);
    return 0;
  }
};

korvella_map_options MapOptions(MapTold& told, std::uint64_t window) {
  korvella_map_options options{};
  options.limit = KORVELLA_NO_LIMIT;
  options.window = window;
  options.on_window = MapTold::Window;
  options.on_range = MapTold::Range;
  options.context = &told;
  return options;
}

}  // namespace

// The map of two open files: from each one's position and skip on, the positions
// left where they were, each window's scores those of its bytes alone, the whole
// pair's those of all of them; and the codes of what it refuses.
TEST(LibraryMap, OpenFilesFromTheirPositionsAndWhatIsRefused) {
  std::vector<unsigned char> bytes1(50'000), bytes2(60'000);
  for (std::size_t i = 0; i < bytes2.size(); ++i) {
    bytes2[i] = static_cast<unsigned char>(i * 7 % 251);
    if (i < bytes1.size()) bytes1[i] = static_cast<unsigned char>(i % 97 == 0 ? 1 : i * 7 % 251);
  }
  const korvella::testing::TempFilePair files(bytes1.data(), bytes1.size(), bytes2.data(),
                                              bytes2.size());
  ASSERT_TRUE(files.Written());
  const int file1 = open(files.First(), O_RDONLY);
  const int file2 = open(files.Second(), O_RDONLY);
  ASSERT_GE(file1, 0);
  ASSERT_GE(file2, 0);
  ASSERT_EQ(lseek(file1, 100, SEEK_SET), 100);
  MapTold told;
  korvella_map_options options = MapOptions(told, 4096);
  options.skip1 = 3;
  options.skip2 = 103;  // file 2 from its start: the same bytes as file 1 lines up
  korvella_scores whole{};
  int details = -1, systemError = -1;
  ASSERT_EQ(
      korvella_map_open_files(file1, file2, &options, nullptr, &whole, &details, &systemError), 0);
  EXPECT_EQ(details, KORVELLA_SIZES_DIFFER);
  EXPECT_EQ(lseek(file1, 0, SEEK_CUR), 100);
  EXPECT_EQ(lseek(file2, 0, SEEK_CUR), 0);
  const std::size_t length = bytes1.size() - 103;
  ASSERT_EQ(told.windows.size(), (length + 4095) / 4096);
  for (const korvella_window& window : told.windows) {
    korvella_scores alone{};
    ASSERT_EQ(korvella_compare_buffers(&bytes1[103 + window.offset], &bytes2[103 + window.offset],
                                       window.scores.compared_length, &alone),
              0);
    EXPECT_STREQ(window.scores.precise, alone.precise) << window.offset;
    EXPECT_STREQ(window.scores.statistical, alone.statistical) << window.offset;
  }
  korvella_scores all{};
  ASSERT_EQ(korvella_compare_buffers(&bytes1[103], &bytes2[103], length, &all), 0);
  EXPECT_STREQ(whole.average, all.average);
  // Each differing byte (some of every 97th) a range of its own, at its offset
  // from the first byte mapped.
  std::vector<std::uint64_t> differing;
  for (std::size_t i = 103; i < bytes1.size(); ++i) {
    if (bytes1[i] != bytes2[i]) differing.push_back(i - 103);
  }
  ASSERT_EQ(told.ranges.size(), differing.size());
  for (std::size_t i = 0; i < differing.size(); ++i) {
    EXPECT_EQ(told.ranges[i].offset, differing[i]);
    EXPECT_EQ(told.ranges[i].length, 1u);
  }

  struct Refusal {
    const char* name;
    std::uint64_t skip2, limit;
    bool tellNothing;
    int code, details;
  };
  const Refusal refusals[] = {
      {"nothing to tell", 0, KORVELLA_NO_LIMIT, true, KORVELLA_ERROR_INVALID_ARGUMENT, 0},
      {"a limit of 0", 0, 0, false, KORVELLA_ERROR_EMPTY, 0},
      {"a skip past file 2's end", 60'000, KORVELLA_NO_LIMIT, false, KORVELLA_ERROR_EMPTY,
       KORVELLA_FILE_EMPTY | KORVELLA_IN_FILE2},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    MapTold none;
    korvella_map_options refused = MapOptions(none, 0);
    refused.skip2 = refusal.skip2;
    refused.limit = refusal.limit;
    if (refusal.tellNothing) refused.on_window = nullptr, refused.on_range = nullptr;
    EXPECT_EQ(korvella_map_files(files.First(), files.Second(), &refused, nullptr, nullptr,
                                 &details, nullptr),
              refusal.code);
    EXPECT_EQ(details, refusal.details);
    EXPECT_TRUE(none.windows.empty() && none.ranges.empty());
  }
  EXPECT_EQ(korvella_map_files(files.First(), files.Second(), nullptr, nullptr, nullptr, nullptr,
                               nullptr),
            KORVELLA_ERROR_INVALID_ARGUMENT);
  close(file1);
  close(file2);
}
