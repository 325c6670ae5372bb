// Names as Windows holds them and as the programs hold them. Windows names are
// UTF-16 in which a lone surrogate is a valid name; the programs keep names as
// bytes: UTF-8, a lone surrogate in UTF-8's three-byte form (generalized UTF-8), so
// that every name goes there and back. Portable, so that it is tested everywhere.
#pragma once

#include <string>
#include <string_view>

namespace korvella::common {

// The bytes of a UTF-16 text: each pair of surrogates one four-byte character,
// each lone surrogate three bytes (ED A0..BF 80..BF).
std::string NarrowFromWide(std::u16string_view wide);

// Back from NarrowFromWide's bytes. Anything else (a byte that starts nothing, a
// sequence cut short, an overlong form, a value over U+10FFFF) becomes U+FFFD, for
// showing, and clears `wellFormed` where given: such bytes name no file.
std::u16string WideFromNarrow(std::string_view narrow, bool* wellFormed = nullptr);

// A full path (a drive's "C:\..." or a share's "\\server\share\...", backslashes
// throughout) in the form that Windows' wide file functions take at any length:
// "\\?\C:\..." or "\\?\UNC\server\share\...". A path already in a device form
// ("\\?\", "\\.\") is left as it is.
std::u16string ExtendedLengthPath(std::u16string_view fullPath);

}  // namespace korvella::common
