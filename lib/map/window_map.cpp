#include "map/window_map.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace korvella {
namespace {

// The scores of `count` pairs that are all equal: whatever bytes they hold, the
// difference sum stays 0 and the two histograms are one, each term less itself 0,
// so the scores of empty histograms are theirs, with no byte counted.
Scores EqualScores(std::uint64_t count) {
  const PassTotals none;
  return {PreciseScoreOf(none.DifferenceSum, count),
          StatisticalScoreOf(none.histogram1, none.histogram2, count)};
}

}  // namespace

WindowMap::WindowMap(std::uint64_t total, std::uint64_t window, std::uint64_t join,
                     bool scoreWindows, bool findRuns, MapSink& sink)
    : total_(total),
      window_(window),
      join_(join),
      scoreWindows_(scoreWindows),
      findRuns_(findRuns),
      sink_(sink) {
  engine_.Begin();
}

// No thread waits on a map that is done.
WindowMap::~WindowMap() { engine_.Begin(); }

std::uint64_t WindowMap::WindowLength() const { return std::min(window_, total_ - windowStart_); }

bool WindowMap::Feed(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count,
                     Keeping keeping) {
  if (scoreWindows_ && !ScoreWindows(bytes1, bytes2, count, keeping)) return false;
  if (findRuns_ && !FindRuns(bytes1, bytes2, count)) return false;
  fed_ += count;
  return true;
}

bool WindowMap::ScoreWindows(const unsigned char* bytes1, const unsigned char* bytes2,
                             std::size_t count, Keeping keeping) {
  std::uint64_t at = fed_;
  const std::uint64_t end = fed_ + count;
  while (at < end) {
    const std::uint64_t length = WindowLength();
    const std::uint64_t windowEnd = windowStart_ + length;
    const auto part = static_cast<std::size_t>(std::min(end, windowEnd) - at);
    const std::size_t from = static_cast<std::size_t>(at - fed_);
    at += part;
    Scores scores;
    if (inEngine_ == 0 && part == length && std::memcmp(bytes1 + from, bytes2 + from, part) == 0) {
      scores = EqualScores(length);
    } else if (inEngine_ == 0 && part == length && length <= kCountedAtOnce) {
      // A whole small window in one piece: counted at once, without the engine's
      // tables and thread.
      scores = ScoresAtOnce(bytes1 + from, bytes2 + from, part);
    } else {
      engine_.Feed(bytes1 + from, bytes2 + from, part, keeping);
      inEngine_ += part;
      if (inEngine_ < length) continue;
      scores = engine_.Finish(length);
      engine_.StartOver();
      inEngine_ = 0;
    }
    const std::uint64_t offset = windowStart_;
    windowStart_ = windowEnd;
    if (!sink_.Window(offset, length, scores)) return false;
  }
  return true;
}

bool WindowMap::CloseRun() {
  runOpen_ = false;
  run_.length = lastDiffering_ + 1 - run_.offset;
  return sink_.Run(run_);
}

bool WindowMap::FindRuns(const unsigned char* bytes1, const unsigned char* bytes2,
                         std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    // Equal pairs are passed eight at a time.
    if (count - i >= 8) {
      std::uint64_t word1 = 0, word2 = 0;
      std::memcpy(&word1, bytes1 + i, 8);
      std::memcpy(&word2, bytes2 + i, 8);
      if (word1 == word2) {
        i += 8;
        continue;
      }
    }
    const std::size_t stop = std::min(count, i + 8);
    for (; i < stop; ++i) {
      if (bytes1[i] == bytes2[i]) continue;
      const std::uint64_t at = fed_ + i;
      if (runOpen_ && at - lastDiffering_ - 1 <= join_) {
        ++run_.differing;
        lastDiffering_ = at;
        continue;
      }
      if (runOpen_ && !CloseRun()) return false;
      runOpen_ = true;
      run_ = DifferingRun{at, 0, 1};
      lastDiffering_ = at;
    }
  }
  // A run that no later pair can join is told of now, not at the next difference.
  const std::uint64_t end = fed_ + count;
  if (runOpen_ && end - lastDiffering_ - 1 > join_) return CloseRun();
  return true;
}

bool WindowMap::SkipEqual(std::uint64_t count) {
  assert((inEngine_ == 0 && fed_ == windowStart_) || !scoreWindows_);
  const std::uint64_t end = fed_ + count;
  while (scoreWindows_ && windowStart_ < end) {
    const std::uint64_t length = WindowLength();
    assert(windowStart_ + length <= end);
    const std::uint64_t offset = windowStart_;
    windowStart_ += length;
    if (!sink_.Window(offset, length, EqualScores(length))) return false;
  }
  fed_ = end;
  if (findRuns_ && runOpen_ && end - lastDiffering_ - 1 > join_) return CloseRun();
  return true;
}

bool WindowMap::End() {
  // Every window is told of by now: the engine holds nothing more.
  if (runOpen_) return CloseRun();
  return true;
}

}  // namespace korvella
