#include "rows/format.h"

#include <cstdio>

#include "rows/order.h"

namespace korvella::scan {
namespace {

// How many bytes of valid UTF-8 start `text` (1 to 4), or 0 when its first byte
// does not start a valid sequence: no overlong forms, no surrogates, nothing
// above U+10FFFF.
std::size_t Utf8Length(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// The code point of one valid UTF-8 character when it is a control character
// (C0, DEL, C1) or a line or paragraph separator, which would break a row or
// drive a terminal; -1 otherwise.
int ControlCharacter(std::string_view character) {
  const auto byte = [&character](std::size_t i) {
    return static_cast<unsigned char>(character[i]);
  };
  if (character.size() == 1) return byte(0) < 0x20 || byte(0) == 0x7F ? byte(0) : -1;
  if (character.size() == 2 && byte(0) == 0xC2 && byte(1) <= 0x9F) return byte(1);
  if (character.size() == 3 && byte(0) == 0xE2 && byte(1) == 0x80 &&
      (byte(2) == 0xA8 || byte(2) == 0xA9)) {
    return 0x2000 + (byte(2) - 0x80);
  }
  return -1;
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%0*X", prefix, digits, value);
  out += text;
}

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
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string Padded(std::string_view text, std::size_t width, bool right) {
  const std::string padding(text.size() < width ? width - text.size() : 0, ' ');
  return right ? padding + std::string(text) : std::string(text) + padding;
}

}  // namespace

std::string EscapedName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    const auto byte = static_cast<unsigned char>(name[0]);
    const std::size_t length = Utf8Length(name);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (length == 0) {
      AppendHex(out, "\\x", byte, 2);
    } else {
      // A control character's bytes each escaped, any other character as it is.
      const bool control = ControlCharacter(name.substr(0, length)) >= 0;
      for (std::size_t i = 0; i < length; ++i) {
        if (control) {
          AppendHex(out, "\\x", static_cast<unsigned char>(name[i]), 2);
        } else {
          out += name[i];
        }
      }
      name.remove_prefix(length);
      continue;
    }
    name.remove_prefix(1);
  }
  return out;
}

std::string JsonString(std::string_view name) {
  std::string out = "\"";
  while (!name.empty()) {
    const auto byte = static_cast<unsigned char>(name[0]);
    const std::size_t length = Utf8Length(name);
    if (length == 0) {
      AppendHex(out, "\\u", 0xDC00u + byte, 4);
    } else if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (const int control = ControlCharacter(name.substr(0, length)); control >= 0) {
      AppendHex(out, "\\u", static_cast<unsigned>(control), 4);
      name.remove_prefix(length);
      continue;
    } else {
      out.append(name.substr(0, length));
      name.remove_prefix(length);
      continue;
    }
    name.remove_prefix(1);
  }
  return out + '"';
}

std::string HeaderLine(Format format, bool twoNames) {
  const char* const table = twoNames ? "  name1  name2\n" : "  name\n";
  const char* const tsv = twoNames ? "\tname1\tname2\n" : "\tname\n";
  const char* const csv = twoNames ? ",name1,name2\n" : ",name\n";
  switch (format) {
    case Format::kTable:
      return Padded("average", 19, true) + "  " + Padded("precise", 19, true) + "  " +
             Padded("statistical", 19, true) + "  " + Padded("compared", 15, true) + "  " +
             Padded("share", 19, true) + "  " + Padded("sizes", 9, false) + table;
    case Format::kTsv:
      return std::string("average\tprecise\tstatistical\tcompared\tshare\tsizes") + tsv;
    case Format::kCsv: return std::string("average,precise,statistical,compared,share,sizes") + csv;
    case Format::kJson: break;
  }
  return "";
}

std::string RowLine(Format format, const Row& row) {
  const bool compared = row.Compared();
  const std::string average = compared ? row.scores.average : "";
  const std::string precise = compared ? row.scores.precise : "";
  const std::string statistical = compared ? row.scores.statistical : "";
  const std::string share = ShareText(row);
  const int empty = row.EmptyFile();
  const std::string count = compared     ? std::to_string(row.scores.compared_length)
                            : empty != 0 ? "0"
                                         : "";
  const bool twoNames = !row.name2.empty();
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
  const std::string jsonNames =
      twoNames ? "\"name1\":" + JsonString(row.name) + ",\"name2\":" + JsonString(row.name2)
               : "\"name\":" + JsonString(row.name);
  if (empty != 0) {
    return "{\"compared\":0,\"empty\":" + std::to_string(empty) + ',' + jsonNames + "}\n";
  }
  if (!compared) {
    return std::string("{\"name\":") + JsonString(row.name) +
           ",\"only_in\":" + (row.side == Row::Side::kFirstOnly ? "1" : "2") + "}\n";
  }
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
