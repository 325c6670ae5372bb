// The read loop on real files: requests of every size around the read request and
// the chunk size give the bits of one plain sweep.
#include "input/read_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "input/inputs.h"
#include "platform/platform.h"
#include "support/extended_support.h"

namespace korvella {
namespace {

Name NameOf(const char* path) {
  Name name;
  name.length = static_cast<std::uint8_t>(std::strlen(path));
  std::memcpy(name.bytes, path, name.length);
  return name;
}

// Compares the two byte strings as files; unnamed, the files are taken as inputs
// that cannot be read again (standard input).
ComparisonResult RunOnFiles(const std::vector<unsigned char>& a,
                            const std::vector<unsigned char>& b, bool named = true) {
  char path1[] = "/tmp/korvella-read-loop-XXXXXX";
  char path2[] = "/tmp/korvella-read-loop-XXXXXX";
  const int fd1 = mkstemp(path1);
  const int fd2 = mkstemp(path2);
  EXPECT_EQ(write(fd1, a.data(), a.size()), static_cast<ssize_t>(a.size()));
  EXPECT_EQ(write(fd2, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  close(fd1);
  close(fd2);
  InputPair pair;
  if (named) pair.Names = {NameOf(path1), NameOf(path2)};
  pair.File1 = platform::OpenForReading(path1);
  pair.File2 = platform::OpenForReading(path2);
  EXPECT_EQ(platform::TakeIoError(), 0);
  pair.Size1 = a.size();
  pair.Size2 = b.size();
  const ComparisonResult result = RunComparison(pair);
  platform::CloseFile(pair.File1);
  platform::CloseFile(pair.File2);
  std::remove(path1);
  std::remove(path2);
  return result;
}

TEST(RunComparison, SameBitsAsOnePlainSweepWhateverTheLength) {
  const std::size_t lengths[] = {
      1,         kReadRequest - 1, kReadRequest, kReadRequest + 1, 3 * kReadRequest + 17,
      ChunkSize, ChunkSize + 1,    2 * ChunkSize};
  std::mt19937 random(7);
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(length);
    std::vector<unsigned char> a(length), b(length + 5);
    for (auto& byte : a) byte = static_cast<unsigned char>(random());
    for (auto& byte : b) byte = static_cast<unsigned char>(random() % 7 == 0 ? random() : 0);
    const ComparisonResult result = RunOnFiles(a, b);
    EXPECT_EQ(result.ComparedLength, length);

    PassTotals plain;
    AccumulatePlain(a.data(), b.data(), length, 24, plain);
    EXPECT_TRUE(
        testing::SameBits(result.PreciseScore, PreciseScoreOf(plain.DifferenceSum, length)));
    EXPECT_TRUE(testing::SameBits(result.StatisticalScore,
                                  StatisticalScoreOf(plain.Histogram1, plain.Histogram2, length)));
  }
}

// Inputs equal from the start are not counted until they differ; then file 1's
// equal start is read again and counted first. Equal throughout, or differing
// first anywhere (within or at either end of a request), the bits are those of
// one plain sweep.
TEST(RunComparison, InputsEqualForAWhileGiveTheBitsOfOnePlainSweep) {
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
      bool named;
      std::size_t extra;  // bytes of file 2 past the compared length
    };
    for (const Run run : {Run{"named", true, 0}, Run{"file 2 longer", true, 1},
                          Run{"not to be read again", false, 0}}) {
      SCOPED_TRACE(run.name);
      std::vector<unsigned char> longer = b;
      longer.resize(length + run.extra, 'y');
      const ComparisonResult result = RunOnFiles(a, longer, run.named);
      ASSERT_EQ(result.ComparedLength, length);
      PassTotals plain;
      AccumulatePlain(a.data(), b.data(), length, 24, plain);
      EXPECT_TRUE(
          testing::SameBits(result.PreciseScore, PreciseScoreOf(plain.DifferenceSum, length)));
      EXPECT_TRUE(testing::SameBits(
          result.StatisticalScore, StatisticalScoreOf(plain.Histogram1, plain.Histogram2, length)));
    }
  }
}

}  // namespace
}  // namespace korvella
