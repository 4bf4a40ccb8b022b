/*
 * Makes test data that depends on the arguments alone, so a failing case repeats exactly.
 */
#include "support/bytes.h"

namespace brimle::testing {

Bytes letters(size_t size, char first) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(first + i % 26);
  return out;
}

Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes plainOf(size_t size, unsigned seed) {
  Bytes out(size);
  // The 7 gives seed 0 a nonzero state; xorshift never leaves zero.
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The generator steps for letters too, so noise depends only on seed and position.
    out[i] = (i / 300) % 3 == 0 ? static_cast<uint8_t>('A' + i % 5) : static_cast<uint8_t>(x >> 24);
  }
  return out;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace brimle::testing
