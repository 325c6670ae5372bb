// Paths of any length on Windows, for the programs' Windows system layers.
#pragma once

#include <cstddef>
#include <string>

namespace korvella::common {

// `path` (UTF-8, as the names are kept) as the wide file functions take it, with
// room for `suffix` more units: past MAX_PATH in the extended-length form, which
// the plain form cannot reach. false, with the system's words, for bytes that name
// no file or a path that cannot be made full.
bool WidePath(const std::string& path, std::wstring& wide, std::string& error,
              std::size_t suffix = 0);

}  // namespace korvella::common
