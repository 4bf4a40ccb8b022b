// CRC-16 of the extracted bytes: polynomial 0x8005 processed bit-reversed
// (0xA001), initial value 0, input and output reflected, no final XOR.  Its
// check value over the nine ASCII digits "123456789" is 0xBB3D.
//
// The CRC is computed sixteen bytes per step from sixteen tables (slicing):
// row 0 is the classic byte table, row k gives the CRC contribution of a byte
// that is followed by k more bytes, so sixteen bytes fold in with sixteen
// lookups and no dependency between them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brimle::decoders {

inline constexpr uint16_t kCrcPolynomial = 0xA001;  // 0x8005 bit-reversed
inline constexpr size_t kCrcSlices = 16;            // bytes folded in per step

namespace internal {

using CrcTables = std::array<std::array<uint16_t, 256>, kCrcSlices>;

// Row 0: entry i is i after eight steps of "shift right one bit, XOR 0xA001
// when the bit shifted out was 1".  Row k: entry i of row k-1 followed by one
// zero byte, t[k][i] = (t[k-1][i] >> 8) XOR t[0][t[k-1][i] AND 0xFF].
constexpr CrcTables makeCrcTables() {
  CrcTables t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t v = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) v = static_cast<uint16_t>((v & 1u) ? (v >> 1) ^ kCrcPolynomial : v >> 1);
    t[0][i] = v;
  }
  for (size_t k = 1; k < kCrcSlices; ++k)
    for (unsigned i = 0; i < 256; ++i)
      t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu]);
  return t;
}

inline constexpr CrcTables kCrcTables = makeCrcTables();
static_assert(kCrcTables[0][1] == 0xC0C1 && kCrcTables[0][128] == 0xA001 && kCrcTables[0][255] == 0x4040);

}  // namespace internal

// The CRC of `data` continued from `crc` (0 for a fresh CRC).  Needs nothing;
// changes nothing.  crc16(crc16(0, a), b) equals crc16(0, a followed by b).
[[nodiscard]] uint16_t crc16(uint16_t crc, std::span<const uint8_t> data);

// The running CRC of one member's extracted bytes.
class Crc16 {
 public:
  Crc16() = default;
  Crc16(const Crc16&) = delete;
  Crc16& operator=(const Crc16&) = delete;

  // Begins a member: the CRC becomes 0.
  void start() { crc_ = 0; }

  // Folds `bytes` into the CRC, in order.  Any cutting of a member's bytes
  // into calls gives the same value.
  void update(std::span<const uint8_t> bytes) { crc_ = crc16(crc_, bytes); }

  // The CRC of every byte given since start().
  [[nodiscard]] uint16_t value() const { return crc_; }

 private:
  uint16_t crc_ = 0;  // entryCrc: CRC of the bytes so far
};

}  // namespace brimle::decoders
