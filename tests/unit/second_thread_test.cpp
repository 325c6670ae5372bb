// The engine's second thread, held by the test where it wants it (the engine's
// ShareWatch seam): bytes lent for one call, sets of small pieces gathered, and
// fork() with a piece in count.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <semaphore>
#include <vector>

#include "engine/engine.h"
#include "engine/gathered.h"
#include "support/extended_support.h"
#include "support/plain_sweep.h"

#if KORVELLA_TEST_FORK
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace korvella {
namespace {

using Bytes = std::vector<unsigned char>;

// Large enough to be shared with the second thread: 16 shares.
constexpr std::size_t kPiece = 1u << 20;

using testing::RandomBytes;

// Pairs equal first: a comparison counts its first pairs as a piece of their own,
// then, its sum still 0, the rest of what it is fed as one piece (and no guess of
// where the sum leaves its binade cuts it), which the second thread shares.
constexpr std::size_t kEqualFirst = 64 * 1024;

Bytes EqualFirst(const Bytes& a, Bytes b) {
  std::copy_n(a.begin(), kEqualFirst, b.begin());
  return b;
}

bool SameAsPlain(const PairCounting& comparison, const Bytes& a, const Bytes& b) {
  return testing::SameTotals(comparison.Totals(),
                             testing::PlainTotals(a.data(), b.data(), a.size()));
}

// Holds the second thread at its first share of a piece until the caller's thread
// has taken its last: whatever the caller's thread counts, it counts first. Only
// a piece shared with the second thread lets it go: the caller counts the others
// alone, before it.
class CallerFirst : public ShareWatch {
 public:
  void Taken(bool helper, std::size_t start, std::size_t count) override {
    if (!helper) {
      if (start >= count && count >= kSharedFrom) callerDone_.release();
    } else if (!held_) {
      held_ = true;
      callerDone_.acquire();
    }
  }

 private:
  bool held_ = false;  // the second thread's own
  std::counting_semaphore<> callerDone_{0};
};

// Bytes lent for one call are the caller's again when Feed returns: overwritten
// then, they change nothing, even though the caller's thread counts its shares
// before the second thread counts any.
TEST(PairCounting, BytesLentForOneCallAreCountedBeforeFeedReturns) {
  const Bytes a = RandomBytes(kPiece, 1);
  const Bytes b = EqualFirst(a, RandomBytes(kPiece, 2));
  Bytes lent1 = a, lent2 = b;
  CallerFirst watch;
  const auto comparison = std::make_unique<PairCounting>(&watch);
  comparison->Begin();
  comparison->Feed(lent1.data(), lent2.data(), kPiece, Keeping::ThisCall);
  std::fill(lent1.begin(), lent1.end(), 0x5A);
  std::fill(lent2.begin(), lent2.end(), 0xA5);
  comparison->Finish(kPiece);
  EXPECT_TRUE(SameAsPlain(*comparison, a, b));
}

// A set of small pieces handed to the engine is left as it is while the engine
// may count it: the next pieces go into the other set, even when the second
// thread has counted none of it by the time they are copied.
TEST(GatheredPieces, ASetInCountIsLeftAsItIsUntilTheNextIsHandedOver) {
  const std::size_t n = 3 * kGathered + 12345;
  const Bytes a = RandomBytes(n, 5);
  const Bytes b = EqualFirst(a, RandomBytes(n, 6));
  // The sets before the engine, which may still count one of them.
  const auto gathered = std::make_unique<GatheredPieces>();
  ASSERT_TRUE(gathered->EnsureMemory());
  CallerFirst watch;
  const auto comparison = std::make_unique<PairCounting>(&watch);
  comparison->Begin();
  const auto handOver = [&] {
    const GatheredPieces::Set set = gathered->HandOver();
    if (set.count != 0) comparison->Feed(set.bytes1, set.bytes2, set.count);
  };
  for (std::size_t at = 0; at < n;) {
    const std::size_t piece = std::min<std::size_t>(64 * 1024 + 3, n - at);
    at += gathered->Take(a.data() + at, b.data() + at, piece);
    if (gathered->Full()) handOver();
  }
  handOver();
  comparison->Finish(n);
  EXPECT_TRUE(SameAsPlain(*comparison, a, b));
}

#if KORVELLA_TEST_FORK
// Holds the second thread once, when it has taken its `heldShare`th share of a
// piece (from 1), before it counts it; a share past the piece's end means it has
// counted all of it.
class HoldAt : public ShareWatch {
 public:
  explicit HoldAt(int heldShare) : heldShare_(heldShare) {}
  void Taken(bool helper, std::size_t, std::size_t) override {
    if (helper && ++taken_ == heldShare_) {
      reached_.release();
      go_.acquire();
    }
  }
  // True once the thread stands where it is held (a minute means it never will).
  bool AwaitReached() { return reached_.try_acquire_for(std::chrono::seconds(60)); }
  void Release() { go_.release(); }

 private:
  const int heldShare_;
  int taken_ = 0;  // the second thread's own: in a child of fork(), past the hold
  std::binary_semaphore reached_{0};
  std::binary_semaphore go_{0};
};

// fork() while the second thread stands in a piece: the child has no such thread,
// counts that piece again from its start, and its next second thread starts from
// nothing; the parent's goes on. Both get the plain sweep's totals.
TEST(EngineFork, APieceInCountIsCountedAgainInTheChild) {
  // The equal pairs fed first, the piece held is counted whole, in 16 shares.
  constexpr std::size_t kEqual = kEqualFirst;
  const std::size_t n = kEqual + 2 * kPiece;
  const Bytes a = RandomBytes(n, 3);
  const Bytes b = EqualFirst(a, RandomBytes(n, 4));
  struct Case {
    const char* name;
    int heldShare;
  };
  const Case cases[] = {
      {"its first share taken, nothing counted", 1},
      {"two shares counted, a third taken", 3},
      {"the whole piece counted, not yet handed back", 17},
  };
  static_assert(kPiece / (64 * 1024) == 16, "the cases' shares");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HoldAt watch(c.heldShare);
    const auto comparison = std::make_unique<PairCounting>(&watch);
    comparison->Begin();
    comparison->Feed(a.data(), b.data(), kEqual);
    comparison->Feed(a.data() + kEqual, b.data() + kEqual, kPiece);
    ASSERT_TRUE(watch.AwaitReached());
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      alarm(20);  // a hang ends the child, which the parent sees
      comparison->Feed(a.data() + kEqual + kPiece, b.data() + kEqual + kPiece, kPiece);
      comparison->Finish(n);
      const char verdict = SameAsPlain(*comparison, a, b) ? 'y' : 'n';
      _exit(write(channel[1], &verdict, 1) == 1 ? 0 : 1);
    }
    close(channel[1]);
    watch.Release();
    comparison->Feed(a.data() + kEqual + kPiece, b.data() + kEqual + kPiece, kPiece);
    comparison->Finish(n);
    EXPECT_TRUE(SameAsPlain(*comparison, a, b)) << "in the parent";
    char verdict = 0;
    EXPECT_EQ(read(channel[0], &verdict, 1), 1);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child that hung ends the test: every case would wait out the same alarm.
    ASSERT_EQ(verdict, 'y') << "in the child, status " << status;
  }
}
#endif

}  // namespace
}  // namespace korvella
