// The read loop on real files: requests of every size around the read request and
// the chunk size give the bits of one plain sweep.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <semaphore>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "files/feed_plan.h"
#include "files/plan.h"
#include "results/result.h"
#include "support/extended_support.h"
#include "support/plain_sweep.h"
#include "support/temp_files.h"

namespace korvella {
namespace {

// Reads as the library does: a failed or short read stops the loop.
struct PlainReader {
  bool Read(Input, platform::FileHandle file, std::uint64_t offset, unsigned char* buffer,
            std::int32_t count) {
    platform::SystemError error;
    const std::int32_t delivered = offset == kAtPosition
                                       ? platform::ReadFully(file, buffer, count, error)
                                       : platform::ReadFullyAt(file, offset, buffer, count, error);
    return !error && delivered == count;
  }
  void Extend(std::uint64_t) {}
  void Progressed(std::uint64_t) {}
};

struct LoopOutcome {
  ComparisonResult result;
  PassTotals totals;  // both histograms and the difference sum behind the result
};

// Compares the two byte strings as files, planned and read by the library's loop;
// `before` bytes of file 1 come before `a` and have been read already (as standard
// input may have been: the plan is decided from the open files alone).
LoopOutcome RunOnFiles(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                       std::size_t before = 0) {
  const testing::TempFilePair files(a, b, before);
  EXPECT_TRUE(files.Written());
  platform::SystemError error;
  const platform::FileHandle file1 = platform::OpenForReading(files.First(), error);
  const platform::FileHandle file2 = platform::OpenForReading(files.Second(), error);
  std::vector<unsigned char> read(before);
  platform::ReadFully(file1, read.data(), static_cast<std::int32_t>(before), error);
  EXPECT_EQ(error.code, 0);
  const PairPlan plan = PlanComparison(file1, file2);
  EXPECT_EQ(plan.step, PairPlan::Step::kReady);
  // The engine before the buffers it may still count.
  const auto buffers = std::make_unique<ReadBuffers>();
  const auto comparison = std::make_unique<PairCounting>();
  comparison->Begin();
  PlainReader reader;
  EXPECT_TRUE(FeedPlan(plan.read, *comparison, *buffers, reader));
  const std::uint64_t length = plan.read.length;
  LoopOutcome outcome{ResultOf(length, comparison->Finish(length)), comparison->Totals()};
  platform::ReleaseFile(file1);
  platform::ReleaseFile(file2);
  return outcome;
}

TEST(FeedPlan, SameBitsAsOnePlainSweepWhateverTheLength) {
  const std::size_t lengths[] = {
      1,         kReadRequest - 1, kReadRequest, kReadRequest + 1, 3 * kReadRequest + 17,
      kMaxPiece, kMaxPiece + 1,    2 * kMaxPiece};
  std::mt19937 random(7);
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(length);
    std::vector<unsigned char> a(length), b(length + 5);
    for (auto& byte : a) byte = static_cast<unsigned char>(random());
    for (auto& byte : b) byte = static_cast<unsigned char>(random() % 7 == 0 ? random() : 0);
    const ComparisonResult result = RunOnFiles(a, b).result;
    EXPECT_EQ(result.ComparedLength, length);

    PassTotals plain;
    AccumulatePlain(a.data(), b.data(), length, 24, plain);
    EXPECT_TRUE(testing::SameBits(result.precise, PreciseScoreOf(plain.DifferenceSum, length)));
    EXPECT_TRUE(testing::SameBits(result.statistical,
                                  StatisticalScoreOf(plain.histogram1, plain.histogram2, length)));
  }
}

// Inputs equal from the start are not counted until they differ; then file 1's
// equal start is read again and counted first. Equal throughout, or differing
// first anywhere (within or at either end of a request), the totals and the bits
// are those of one plain sweep; standard input on a file already read into is read
// again from where it stood.
TEST(FeedPlan, InputsEqualForAWhileGiveTheBitsOfOnePlainSweep) {
  const std::size_t length = 3 * kReadRequest + 17;
  const std::size_t firstDifferences[] = {
      0,          1,     kReadRequest - 1, kReadRequest, 2 * kReadRequest + 5,
      length - 1, length /* none: equal throughout */};
  std::mt19937 random(11);
  std::vector<unsigned char> a(length);
  for (auto& byte : a) byte = static_cast<unsigned char>(random() % 5 == 0 ? random() : 'x');
  for (const std::size_t first : firstDifferences) {
    SCOPED_TRACE(first);
    std::vector<unsigned char> b = a;
    for (std::size_t i = first; i < length; i += 1 + random() % 3) {
      b[i] = static_cast<unsigned char>(b[i] + 1 + random() % 255);
    }
    struct Run {
      const char* name;
      std::size_t extra;   // bytes of file 2 past the compared length
      std::size_t before;  // bytes of file 1 read before the comparison
    };
    for (const Run run : {Run{"as they are", 0, 0}, Run{"file 2 longer", 1, 0},
                          Run{"file 1 read into, as standard input may be", 0, kReadRequest + 3}}) {
      SCOPED_TRACE(run.name);
      std::vector<unsigned char> longer = b;
      longer.resize(length + run.extra, 'y');
      const LoopOutcome outcome = RunOnFiles(a, longer, run.before);
      const ComparisonResult& result = outcome.result;
      ASSERT_EQ(result.ComparedLength, length);
      PassTotals plain;
      AccumulatePlain(a.data(), b.data(), length, 24, plain);
      // The digits hardly show what equal bytes count for: the totals must agree,
      // except that inputs equal throughout are never counted.
      const PassTotals& totals = outcome.totals;
      const bool counted = first != length;
      EXPECT_EQ(totals.histogram1, counted ? plain.histogram1 : ByteHistogram{});
      EXPECT_EQ(totals.histogram2, counted ? plain.histogram2 : ByteHistogram{});
      EXPECT_TRUE(testing::SameBits(totals.DifferenceSum, plain.DifferenceSum));
      EXPECT_TRUE(testing::SameBits(result.precise, PreciseScoreOf(plain.DifferenceSum, length)));
      EXPECT_TRUE(testing::SameBits(
          result.statistical, StatisticalScoreOf(plain.histogram1, plain.histogram2, length)));
    }
  }
}

// Where the count ahead stands when the loop meets the first difference, held
// there by the test: its thread reads through `Hold`, which stops at one read until
// the loop has told it to stop.
class Hold : public AheadReads {
 public:
  // `heldRead`: the read (from 1) that waits for the stop, 0 for none; `failHeld`:
  // that read then fails. `lastRead`: the read after which the loop goes on when
  // none is held (counted, not found by its offset, so that a fault in the offsets
  // cannot hang the test).
  Hold(int heldRead, bool failHeld, int lastRead)
      : heldRead_(heldRead), failHeld_(failHeld), lastRead_(lastRead) {}
  std::int32_t ReadAt(platform::FileHandle file, std::uint64_t offset, unsigned char* buffer,
                      std::int32_t length, platform::SystemError& error) override {
    if (++reads_ == heldRead_) {
      reached_.release();
      stopping_.acquire();
      if (failHeld_) {
        error = {5, 0};
        return 0;
      }
    }
    const std::int32_t delivered = platform::ReadFullyAt(file, offset, buffer, length, error);
    if (heldRead_ == 0 && reads_ == lastRead_) reached_.release();
    return delivered;
  }
  void Stopping() override { stopping_.release(); }
  // True once the count ahead is at its held read, or has read all it will; false
  // if it never gets there (a fault, not a slow machine: a minute is ample).
  bool AwaitReached() { return reached_.try_acquire_for(std::chrono::seconds(60)); }

 private:
  const int heldRead_;
  const bool failHeld_;
  const int lastRead_;
  int reads_ = 0;  // the count ahead's thread's own
  std::binary_semaphore reached_{0};
  std::binary_semaphore stopping_{0};
};

// The loop as the library runs it on files open at an offset: file 1's equal
// start is counted ahead, and read again, from that offset. Wherever the count
// ahead stands when the first difference comes (before its first read, inside a
// read, at a request's edge, done), the loop reads again just what it did not
// count, and the totals are one plain sweep's.
TEST(FeedPlan, AFileOpenAtAnOffsetIsReadAgainFromThere) {
  const std::size_t length = 3 * kReadRequest + 17;
  const std::size_t before = kReadRequest + 3;
  // The inputs differ first in their third request: 2 requests are equal.
  const std::uint64_t equal = 2 * kReadRequest;
  std::mt19937 random(13);
  std::vector<unsigned char> a(length);
  for (auto& byte : a) byte = static_cast<unsigned char>(random() % 3 == 0 ? random() : 'x');
  std::vector<unsigned char> b = a;
  for (std::size_t i = equal + 5; i < length; i += 1 + random() % 3) ++b[i];
  // What lies before the offset differs from the equal start in its byte values.
  const testing::TempFilePair files(a, b, before);
  ASSERT_TRUE(files.Written());

  struct Reader {
    Hold& hold;
    int readsOfFile1 = 0;
    std::uint64_t readAgain = 0;
    bool Read(Input input, platform::FileHandle file, std::uint64_t offset, unsigned char* buffer,
              std::int32_t count) {
      if (offset != kAtPosition) readAgain += static_cast<std::uint64_t>(count);
      // The differing request: the count ahead has got where the case puts it.
      if (input == Input::First && offset == kAtPosition && ++readsOfFile1 == 3) {
        EXPECT_TRUE(hold.AwaitReached());
      }
      platform::SystemError error;
      const std::int32_t delivered =
          offset == kAtPosition ? platform::ReadFully(file, buffer, count, error)
                                : platform::ReadFullyAt(file, offset, buffer, count, error);
      return !error && delivered == count;
    }
    void Extend(std::uint64_t) {}
    void Progressed(std::uint64_t) {}
  };
  struct Case {
    const char* name;
    int heldRead;
    bool failHeld;
    std::uint64_t counted;  // by the count ahead when stopped
  };
  const Case cases[] = {
      {"stopped before its first read", 1, true, 0},
      {"stopped inside a read, at a request's edge", 4, false, kReadRequest},
      {"stopped inside a read, within a request", 5, false, 5 * kAheadRequest},
      {"stopped inside its last read", 8, false, equal},
      {"done before the difference", 0, false, equal},
  };
  static_assert(kReadRequest == 4 * kAheadRequest, "the cases' reads");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hold hold(c.heldRead, c.failHeld, static_cast<int>(equal / kAheadRequest));
    Reader reader{hold};
    platform::SystemError error;
    const ReadPlan plan{.file1 = platform::OpenForReading(files.First(), error),
                        .file2 = platform::OpenForReading(files.Second(), error),
                        .length = length,
                        .readAgain = true,
                        .start1 = before,
                        .aheadReads = &hold};
    std::vector<unsigned char> skip(before);
    EXPECT_EQ(
        platform::ReadFully(plan.file1, skip.data(), static_cast<std::int32_t>(before), error),
        static_cast<std::int32_t>(before));
    ASSERT_EQ(error.code, 0);
    // The engine before the buffers it may still count.
    const auto buffers = std::make_unique<ReadBuffers>();
    const auto comparison = std::make_unique<PairCounting>();
    comparison->Begin();
    EXPECT_TRUE(FeedPlan(plan, *comparison, *buffers, reader));
    comparison->Finish(length);
    platform::ReleaseFile(plan.file1);
    platform::ReleaseFile(plan.file2);

    EXPECT_EQ(reader.readAgain, equal - c.counted);
    EXPECT_TRUE(testing::SameTotals(comparison->Totals(),
                                    testing::PlainTotals(a.data(), b.data(), length)));
  }
}

}  // namespace
}  // namespace korvella
