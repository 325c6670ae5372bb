/*
 * Turns korvella-scan's rows and set groups into output lines in four formats: a space-padded
 * table, TSV, CSV, and one JSON object per line. HeaderLine and GroupHeaderLine give the line
 * before the rows, which is an empty string for JSON. RowLine and GroupLine give one line each,
 * ending in a newline. The table widths in HeaderLine match those in RowLine, so the columns line
 * up. Text formats pass names through EscapedName, and CSV also quotes them; JSON takes the raw
 * name through JsonString.
 */
#include "rows/format.h"

#include "rows/order.h"

namespace korvella::scan {
namespace {

// Rows held by only one tree name that tree. For a pair, an empty file is reported before the size
// flag, so an empty pair reads "empty 1" or "empty 2" rather than "differ".
const char* SizesWord(const Row& row) {
  switch (row.side) {
    case Row::Side::kFirstOnly: return "only in 1";
    case Row::Side::kSecondOnly: return "only in 2";
    case Row::Side::kBoth: break;
  }
  if (const int empty = row.EmptyFile(); empty != 0) return empty == 1 ? "empty 1" : "empty 2";
  return (row.details & KORVELLA_SIZES_DIFFER) != 0 ? "differ" : "same";
}

// A CSV field: quoted when it holds a separator or a quote, quotes doubled.
std::string CsvField(const std::string& text) {
  // Text without a comma or a quote comes back unchanged. For example, a"b,c becomes "a""b,c" with
  // the outer quotes added.
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string Padded(std::string_view text, std::size_t width, bool right) {
  // Text wider than `width` gets no padding and is not cut, so a long value pushes the later
  // columns to the right.
  const std::string padding(text.size() < width ? width - text.size() : 0, ' ');
  return right ? padding + std::string(text) : std::string(text) + padding;
}

}  // namespace

std::string HeaderLine(Format format, bool twoNames) {
  const char* const table = twoNames ? "  name1  name2\n" : "  name\n";
  const char* const tsv = twoNames ? "\tname1\tname2\n" : "\tname\n";
  const char* const csv = twoNames ? ",name1,name2\n" : ",name\n";
  switch (format) {
    case Format::kTable:
      // These widths (19, 19, 19, 15, 19, 9) must stay equal to those in RowLine, or the header no
      // longer sits over its columns.
      return Padded("average", 19, true) + "  " + Padded("precise", 19, true) + "  " +
             Padded("statistical", 19, true) + "  " + Padded("compared", 15, true) + "  " +
             Padded("share", 19, true) + "  " + Padded("sizes", 9, false) + table;
    case Format::kTsv:
      return std::string("average\tprecise\tstatistical\tcompared\tshare\tsizes") + tsv;
    case Format::kCsv: return std::string("average,precise,statistical,compared,share,sizes") + csv;
    case Format::kJson: break;
  }
  // JSON has no header line.
  return "";
}

std::string RowLine(Format format, const Row& row) {
  const bool compared = row.Compared();
  const std::string average = compared ? row.scores.average : "";
  const std::string precise = compared ? row.scores.precise : "";
  const std::string statistical = compared ? row.scores.statistical : "";
  const std::string share = ShareText(row);
  const int empty = row.EmptyFile();
  // The compared count is filled only for a compared row. A row with an empty file shows "0", and
  // a refused or one-sided row shows nothing.
  const std::string count = compared     ? std::to_string(row.scores.compared_length)
                            : empty != 0 ? "0"
                                         : "";
  const bool twoNames = !row.name2.empty();
  // Each name is escaped first, then handed to `field`; CSV quotes the escaped text, and the table
  // and TSV take it as it is.
  const auto names = [&](const std::string& separator, auto field) {
    return twoNames ? field(EscapedName(row.name)) + separator + field(EscapedName(row.name2))
                    : field(EscapedName(row.name));
  };
  const auto asItIs = [](std::string name) { return name; };
  switch (format) {
    case Format::kTable:
      return Padded(average, 19, true) + "  " + Padded(precise, 19, true) + "  " +
             Padded(statistical, 19, true) + "  " + Padded(count, 15, true) + "  " +
             Padded(share, 19, true) + "  " + Padded(SizesWord(row), 9, false) + "  " +
             names("  ", asItIs) + '\n';
    case Format::kTsv:
      return average + '\t' + precise + '\t' + statistical + '\t' + count + '\t' + share + '\t' +
             SizesWord(row) + '\t' + names("\t", asItIs) + '\n';
    case Format::kCsv:
      return average + ',' + precise + ',' + statistical + ',' + count + ',' + share + ',' +
             SizesWord(row) + ',' +
             names(",", [](const std::string& name) { return CsvField(name); }) + '\n';
    case Format::kJson: break;
  }
  // JSON names skip EscapedName; JsonString alone carries the raw bytes.
  const std::string jsonNames =
      twoNames ? "\"name1\":" + JsonString(row.name) + ",\"name2\":" + JsonString(row.name2)
               : "\"name\":" + JsonString(row.name);
  // An empty-file row has no scores, only which file (1 or 2) was empty.
  if (empty != 0) {
    return "{\"compared\":0,\"empty\":" + std::to_string(empty) + ',' + jsonNames + "}\n";
  }
  // Any other uncompared row is written with its first name and `only_in`, without scores.
  if (!compared) {
    return std::string("{\"name\":") + JsonString(row.name) +
           ",\"only_in\":" + (row.side == Row::Side::kFirstOnly ? "1" : "2") + "}\n";
  }
  // The scores stay JSON strings so their exact decimal text survives; only the count and
  // sizes_differ are bare values.
  return "{\"average\":\"" + average + "\",\"precise\":\"" + precise + "\",\"statistical\":\"" +
         statistical + "\",\"compared\":" + count + ",\"share\":\"" + share + '"' +
         ",\"sizes_differ\":" + ((row.details & KORVELLA_SIZES_DIFFER) != 0 ? "true" : "false") +
         ',' + jsonNames + "}\n";
}

std::string GroupHeaderLine(Format format) {
  switch (format) {
    case Format::kTable: return Padded("group", 7, true) + "  name\n";
    case Format::kTsv: return "group\tname\n";
    case Format::kCsv: return "group,name\n";
    case Format::kJson: break;
  }
  return "";
}

std::string GroupLine(Format format, std::size_t group, std::string_view name) {
  // Group 0 means no group: it is blank in the text formats and null in JSON.
  const std::string number = group == 0 ? "" : std::to_string(group);
  switch (format) {
    case Format::kTable: return Padded(number, 7, true) + "  " + EscapedName(name) + '\n';
    case Format::kTsv: return number + '\t' + EscapedName(name) + '\n';
    case Format::kCsv: return number + ',' + CsvField(EscapedName(name)) + '\n';
    case Format::kJson: break;
  }
  return "{\"group\":" + (group == 0 ? std::string("null") : number) +
         ",\"name\":" + JsonString(name) + "}\n";
}

}  // namespace korvella::scan
