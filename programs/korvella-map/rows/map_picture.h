// A picture of a map: the precise and statistical scores along the offsets, the
// ranges that differ marked beneath, in SVG that a browser opens as it is (no
// scripts, no fonts of its own). Its memory does not grow with the number of
// windows or ranges: what it keeps is cut to the picture's width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvella.h"

namespace korvella::map {

class MapPicture {
 public:
  // Columns the scores are drawn in, at most: one a pixel of the plot.
  static constexpr std::size_t kColumns = 900;

  // Windows and ranges in any order.
  void AddWindow(const korvella_window& window);
  void AddRange(const korvella_range& range);

  // What the picture shows of two files: their names, the skips the offsets count
  // from, and the scores of all the bytes mapped (none where they could not be had).
  struct Title {
    std::string_view name1, name2;
    std::uint64_t skip1 = 0, skip2 = 0;
    const korvella_scores* whole = nullptr;
  };
  std::string Svg(const Title& title) const;

 private:
  // A stretch of the offsets: the lowest and highest scores of the windows over
  // it, and whether a range meets it.
  struct Span {
    bool scored = false;
    bool differs = false;
    double lowPrecise = 0, highPrecise = 0, lowStatistical = 0, highStatistical = 0;
    void Merge(const Span& other);
  };
  // Widens the spans until `last` (an offset) falls in one of at most
  // 2 * kColumns; the spans from `first` to `last` then.
  std::pair<std::size_t, std::size_t> Cover(std::uint64_t first, std::uint64_t last);

  std::uint64_t spanBytes_ = 1;
  std::vector<Span> spans_;
  std::uint64_t end_ = 0;  // past the last byte a window or range covers
  std::uint64_t windows_ = 0, ranges_ = 0, differing_ = 0;
  std::uint64_t windowBytes_ = 0;  // the first window's length
};

}  // namespace korvella::map
