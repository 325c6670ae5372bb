// The table of pairs in pairs.tsv, and their bytes (the file says how they are made).
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_bytes.h"

namespace korvella::testing {

struct PairCase {
  std::string name;
  std::size_t size1 = 0;
  std::size_t size2 = 0;
  unsigned spread = 256;
  std::size_t equalStart = 0;
  std::size_t consumed = 0;
  std::string bytes1;
  std::string bytes2;
};

inline std::string PairBytes(std::size_t size, std::uint32_t seed, unsigned spread) {
  const auto block = TestBytes<std::string>(std::min<std::size_t>(size, 65521), seed, spread);
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) bytes.append(block, 0, std::min(block.size(), size - bytes.size()));
  return bytes;
}

// Every case of the table at `path`, with its bytes; none when it cannot be read.
inline std::vector<PairCase> ReadPairCases(const std::string& path) {
  std::vector<PairCase> cases;
  std::ifstream table(path);
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    PairCase c;
    std::istringstream fields(line);
    std::getline(fields, c.name, '\t');
    fields >> c.size1 >> c.size2 >> c.spread >> c.equalStart >> c.consumed;
    const auto k = static_cast<std::uint32_t>(cases.size());
    c.bytes1 = PairBytes(c.size1, 2 * k + 1, 256);
    c.bytes2 = PairBytes(c.size2, 2 * k + 2, c.spread);
    c.bytes2.replace(0, c.equalStart, c.bytes1, 0, c.equalStart);
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace korvella::testing
