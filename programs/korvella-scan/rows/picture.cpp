/*
 * Draws a heat map of a set's pairwise average scores as a standalone SVG. PairMatrix keeps only
 * the pairs a < b in one flat vector, NaN until Set fills them, and answers At for either order
 * and 100 for a file against itself. PictureOrder picks the file order for both axes from that
 * matrix and the groups. SetPicture then walks that order, merging consecutive files into blocks
 * when there are too many to name, and writes the cells, the row and column labels, a title and
 * the colour scale. `names` is indexed by file number, like the matrix, while `order` gives the
 * positions.
 */
#include "rows/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "rows/format.h"

namespace korvella::scan {
namespace {

// A name for the picture: printable, cut to `limit` characters, escaped for XML.
std::string Label(std::string_view name, std::size_t limit) {
  // Making the name printable and cutting it come before escaping, so the cut counts characters of
  // the name and can never split an XML entity.
  return common::XmlText(common::Shortened(common::XmlPrintable(name), limit));
}

// A score's colour on a scale that reads in grey and for most colour-blind eyes
// (five stops of viridis), light where files are alike.
std::string Colour(float score) {
  // NaN, a pair not compared, is drawn light grey and stays off the scale.
  if (std::isnan(score)) return "#eeeeee";
  static constexpr unsigned char kStops[5][3] = {
      {68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};
  // `at` runs from 0 to 4 across the five stops. `low` is capped at 3, so a score of 100 gives low
  // 3 and part 1, which lands exactly on the last stop. For example, score 60 gives at 2.4, low 2
  // and part 0.4, so red is 33 + 0.4 × 61 = 57.4, rounded to 57.
  const float at = std::clamp(score, 0.0f, 100.0f) / 25.0f;
  const int low = std::min(static_cast<int>(at), 3);
  const float part = at - static_cast<float>(low);
  // Eight bytes hold '#', six hex digits and the terminator.
  char text[8];
  unsigned char rgb[3];
  for (int i = 0; i < 3; ++i) {
    rgb[i] = static_cast<unsigned char>(std::lround(
        static_cast<float>(kStops[low][i]) +
        part * (static_cast<float>(kStops[low + 1][i]) - static_cast<float>(kStops[low][i]))));
  }
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return text;
}

// One decimal, as shown in the cells' tooltips.
std::string Number(float value) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
  return text;
}

}  // namespace

// The matrix holds files × (files − 1) / 2 cells, so 4 files give 6; fewer than two files give
// none.
PairMatrix::PairMatrix(std::size_t files)
    : files_(files),
      cells_(files < 2 ? 0 : files * (files - 1) / 2, std::numeric_limits<float>::quiet_NaN()) {}

// The row `a` starts after all earlier rows. For example, with 4 files, pair (1,3) gives 1 × 6 / 2
// + 1 = 4, after (0,1), (0,2), (0,3) and (1,2). a == b is never passed here, because Set and At
// handle the diagonal first.
std::size_t PairMatrix::Index(std::size_t a, std::size_t b) const {
  if (a > b) std::swap(a, b);
  // Rows 0..a-1 hold (files - 1) + ... + (files - a) pairs.
  return a * (2 * files_ - a - 1) / 2 + (b - a - 1);
}

void PairMatrix::Set(std::size_t a, std::size_t b, float average) {
  // The diagonal has no cell; setting it is ignored.
  if (a != b) cells_[Index(a, b)] = average;
}

float PairMatrix::At(std::size_t a, std::size_t b) const {
  return a == b ? 100.0f : cells_[Index(a, b)];
}

std::vector<std::size_t> PictureOrder(const PairMatrix& matrix,
                                      const std::vector<std::vector<std::size_t>>& groups) {
  const std::size_t files = matrix.Files();
  std::vector<std::size_t> order;
  std::vector<bool> placed(files, false);
  for (const auto& group : groups) {
    for (const std::size_t file : group) {
      order.push_back(file);
      placed[file] = true;
    }
  }
  // The rest as a chain: after each file, its best match among those not placed.
  std::size_t last = files;
  while (order.size() < files) {
    std::size_t next = files;
    float best = -1.0f;
    for (std::size_t file = 0; file < files; ++file) {
      if (placed[file]) continue;
      if (last == files) {
        next = file;  // the first of those left, in the files' order
        break;
      }
      const float score = matrix.At(last, file);
      // NaN scores never win. If every score against the files left is NaN, `next` falls back to
      // the first unplaced file seen. Each step scans all files, so the chain costs files²
      // lookups.
      if (!std::isnan(score) && score > best) best = score, next = file;
      if (next == files) next = file;
    }
    order.push_back(next);
    placed[next] = true;
    last = next;
  }
  return order;
}

std::string SetPicture(const PairMatrix& matrix, const std::vector<std::string_view>& names,
                       const std::vector<std::size_t>& order, std::string_view title) {
  const std::size_t files = order.size();
  // Blocks of consecutive files in the order: one file each while names can be read.
  const std::size_t perBlock = files <= kNamedFiles ? 1 : (files + kNamedFiles - 1) / kNamedFiles;
  const std::size_t blocks = (files + perBlock - 1) / perBlock;
  // Cells shrink as blocks grow in number, and the font stays 2 pixels under the cell, at most 12.
  const int cell = blocks <= 40 ? 22 : blocks <= 100 ? 14 : 10;
  const int font = std::min(12, cell - 2);
  std::vector<std::string> labels(blocks);
  std::size_t longest = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t first = order[b * perBlock];
    const std::size_t end = std::min(files, (b + 1) * perBlock);
    std::string label = Label(names[first], 40);
    // A block of several files is labelled with its first and last names, each cut to 24, and its
    // file count.
    if (end - b * perBlock > 1) {
      label = Label(names[first], 24) + " \xE2\x80\xA6 " + Label(names[order[end - 1]], 24) + " (" +
              std::to_string(end - b * perBlock) + ")";
    }
    // `longest` counts bytes of the escaped label, so entities and multibyte characters widen the
    // margin estimate.
    longest = std::max(longest, label.size());
    labels[b] = std::move(label);
  }
  // The margin allows about 0.6 of the font size per character, for up to 60 characters. A longest
  // label of 40 at font 12 gives 10 + 288 = 298.
  const int margin = 10 + static_cast<int>(std::min<std::size_t>(longest, 60)) * font * 6 / 10;
  const int top = 40 + margin;
  const int left = margin;
  const int side = static_cast<int>(blocks) * cell;
  // The 110 extra pixels on the right hold the colour scale and its numbers.
  const int width = left + side + 110;
  const int height = top + side + 20;

  std::string svg;
  svg.reserve(blocks * blocks * 60 + 4096);
  svg +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "width=\"" +
      std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
      std::to_string(width) + ' ' + std::to_string(height) + "\" font-family=\"sans-serif\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  svg += "<text x=\"10\" y=\"24\" font-size=\"16\">" + common::XmlText(title) + "</text>\n";
  // The cells: a block against a block, the best score between their files.
  svg += "<g shape-rendering=\"crispEdges\">\n";
  for (std::size_t row = 0; row < blocks; ++row) {
    for (std::size_t column = 0; column < blocks; ++column) {
      float best = std::numeric_limits<float>::quiet_NaN();
      // Only a single-file block against itself is marked as itself. A multi-file block against
      // itself shows the best pair inside it, since i == j is skipped.
      bool itself = perBlock == 1 && row == column;
      for (std::size_t i = row * perBlock; i < std::min(files, (row + 1) * perBlock); ++i) {
        for (std::size_t j = column * perBlock; j < std::min(files, (column + 1) * perBlock); ++j) {
          if (i == j) continue;
          const float score = matrix.At(order[i], order[j]);
          // `best` stays NaN when no pair between the two blocks was compared, and Colour then
          // draws it grey.
          if (!std::isnan(score) && (std::isnan(best) || score > best)) best = score;
        }
      }
      svg += "<rect x=\"" + std::to_string(left + static_cast<int>(column) * cell) + "\" y=\"" +
             std::to_string(top + static_cast<int>(row) * cell) + "\" width=\"" +
             std::to_string(cell) + "\" height=\"" + std::to_string(cell) + "\" fill=\"" +
             (itself ? std::string("#cccccc") : Colour(best)) + '"';
      // Tooltips are written only up to 100 blocks; beyond that, the cells are bare rectangles.
      if (blocks <= 100) {
        svg += "><title>" + labels[row] + " \xC3\x97 " + labels[column] + ": " +
               (itself             ? std::string("itself")
                : std::isnan(best) ? "not compared"
                                   : Number(best)) +
               "</title></rect>\n";
      } else {
        svg += "/>\n";
      }
    }
  }
  svg += "</g>\n";
  // Names: each row's at its left, each column's above it, upwards.
  svg += "<g font-size=\"" + std::to_string(font) + "\" fill=\"#222222\">\n";
  for (std::size_t b = 0; b < blocks; ++b) {
    // The cell's centre plus font/3 places the text baseline so the letters sit about midway in
    // the cell.
    const int middle = static_cast<int>(b) * cell + cell / 2 + font / 3;
    svg += "<text x=\"" + std::to_string(left - 4) + "\" y=\"" + std::to_string(top + middle) +
           "\" text-anchor=\"end\">" + labels[b] + "</text>\n";
    const int x = left + middle;
    // Column labels are rotated about a point just above the grid, so they read upward from their
    // column.
    svg += "<text transform=\"translate(" + std::to_string(x) + ' ' + std::to_string(top - 4) +
           ") rotate(-90)\">" + labels[b] + "</text>\n";
  }
  svg += "</g>\n";
  // The colour scale, 100 at its top, with its numbers.
  const int scaleX = left + side + 24;
  // The scale follows the grid's height, kept between 100 and 300 pixels.
  const int scaleHeight = std::max(100, std::min(side, 300));
  // The gradient runs from the bottom (y1 1) to the top, with stops from Colour at 0, 25, … 100,
  // so it matches the cells exactly.
  svg += "<defs><linearGradient id=\"scale\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
  for (int stop = 0; stop <= 4; ++stop) {
    svg += "<stop offset=\"" + std::to_string(stop * 25) + "%\" stop-color=\"" +
           Colour(static_cast<float>(stop * 25)) + "\"/>";
  }
  svg += "</linearGradient></defs>\n";
  svg += "<rect x=\"" + std::to_string(scaleX) + "\" y=\"" + std::to_string(top) +
         "\" width=\"16\" height=\"" + std::to_string(scaleHeight) +
         "\" fill=\"url(#scale)\" stroke=\"#222222\" stroke-width=\"0.5\"/>\n";
  svg += "<g font-size=\"11\" fill=\"#222222\">\n";
  for (int tick = 0; tick <= 4; ++tick) {
    // Ticks fall at quarters from the bottom: with height 300, tick 1 (25) is at top + 225.
    const int y = top + scaleHeight - tick * scaleHeight / 4;
    svg += "<text x=\"" + std::to_string(scaleX + 20) + "\" y=\"" + std::to_string(y + 4) + "\">" +
           std::to_string(tick * 25) + "</text>\n";
  }
  svg += "<text x=\"" + std::to_string(scaleX) + "\" y=\"" + std::to_string(top - 8) +
         "\">average %</text>\n</g>\n</svg>\n";
  return svg;
}

}  // namespace korvella::scan
