// Where two strings of pairs differ: the scores of each window of a fixed length,
// and the runs of differing pairs. No I/O: fed the pairs in order, in pieces of
// any size, it tells its sink of each window and each run as soon as it is whole,
// in memory that does not grow with their number. Windows whose pairs are all
// equal are scored without a count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/engine.h"

namespace korvella {

// A run of differing pairs: from the first to the last differing pair, with at
// most the map's `join` equal pairs between two differing ones.
struct DifferingRun {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t differing = 0;  // the pairs that differ in it
  bool operator==(const DifferingRun&) const = default;
};

// Told of what a map finds; either answer false to stop the map.
class MapSink {
 public:
  virtual ~MapSink() = default;
  virtual bool Window(std::uint64_t offset, std::uint64_t length, const Scores& scores) = 0;
  virtual bool Run(const DifferingRun& run) = 0;
};

class WindowMap {
 public:
  // Maps `total` pairs (at least 1) in windows of `window` pairs (at least 1;
  // the last one shorter where `total` is no multiple of it); `scoreWindows` and
  // `findRuns` say what the sink is told of.
  WindowMap(std::uint64_t total, std::uint64_t window, std::uint64_t join, bool scoreWindows,
            bool findRuns, MapSink& sink);
  ~WindowMap();
  WindowMap(const WindowMap&) = delete;
  WindowMap& operator=(const WindowMap&) = delete;

  // Adds `count` pairs after those fed before; no more than `total` in all. False
  // once the sink has asked to stop. With Keeping::UntilNextCall the bytes stay
  // untouched until the next Feed or End returns, and the engine may go on
  // counting meanwhile. Throws std::bad_alloc.
  bool Feed(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count,
            Keeping keeping = Keeping::ThisCall);
  // Passes over `count` pairs known to be equal, from the start of a window to the
  // end of one (or of all the pairs), none of them fed: each of those windows is
  // told of with the scores of equal pairs, which no count needs. False when the
  // sink asks to stop.
  bool SkipEqual(std::uint64_t count);
  // After the last pairs: tells of the run still open. False when the sink asks
  // to stop.
  bool End();

 private:
  bool ScoreWindows(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count,
                    Keeping keeping);
  bool FindRuns(const unsigned char* bytes1, const unsigned char* bytes2, std::size_t count);
  bool CloseRun();
  // The length of the window under way: the last one may be shorter.
  std::uint64_t WindowLength() const;

  const std::uint64_t total_;
  const std::uint64_t window_;
  const std::uint64_t join_;
  const bool scoreWindows_;
  const bool findRuns_;
  MapSink& sink_;
  std::uint64_t fed_ = 0;
  std::uint64_t windowStart_ = 0;  // of the window being counted
  std::uint64_t inEngine_ = 0;     // its pairs the engine holds
  PairCounting engine_;            // for windows that pieces cut or that are large
  bool runOpen_ = false;
  DifferingRun run_;
  std::uint64_t lastDiffering_ = 0;  // in the open run
};

}  // namespace korvella
