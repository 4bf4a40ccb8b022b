// CRC-16: folding with carry-less multiplies where the processor has them,
// sixteen bytes per step from tables otherwise.
#include "decoders/crc16.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRIMLE_CRC_FOLDING 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace brimle::decoders {

namespace {

uint64_t load64le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

}  // namespace

namespace internal {

uint16_t crc16Sliced(uint16_t crc, std::span<const uint8_t> data) {
  const auto& t = kCrcTables;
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

#ifdef BRIMLE_CRC_FOLDING

// CPUID leaf 1 tells in ECX bit 1 whether PCLMULQDQ is there.  (The
// compiler's own feature test links a feature table of several kilobytes,
// which the size of the program cannot spare.)  The instruction is slow,
// microseconds under a hypervisor, so callers ask once and keep the answer.
bool haveFoldingCrc() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0;
}

namespace {

// The remainder `a` carried forward over `k` (the constants for its low and
// high 64 bits), plus the next 128 bits of the message.
__attribute__((target("pclmul"), always_inline)) inline __m128i fold(__m128i a, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(a, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(a, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

}  // namespace

// The message M (its first 16 bits XORed with the starting CRC, which is
// what a starting value means) is cut into 128-bit blocks B0 .. Bn-1, so M =
// sum of Bi x^(128 (n-1-i)).  Carrying a remainder forward by 128 bits and
// adding the next block keeps it congruent to the message so far modulo P,
// and the CRC depends on the message only modulo P.  Four remainders run
// side by side, each 512 bits ahead of the last, so the multiplies of one
// step do not wait on each other; they are folded into one at the end.  The
// last remainder is 16 bytes whose CRC from 0 is the CRC of everything
// before; the tables take it and the bytes behind it.
__attribute__((target("pclmul"))) uint16_t crc16Folded(uint16_t crc, std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  size_t size = data.size();
  if (size < kFoldMinimum) return crc16Sliced(crc, data);
  auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  __m128i a0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(crc));
  __m128i a1 = load(p + kFoldBlock);
  __m128i a2 = load(p + 2 * kFoldBlock);
  __m128i a3 = load(p + 3 * kFoldBlock);
  p += kFoldStride;
  size -= kFoldStride;
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  while (size >= kFoldStride) {
    a0 = fold(a0, k512, load(p));
    a1 = fold(a1, k512, load(p + kFoldBlock));
    a2 = fold(a2, k512, load(p + 2 * kFoldBlock));
    a3 = fold(a3, k512, load(p + 3 * kFoldBlock));
    p += kFoldStride;
    size -= kFoldStride;
  }
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  __m128i a = fold(fold(fold(a0, k128, a1), k128, a2), k128, a3);
  while (size >= kFoldBlock) {
    a = fold(a, k128, load(p));
    p += kFoldBlock;
    size -= kFoldBlock;
  }
  uint8_t rest[kFoldBlock];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), a);
  return crc16Sliced(crc16Sliced(0, std::span<const uint8_t>(rest, kFoldBlock)), std::span<const uint8_t>(p, size));
}

#else

bool haveFoldingCrc() { return false; }
uint16_t crc16Folded(uint16_t crc, std::span<const uint8_t> data) { return crc16Sliced(crc, data); }

#endif

}  // namespace internal

uint16_t crc16(uint16_t crc, std::span<const uint8_t> data) { return internal::crc16Sliced(crc, data); }

}  // namespace brimle::decoders
