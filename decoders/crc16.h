// CRC-16 of the extracted bytes: polynomial 0x8005 processed bit-reversed
// (0xA001), initial value 0, input and output reflected, no final XOR.  Its
// check value over the nine ASCII digits "123456789" is 0xBB3D.
//
// The running CRC of a member (Crc16) checks once, when it is made, whether
// the processor multiplies without carries (PCLMULQDQ on x86-64); where it
// does, long spans are folded 64 bytes per step into four 128-bit remainders
// and only the last 16 bytes go through a table.  Elsewhere, for short
// spans and in crc16(), the CRC is computed sixteen bytes per step from
// sixteen tables (slicing): row 0 is the classic byte table, row k gives
// the CRC contribution of a byte that is followed by k more bytes, so sixteen
// bytes fold in with sixteen lookups and no dependency between them.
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

// The folding constants.  In the bit-reflected order of the CRC a 64-bit
// lane holds the coefficients of x^63 (bit 0) down to x^0 (bit 63), and the
// carry-less product of two lanes, read as a 128-bit lane, is their product
// times x.  So folding a lane forward by n bits, lane * x^n mod P, multiplies
// by the constant x^(n-1) mod P, reflected into 64 bits: coefficient x^d at
// bit 63 - d.  P is x^16 + x^15 + x^2 + 1 (0x8005).
constexpr uint64_t foldConstant(unsigned n) {
  // x^(n-1) mod P, most significant coefficient first.
  constexpr uint32_t kP = 0x18005;
  uint32_t r = 1;
  for (unsigned i = 0; i + 1 < n; ++i) {
    r <<= 1;
    if (r & 0x10000u) r ^= kP;
  }
  uint64_t reflected = 0;
  for (unsigned d = 0; d < 16; ++d)
    if (r & (1u << d)) reflected |= uint64_t{1} << (63 - d);
  return reflected;
}
inline constexpr size_t kFoldBlock = 16;                 // bytes of one 128-bit remainder
inline constexpr size_t kFoldLanes = 4;                  // remainders folded side by side
inline constexpr size_t kFoldStride = kFoldBlock * kFoldLanes;  // bytes folded in per step
// Spans shorter than this go through the tables: folding needs at least one
// full step, and below a few steps its set-up costs more than it saves.
inline constexpr size_t kFoldMinimum = 4 * kFoldStride;  // bytes
// Folding a 128-bit remainder forward by one remainder (128 bits) and by one
// step (512 bits): its first 64 bits move by 64 more than its last 64.
inline constexpr uint64_t kFold128Low = foldConstant(128 + 64), kFold128High = foldConstant(128);
inline constexpr uint64_t kFold512Low = foldConstant(512 + 64), kFold512High = foldConstant(512);

// The CRC from the tables alone.  Same contract as crc16().
[[nodiscard]] uint16_t crc16Sliced(uint16_t crc, std::span<const uint8_t> data);

// True when this build has the folding CRC and the processor can run it.
// Costs a CPUID instruction (microseconds under a hypervisor): ask once.
[[nodiscard]] bool haveFoldingCrc();

// The CRC by folding, for spans of any length (short ones go to the tables).
// Needs haveFoldingCrc().  Same contract as crc16().
[[nodiscard]] uint16_t crc16Folded(uint16_t crc, std::span<const uint8_t> data);

}  // namespace internal

// The CRC of `data` continued from `crc` (0 for a fresh CRC), from the
// tables.  Needs nothing; changes nothing.  crc16(crc16(0, a), b) equals
// crc16(0, a followed by b).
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
  void update(std::span<const uint8_t> bytes) {
    crc_ = folding_ ? internal::crc16Folded(crc_, bytes) : internal::crc16Sliced(crc_, bytes);
  }

  // The CRC of every byte given since start().
  [[nodiscard]] uint16_t value() const { return crc_; }

 private:
  uint16_t crc_ = 0;  // entryCrc: CRC of the bytes so far
  bool folding_ = internal::haveFoldingCrc();  // the processor runs the folding CRC
};

}  // namespace brimle::decoders
