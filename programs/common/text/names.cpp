/*
 * Turns names, which may hold any bytes, into text that can be shown on a terminal or written into
 * JSON or XML, and shortens long text for display. Utf8Length splits the input into strict UTF-8
 * characters, and ControlCharacter picks out those that would break a row or drive a terminal.
 * EscapedName and JsonString then escape those characters, along with every byte that is not valid
 * UTF-8, each in its own notation. XmlPrintable builds on EscapedName, and XmlText escapes the
 * markup characters.
 */
#include "text/names.h"

#include <cstdio>

namespace korvella::common {
namespace {

// How many bytes of valid UTF-8 start `text` (1 to 4), or 0 when its first byte
// does not start a valid sequence: no overlong forms, no surrogates, nothing
// above U+10FFFF.
std::size_t Utf8Length(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Narrower second-byte ranges reject overlong forms after E0 and F0, surrogates after ED, and
  // values over U+10FFFF after F4; so ED A0 80, a lone surrogate, gives 0 here.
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
  // DEL and the bytes below 0x20 are C0 controls. C2 80 to C2 9F are C1 controls, returned as 0x80
  // to 0x9F. E2 80 A8 and E2 80 A9 give 0x2000 + 0x28 = U+2028, and U+2029.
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
  // `digits` sets the zero-padded width: 0x1B with 2 gives "1B", and 0x85 with 4 gives "0085".
  std::snprintf(text, sizeof text, "%s%0*X", prefix, digits, value);
  out += text;
}

}  // namespace

std::string EscapedName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    const auto byte = static_cast<unsigned char>(name[0]);
    const std::size_t length = Utf8Length(name);
    // The backslash is doubled so that every \x, \t, \n or \r in the output can only come from an
    // escape.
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

std::string XmlPrintable(std::string_view name) {
  std::string out = EscapedName(name);
  // U+FFFE and U+FFFF pass through EscapedName unchanged, but XML 1.0 allows neither as a
  // character, so each is rewritten as the escapes of its three bytes, such as \xEF\xBF\xBF.
  for (const char* odd : {"\xEF\xBF\xBE", "\xEF\xBF\xBF"}) {
    for (std::size_t at = out.find(odd); at != std::string::npos; at = out.find(odd, at)) {
      std::string bytes;
      for (int i = 0; i < 3; ++i) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(odd[i]));
        bytes += hex;
      }
      out.replace(at, 3, bytes);
      // The search resumes after the inserted escapes, which hold only ASCII and so cannot match
      // again.
      at += bytes.size();
    }
  }
  return out;
}

std::string XmlText(std::string_view text) {
  std::string out;
  // Only the four characters with a meaning in markup are escaped, the double quote included, so
  // the result also fits a double-quoted attribute; every other byte passes unchanged.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Shortened(const std::string& text, std::size_t limit) {
  std::size_t characters = 0;
  // A character is counted for each byte that is not a UTF-8 continuation byte (10xxxxxx).
  for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (characters <= limit) return text;
  // Keeps the last limit - 1 characters after the ellipsis, limit characters in all: "abcdef" with
  // limit 4 skips 3 and gives an ellipsis followed by "def".
  std::size_t skip = characters - (limit - 1), at = 0;
  // Once enough characters are skipped, the continuation bytes that follow are passed too, so the
  // cut never falls inside a character.
  while (skip > 0 || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) --skip;
    ++at;
  }
  return "\xE2\x80\xA6" + text.substr(at);  // an ellipsis
}

}  // namespace korvella::common
