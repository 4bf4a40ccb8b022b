// Position code of method 10: the 12-bit position (0 to 4095) behind every
// match-length symbol.  Its upper 6 bits are coded with a fixed canonical
// prefix code of 3 to 8 bits, the shortest for the smallest upper values;
// its lower 6 bits follow as plain bits.  The decoder takes the distance
// back as position + 1.
//
// The code lengths grow by one at each upper value in lengthSeeds:
//
//   upper values   length   codes (first bit leftmost)
//   0              3        000
//   1 to 3         4        0010 to 0100
//   4 to 11        5        01010 to 10001
//   12 to 23       6        100100 to 101111
//   24 to 47       7        1100000 to 1110111
//   48 to 63       8        11110000 to 11111111
//
// The code is complete (1/8 + 3/16 + 8/32 + 12/64 + 24/128 + 16/256 = 1), so
// every 8-bit pattern begins with exactly one code and one lookup of the next
// 8 bits resolves the upper value.
#pragma once

#include <array>
#include <cstdint>

#include "decoders/m10/bit_reader.h"

namespace brimle::decoders::m10 {

inline constexpr unsigned kUpperValues = 64;
inline constexpr unsigned kLowBits = 6;
inline constexpr unsigned kPrefixBits = 8;  // longest code
inline constexpr unsigned kPrefixIndexes = 1u << kPrefixBits;
inline constexpr unsigned kShortestCode = 3;  // bits

// The upper values at which the code length grows by one, then a 0 that no
// later upper value equals.
inline constexpr std::array<uint8_t, 6> lengthSeeds{1, 4, 12, 24, 48, 0};

struct PositionTables {
  std::array<uint8_t, kUpperValues> positionLength;  // code length of each upper value
  std::array<uint16_t, kPrefixIndexes> prefixUpper;  // upper value whose code begins the 8 bits
  std::array<uint8_t, kPrefixIndexes> prefixLength;  // length of that code
};

// Builds the tables from lengthSeeds: the length of each upper value (3,
// plus one at each seed reached), the canonical codes in order of (length,
// upper value) (the first all zeros, each next one the previous plus one,
// shifted left by the growth in length), and for each code of length L and
// value v the 2^(8 - L) indexes v * 2^(8 - L) onward that begin with it.
// Evaluated at compile time; an index outside the tables stops the
// compilation.
[[nodiscard]] constexpr PositionTables initPositionCode() {
  PositionTables t{};
  unsigned length = kShortestCode;
  unsigned seed = 0;
  for (unsigned u = 0; u < kUpperValues; ++u) {
    if (u == lengthSeeds[seed]) {
      ++length;
      ++seed;
    }
    t.positionLength[u] = static_cast<uint8_t>(length);
  }
  unsigned code = 0;
  unsigned codeLength = t.positionLength[0];
  for (unsigned u = 0; u < kUpperValues; ++u) {
    const unsigned l = t.positionLength[u];
    code <<= (l - codeLength);
    codeLength = l;
    const unsigned spread = 1u << (kPrefixBits - l);
    for (unsigned i = code * spread; i < (code + 1) * spread; ++i) {
      t.prefixUpper[i] = static_cast<uint16_t>(u);
      t.prefixLength[i] = static_cast<uint8_t>(l);
    }
    ++code;
  }
  return t;
}

class PositionCode {
 public:
  // The tables depend only on lengthSeeds, so they are built once, by the
  // compiler; no entry needs to build them again.
  static constexpr PositionTables tables = initPositionCode();

  PositionCode() = default;
  PositionCode(const PositionCode&) = delete;
  PositionCode& operator=(const PositionCode&) = delete;

  // Decodes one position with `bits`: peekByte, the code's bits, then 6
  // plain bits.  Gives 0 to 4095.  Past the end of the data the reader's
  // zero bits give upper value 0.  Changes only the reader.
  [[nodiscard]] unsigned decodePosition(BitReader& bits) const {
    const unsigned next8 = bits.peekByte();
    const unsigned upper = tables.prefixUpper[next8];
    const unsigned length = tables.prefixLength[next8];
    (void)bits.getBits(length);
    const unsigned low = bits.getBits(kLowBits);
    return (upper << kLowBits) | low;
  }
};

}  // namespace brimle::decoders::m10
