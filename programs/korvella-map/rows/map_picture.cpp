/*
 * Folds windows and ranges, as they arrive, into at most 2 * kColumns equal spans of the offsets,
 * then draws them as one SVG page. Cover is the only place the spans grow: it doubles the bytes a
 * span covers, merging neighbours through Span::Merge, until the offset fits. Each span keeps the
 * lowest and highest precise and statistical score of every window touching it, plus a differing
 * flag. Svg reads only this state and the counters, writing titles, axes, bands and lines, the
 * difference strip and the legend in that order, so later elements paint over earlier ones.
 */
#include "rows/map_picture.h"

#include <algorithm>
#include <cstdio>

#include "text/names.h"

namespace korvella::map {
namespace {

// The plot's place on the page, in pixels.
constexpr int kLeft = 70;
// There is one pixel per column, and up to 1800 spans can exist, so a span may be as narrow as
// half a pixel.
constexpr int kWidth = static_cast<int>(MapPicture::kColumns);
constexpr int kTop = 84;
constexpr int kHeight = 280;
// kStripTop is 84 + 280 + 10 = 374, so the difference strip runs from 374 to 388, 10 pixels below
// the plot.
constexpr int kStripTop = kTop + kHeight + 10;
constexpr int kStripHeight = 14;

constexpr const char* kPreciseColour = "#1f5fa8";
constexpr const char* kStatisticalColour = "#e07b10";
constexpr const char* kDifferColour = "#c62828";

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Score 0 lands on the plot's bottom edge at 364, and 100 lands on its top at 84; 50 gives 224.
double ScoreY(double score) { return kTop + kHeight - score / 100.0 * kHeight; }

// An offset as the axis shows it: in the largest of K, M, G (binary) that the
// tick step is a whole multiple of, so that every label is exact.
std::string OffsetLabel(std::uint64_t offset, std::uint64_t step) {
  // Example: with step 2048, the step is a multiple of 1024 but not of 1048576, so unit stays 1
  // and offset 6144 reads 6K. With step 512, labels stay in plain bytes.
  if (offset == 0) return "0";
  static const char* const kSuffixes[] = {"", "K", "M", "G", "T"};
  std::size_t unit = 0;
  while (unit + 1 < std::size(kSuffixes) && step % (std::uint64_t{1} << (10 * (unit + 1))) == 0) {
    ++unit;
  }
  return std::to_string(offset >> (10 * unit)) + kSuffixes[unit];
}

}  // namespace

// The differing flag is ORed in whether or not the other span was scored. An unscored this takes
// the other's scores whole instead of comparing them with its zero defaults, which would pull
// every low score to 0.
void MapPicture::Span::Merge(const Span& other) {
  differs = differs || other.differs;
  if (!other.scored) return;
  if (!scored) {
    *this = Span{true,
                 differs,
                 other.lowPrecise,
                 other.highPrecise,
                 other.lowStatistical,
                 other.highStatistical};
    return;
  }
  lowPrecise = std::min(lowPrecise, other.lowPrecise);
  highPrecise = std::max(highPrecise, other.highPrecise);
  lowStatistical = std::min(lowStatistical, other.lowStatistical);
  highStatistical = std::max(highStatistical, other.highStatistical);
}

std::pair<std::size_t, std::size_t> MapPicture::Cover(std::uint64_t first, std::uint64_t last) {
  // Example: with spanBytes_ at 1, last 1799 fits span 1799. Last 1800 merges spans 0 and 1, then
  // 2 and 3, and so on, so spanBytes_ becomes 2 and 1800 lands in span 900. A huge offset repeats
  // the doubling, so spans_ never passes 1800 entries.
  while (last / spanBytes_ >= 2 * kColumns) {
    // Twice as wide: each pair of spans becomes one.
    std::vector<Span> wider((spans_.size() + 1) / 2);
    for (std::size_t i = 0; i < spans_.size(); ++i) wider[i / 2].Merge(spans_[i]);
    spans_ = std::move(wider);
    spanBytes_ *= 2;
  }
  const auto from = static_cast<std::size_t>(first / spanBytes_);
  const auto to = static_cast<std::size_t>(last / spanBytes_);
  if (spans_.size() <= to) spans_.resize(to + 1);
  end_ = std::max(end_, last + 1);
  return {from, to};
}

void MapPicture::AddWindow(const korvella_window& window) {
  const std::uint64_t length = window.scores.compared_length;
  // A zero length is dropped before offset + length - 1 is taken, since that value would fall
  // before the offset. This also keeps windowBytes_ from being 0.
  if (length == 0) return;
  // Only the first window of nonzero length sets windowBytes_. The title line shows it, and it
  // decides whether bands are drawn.
  if (windows_++ == 0) windowBytes_ = length;
  Span span;
  span.scored = true;
  span.lowPrecise = span.highPrecise = window.scores.precise_value;
  span.lowStatistical = span.highStatistical = window.scores.statistical_value;
  const auto [from, to] = Cover(window.offset, window.offset + length - 1);
  for (std::size_t i = from; i <= to; ++i) spans_[i].Merge(span);
}

void MapPicture::AddRange(const korvella_range& range) {
  if (range.length == 0) return;
  ++ranges_;
  differing_ += range.differing;
  const auto [from, to] = Cover(range.offset, range.offset + range.length - 1);
  for (std::size_t i = from; i <= to; ++i) spans_[i].differs = true;
}

std::string MapPicture::Svg(const Title& title) const {
  const int width = kLeft + kWidth + 30;
  const int height = kStripTop + kStripHeight + 78;
  // With nothing added, perByte is 0 and every x is kLeft. x clamps at end_, so the last span,
  // whose end can lie past end_, stops at the plot's right edge.
  const double perByte = end_ == 0 ? 0 : static_cast<double>(kWidth) / static_cast<double>(end_);
  const auto x = [&](std::uint64_t offset) {
    return kLeft + static_cast<double>(std::min(offset, end_)) * perByte;
  };
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "width=\"" +
      std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
      std::to_string(width) + ' ' + std::to_string(height) +
      "\" font-family=\"sans-serif\" fill=\"#222222\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  // Each name cut to half the title's width, its end kept.
  const auto name = [](std::string_view text) {
    // XmlPrintable makes the name printable first, and Shortened then cuts the escaped text to 55
    // characters. XmlText escapes last, so the cut never falls inside an XML entity.
    return common::XmlText(common::Shortened(common::XmlPrintable(text), 55));
  };
  svg += "<text x=\"10\" y=\"24\" font-size=\"15\">" + name(title.name1) + " \xE2\x80\x94 " +
         name(title.name2) + "</text>\n";
  std::string whole;
  if (title.whole != nullptr) {
    whole = std::string("all ") + std::to_string(title.whole->compared_length) +
            " bytes: average " + title.whole->average + " %, precise " + title.whole->precise +
            " %, statistical " + title.whole->statistical + " %";
  }
  if (title.skip1 != 0 || title.skip2 != 0) {
    whole += (whole.empty() ? "" : "; ") + std::string("offsets from byte ") +
             std::to_string(title.skip1) + " of the first file and " + std::to_string(title.skip2) +
             " of the second";
  }
  svg += "<text x=\"10\" y=\"44\" font-size=\"12\">" + common::XmlText(whole) + "</text>\n";
  svg += "<text x=\"10\" y=\"62\" font-size=\"12\">" + std::to_string(windows_) +
         (windows_ == 1 ? " window" : " windows") +
         (windows_ != 0
              ? " of " + std::to_string(windowBytes_) + (windowBytes_ == 1 ? " byte" : " bytes")
              : std::string()) +
         "; " + std::to_string(ranges_) + (ranges_ == 1 ? " range" : " ranges") + " that differ, " +
         std::to_string(differing_) + " bytes differing</text>\n";

  // The score axis, its grid and numbers.
  svg += "<g font-size=\"11\" text-anchor=\"end\">\n";
  for (int score = 0; score <= 100; score += 20) {
    const std::string y = Number(ScoreY(score));
    svg += "<line x1=\"" + std::to_string(kLeft) + "\" x2=\"" + std::to_string(kLeft + kWidth) +
           "\" y1=\"" + y + "\" y2=\"" + y + "\" stroke=\"#dddddd\"/>";
    svg += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + Number(ScoreY(score) + 4) +
           "\">" + std::to_string(score) + "</text>\n";
  }
  svg += "<text transform=\"translate(18 " + std::to_string(kTop + kHeight / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">score, %</text>\n</g>\n";

  // The offset axis: a power of two between ticks, eight ticks at most.
  std::uint64_t step = 1;
  while (end_ / step > 8) step *= 2;
  svg += "<g font-size=\"11\" text-anchor=\"middle\">\n";
  // step is the smallest power of two with end_ / step at most 8. Example: for end_ 10000, 1024
  // gives 9, which is too many, and 2048 gives 4, so ticks fall at 0, 2K, 4K, 6K and 8K.
  for (std::uint64_t offset = 0; offset <= end_; offset += step) {
    const std::string at = Number(x(offset));
    svg += "<line x1=\"" + at + "\" x2=\"" + at + "\" y1=\"" + std::to_string(kTop) + "\" y2=\"" +
           std::to_string(kStripTop + kStripHeight + 4) + "\" stroke=\"#eeeeee\"/>";
    svg += "<text x=\"" + at + "\" y=\"" + std::to_string(kStripTop + kStripHeight + 18) + "\">" +
           OffsetLabel(offset, step) + "</text>\n";
    // Stops once the next tick would pass end_, before offset += step can wrap for offsets near
    // the top of the 64-bit range. With end_ at 0, this leaves a single tick at 0.
    if (end_ - offset < step) break;
  }
  svg += "<text x=\"" + std::to_string(kLeft + kWidth / 2) + "\" y=\"" +
         std::to_string(kStripTop + kStripHeight + 36) +
         "\">offset, bytes (K, M, G: 1024, 1024\xC2\xB2, 1024\xC2\xB3)</text>\n</g>\n";
  svg += "<rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kTop) + "\" width=\"" +
         std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) +
         "\" fill=\"none\" stroke=\"#888888\"/>\n";

  // Where several windows share a column, the band of their scores behind the
  // line of the lowest, which is what a difference pulls down.
  const bool banded = windows_ > 0 && windowBytes_ < spanBytes_;
  const auto spanStart = [&](std::size_t i) { return x(i * spanBytes_); };
  const auto spanEnd = [&](std::size_t i) { return x((i + 1) * spanBytes_); };
  // Precise first and wider, so that statistical drawn over it leaves it seen.
  for (const bool precise : {true, false}) {
    const char* const colour = precise ? kPreciseColour : kStatisticalColour;
    const auto low = [&](const Span& s) { return precise ? s.lowPrecise : s.lowStatistical; };
    const auto high = [&](const Span& s) { return precise ? s.highPrecise : s.highStatistical; };
    // Bands appear only when a column is wider than a window, so that several windows can share
    // it. Example: windows of 1024 bytes after the spans have widened to 4096 bytes each.
    if (banded) {
      svg += "<g fill=\"" + std::string(colour) + "\" fill-opacity=\"0.25\">";
      for (std::size_t i = 0; i < spans_.size(); ++i) {
        const Span& s = spans_[i];
        // A span with one window, or with equal scores, has no height to fill.
        if (!s.scored || high(s) <= low(s)) continue;
        svg += "<rect x=\"" + Number(spanStart(i)) + "\" y=\"" + Number(ScoreY(high(s))) +
               "\" width=\"" + Number(spanEnd(i) - spanStart(i)) + "\" height=\"" +
               Number(ScoreY(low(s)) - ScoreY(high(s))) + "\"/>";
      }
      svg += "</g>\n";
    }
    std::string path;
    bool drawing = false;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
      const Span& s = spans_[i];
      if (!s.scored) {
        drawing = false;
        continue;
      }
      // Each scored span adds a step: M at the start of a run, otherwise V to this span's lowest
      // score, then H across to the span's end. An unscored span ends the run and leaves a gap.
      path += (drawing ? "V" : "M" + Number(spanStart(i)) + ' ') + Number(ScoreY(low(s))) + "H" +
              Number(spanEnd(i));
      drawing = true;
    }
    svg += "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" +
           (precise ? "3.5" : "1.5") + "\"/>\n";
  }

  // The ranges that differ, beneath: neighbouring columns as one mark, a mark at
  // least a pixel wide.
  svg += "<rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kStripTop) +
         "\" width=\"" + std::to_string(kWidth) + "\" height=\"" + std::to_string(kStripHeight) +
         "\" fill=\"#f4f4f4\"/>\n<g fill=\"" + kDifferColour + "\">";
  // A run of differing spans becomes one rect. i jumps to the run's last span so that the loop's
  // increment moves past it, and max(1.0, ...) keeps a run narrower than a pixel visible.
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    if (!spans_[i].differs) continue;
    std::size_t last = i;
    while (last + 1 < spans_.size() && spans_[last + 1].differs) ++last;
    const double from = spanStart(i);
    svg += "<rect x=\"" + Number(from) + "\" y=\"" + std::to_string(kStripTop) + "\" width=\"" +
           Number(std::max(1.0, spanEnd(last) - from)) + "\" height=\"" +
           std::to_string(kStripHeight) + "\"/>";
    i = last;
  }
  svg += "</g>\n";

  // The legend.
  const int legendY = kStripTop + kStripHeight + 60;
  svg += "<g font-size=\"12\">\n";
  int at = kLeft;
  const auto key = [&](const char* colour, const std::string& text, bool line) {
    svg += line ? "<line x1=\"" + std::to_string(at) + "\" x2=\"" + std::to_string(at + 22) +
                      "\" y1=\"" + std::to_string(legendY - 4) + "\" y2=\"" +
                      std::to_string(legendY - 4) + "\" stroke=\"" + colour +
                      "\" stroke-width=\"2\"/>"
                : "<rect x=\"" + std::to_string(at) + "\" y=\"" + std::to_string(legendY - 10) +
                      "\" width=\"22\" height=\"10\" fill=\"" + colour + "\"/>";
    svg += "<text x=\"" + std::to_string(at + 28) + "\" y=\"" + std::to_string(legendY) + "\">" +
           text + "</text>\n";
    // The next key starts 40 pixels plus 6 per byte of label further on, an estimate for 12-pixel
    // text; precise moves at by 82.
    at += 40 + static_cast<int>(text.size()) * 6;
  };
  key(kPreciseColour, "precise", true);
  key(kStatisticalColour, "statistical", true);
  key(kDifferColour, "bytes that differ", false);
  if (banded) {
    svg += "<text x=\"" + std::to_string(at) + "\" y=\"" + std::to_string(legendY) +
           "\" fill=\"#555555\">line: the lowest window in each column; band: all of them</text>\n";
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

}  // namespace korvella::map
