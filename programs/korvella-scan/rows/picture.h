// A picture of a set's pairs: the matrix of their average scores as a heat map,
// in SVG that a browser opens as it is (no scripts, no fonts of its own).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvella::scan {

// The pairs' averages as 0..100 (a float is plenty for a colour), `NaN` for a
// pair not compared; one row a file, in the files' own order.
class PairMatrix {
 public:
  explicit PairMatrix(std::size_t files);
  void Set(std::size_t a, std::size_t b, float average);
  float At(std::size_t a, std::size_t b) const;
  std::size_t Files() const { return files_; }

 private:
  std::size_t Index(std::size_t a, std::size_t b) const;
  std::size_t files_;
  std::vector<float> cells_;  // the pairs a < b, row after row
};

// The order that puts alike files side by side: each group's files together (the
// groups as given, then the files in none), and where no groups are given each
// file followed by its best match among the files not yet placed.
std::vector<std::size_t> PictureOrder(const PairMatrix& matrix,
                                      const std::vector<std::vector<std::size_t>>& groups);

// The SVG: `order` along both axes, a file a row and a column with its name while
// there are at most kNamedFiles; beyond, consecutive files in blocks (the best
// score between two blocks), the blocks named by their first and last files. The
// colour scale with its numbers, and a title.
inline constexpr std::size_t kNamedFiles = 300;
std::string SetPicture(const PairMatrix& matrix, const std::vector<std::string_view>& names,
                       const std::vector<std::size_t>& order, std::string_view title);

}  // namespace korvella::scan
