// The one generator of test bytes, for the tests and the benchmarks alike: fixed,
// so that the same seed gives the same bytes on every system and CPU (and in
// Python, where the pairs table's tests make them again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvella::testing {

// `size` bytes from a 32-bit linear congruential generator started at `seed`:
// each step's high byte, modulo `spread` (1 to 256).
template <class Byte>
void FillTestBytes(Byte* bytes, std::size_t size, std::uint32_t seed, unsigned spread = 256) {
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<Byte>((x >> 24) % spread);
  }
}

template <class Bytes = std::vector<unsigned char>>
Bytes TestBytes(std::size_t size, std::uint32_t seed, unsigned spread = 256) {
  Bytes bytes;
  bytes.resize(size);
  FillTestBytes(bytes.data(), size, seed, spread);
  return bytes;
}

}  // namespace korvella::testing
