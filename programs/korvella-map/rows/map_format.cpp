/*
 * Turns each window and range the map reports into one line of text. Table, TSV and CSV lines all
 * go through Joined, which pairs each field with a width from one of the two width lists. JSON
 * lines are built by hand, with the score fields quoted as text and offsets and counts bare, and
 * JSON gets an empty header, so a caller may write the header in every format.
 */
#include "rows/map_format.h"

#include <initializer_list>
#include <string_view>

namespace korvella::map {
namespace {

// Fields joined as the format joins them; in the table, each right-aligned to its
// width.
std::string Joined(Format format, std::initializer_list<std::string_view> fields,
                   std::initializer_list<std::size_t> widths) {
  std::string line;
  // Widths are read in step with the fields, so a width list must hold at least as many entries as
  // the fields passed. A field longer than its width is kept whole and pushes the later columns
  // right. Table example: width 15 and field 4096 give eleven spaces, then the field.
  const auto* width = widths.begin();
  for (const std::string_view field : fields) {
    if (format == Format::kTable) {
      if (!line.empty()) line += "  ";
      if (field.size() < *width) line.append(*width - field.size(), ' ');
      ++width;
    } else if (!line.empty()) {
      line += format == Format::kCsv ? ',' : '\t';
    }
    line += field;
  }
  return line + '\n';
}

// A table window line is 15+15+19+19+19 characters plus four two-space gaps, 95 before the newline
// when no field is too long.
constexpr std::initializer_list<std::size_t> kWindowWidths = {15, 15, 19, 19, 19};
constexpr std::initializer_list<std::size_t> kRangeWidths = {15, 15, 15};

}  // namespace

std::string WindowHeaderLine(Format format) {
  if (format == Format::kJson) return "";
  return Joined(format, {"offset", "length", "average", "precise", "statistical"}, kWindowWidths);
}

std::string RangeHeaderLine(Format format) {
  if (format == Format::kJson) return "";
  return Joined(format, {"offset", "length", "differing"}, kRangeWidths);
}

std::string WindowLine(Format format, const korvella_window& window) {
  const std::string offset = std::to_string(window.offset);
  const std::string length = std::to_string(window.scores.compared_length);
  const korvella_scores& s = window.scores;
  if (format == Format::kJson) {
    return "{\"offset\":" + offset + ",\"length\":" + length + ",\"average\":\"" + s.average +
           "\",\"precise\":\"" + s.precise + "\",\"statistical\":\"" + s.statistical + "\"}\n";
  }
  return Joined(format, {offset, length, s.average, s.precise, s.statistical}, kWindowWidths);
}

std::string RangeLine(Format format, const korvella_range& range) {
  const std::string offset = std::to_string(range.offset);
  const std::string length = std::to_string(range.length);
  const std::string differing = std::to_string(range.differing);
  if (format == Format::kJson) {
    return "{\"offset\":" + offset + ",\"length\":" + length + ",\"differing\":" + differing +
           "}\n";
  }
  return Joined(format, {offset, length, differing}, kRangeWidths);
}

std::string LeftOutLine(Format format, std::uint64_t count) {
  const std::string number = std::to_string(count);
  if (format == Format::kJson) return "{\"left_out\":" + number + "}\n";
  return "# " + number + (count == 1 ? " more range" : " more ranges") + " left out\n";
}

}  // namespace korvella::map
