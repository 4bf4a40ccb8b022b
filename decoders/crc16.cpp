// CRC-16, sixteen bytes per step.
#include "decoders/crc16.h"

#include <bit>
#include <cstring>

namespace brimle::decoders {

namespace {

uint64_t load64le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

}  // namespace

uint16_t crc16(uint16_t crc, std::span<const uint8_t> data) {
  const auto& t = internal::kCrcTables;
  const uint8_t* p = data.data();
  size_t size = data.size();
  while (size >= kCrcSlices) {
    // The register is 16 bits wide, so only the first two bytes mix with it;
    // the other fourteen enter the tables on their own.  Byte j of the
    // sixteen is followed by 15 - j more, hence row 15 - j.
    const uint64_t a = load64le(p) ^ crc;
    const uint64_t b = load64le(p + 8);
    unsigned r = 0;
    for (unsigned k = 0; k < 8; ++k) r ^= t[15 - k][(a >> (8 * k)) & 0xFFu];
    for (unsigned k = 0; k < 8; ++k) r ^= t[7 - k][(b >> (8 * k)) & 0xFFu];
    crc = static_cast<uint16_t>(r);
    p += kCrcSlices;
    size -= kCrcSlices;
  }
  // One lookup, one shift and two XORs per byte for the rest.
  for (; size > 0; --size) crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *p++) & 0xFFu]);
  return crc;
}

}  // namespace brimle::decoders
