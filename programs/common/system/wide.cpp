/*
 * Converts between UTF-16 and generalized UTF-8 by hand, so that lone surrogates survive the trip
 * both ways. NarrowFromWide joins surrogate pairs where it can and encodes each resulting value
 * with AppendNarrow. WideFromNarrow decodes one sequence at a time with Decode and re-encodes it
 * with AppendWide, turning each byte that starts no sequence into U+FFFD. ExtendedLengthPath only
 * rewrites the prefix of a full Windows path.
 */
#include "system/wide.h"

namespace korvella::common {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Encodes any value up to U+10FFFF, surrogates included, in 1 to 4 bytes: U+00E9 gives C3 A9, and
// a lone U+D800 gives ED A0 80.
void AppendNarrow(std::string& out, char32_t value) {
  const auto byte = [&out](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (value < 0x80) {
    byte(value);
  } else if (value < 0x800) {
    byte(0xC0 | (value >> 6));
    byte(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    byte(0xE0 | (value >> 12));
    byte(0x80 | ((value >> 6) & 0x3F));
    byte(0x80 | (value & 0x3F));
  } else {
    byte(0xF0 | (value >> 18));
    byte(0x80 | ((value >> 12) & 0x3F));
    byte(0x80 | ((value >> 6) & 0x3F));
    byte(0x80 | (value & 0x3F));
  }
}

// A value from U+10000 up becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving D83D
// (0xD800 + 0x3D) and DE00 (0xDC00 + 0x200). A smaller value, lone surrogates included, passes as
// one unit.
void AppendWide(std::u16string& out, char32_t value) {
  if (value < 0x10000) {
    out.push_back(static_cast<char16_t>(value));
  } else {
    value -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
  }
}

// The value of the character that starts `text`, and its length in bytes; a
// length of 0 when no well-formed character (lone surrogates allowed) starts it.
char32_t Decode(std::string_view text, std::size_t& length) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // `text` must not be empty, since byte(0) is read unchecked; the loop in WideFromNarrow ensures
  // this.
  const unsigned char lead = byte(0);
  length = 0;
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  std::size_t needed = 0;
  char32_t value = 0;
  char32_t lowest = 0;  // below it, an overlong form
  // C0 and C1 never lead, and F5 to FF would exceed U+10FFFF. Other overlong forms are caught by
  // `lowest` below: E0 80 80 decodes to 0, which is under 0x800.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 2, value = lead & 0x1Fu, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 3, value = lead & 0x0Fu, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 4, value = lead & 0x07u, lowest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < needed) return 0;
  for (std::size_t i = 1; i < needed; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3Fu);
  }
  // No range here excludes D800 to DFFF, so ED A0 80 decodes to a lone U+D800.
  if (value < lowest || value > 0x10FFFF) return 0;
  length = needed;
  return value;
}

}  // namespace

std::string NarrowFromWide(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char32_t unit = wide[i];
    // A high surrogate joins only a low one that directly follows it: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. Any other surrogate is written alone, in three bytes.
    if (IsHighSurrogate(unit) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
      AppendNarrow(out, 0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00u));
      ++i;
    } else {
      AppendNarrow(out, unit);
    }
  }
  return out;
}

std::u16string WideFromNarrow(std::string_view narrow, bool* wellFormed) {
  std::u16string out;
  out.reserve(narrow.size());
  if (wellFormed != nullptr) *wellFormed = true;
  while (!narrow.empty()) {
    std::size_t length = 0;
    const char32_t value = Decode(narrow, length);
    // Moves on one byte per fault, so a cut-short E2 82 yields two U+FFFD: E2 lacks its third
    // byte, and 82 starts nothing.
    if (length == 0) {
      out.push_back(kReplacement);
      if (wellFormed != nullptr) *wellFormed = false;
      narrow.remove_prefix(1);
      continue;
    }
    AppendWide(out, value);
    narrow.remove_prefix(length);
  }
  return out;
}

std::u16string ExtendedLengthPath(std::u16string_view fullPath) {
  // "C:\a" becomes "\\?\C:\a", and "\\srv\share\a" becomes "\\?\UNC\srv\share\a", which drops its
  // own two leading backslashes.
  if (fullPath.starts_with(u"\\\\?\\") || fullPath.starts_with(u"\\\\.\\")) {
    return std::u16string(fullPath);
  }
  if (fullPath.starts_with(u"\\\\")) {
    return u"\\\\?\\UNC\\" + std::u16string(fullPath.substr(2));
  }
  return u"\\\\?\\" + std::u16string(fullPath);
}

}  // namespace korvella::common
