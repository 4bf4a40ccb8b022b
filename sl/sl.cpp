// Sliding-window decoder of method 10.
//
// A run decodes in two loops.  The fast loop handles every symbol that
// begins well before the end of the span; the exact loop handles the last
// few, where the bit reader's stop rule decides where the run ends.
//
// The exact loop drives bitio, huf2 and huf1 as they are: getBit for the
// tree walk, peekByte and getBits for the position.
//
// The fast loop reads the same bits from a 64-bit accumulator, filled
// with 8 bytes at a time before each symbol, and meanwhile keeps the bit
// reader's count and cursor as the exact loop would have them, so it can
// hand over between any two symbols.  The exact reader fetches a byte:
//   - in getBit, when no bit is left: a walk of k bits from a count of c
//     fetches max(0, k - c + 7) / 8 bytes and leaves c + 8 * fetches - k;
//   - in peekByte and getBits, when fewer than 8 bits are left.
// Its preconditions, from the symbol's start: the walk is at most 21 bits
// (huf2::kMaxCodeBits) and the position 8 + 6, so a symbol takes at most 35
// bits, and the exact reader fetches at most 3 + 1 + 1 = 5 bytes for it.
// The accumulator holds at least 56 bits after the fill, so one fill per
// symbol is enough; the fill reads 8 bytes from the load cursor, which is
// never behind the exact cursor.  So while load cursor + 8 <= the end of the
// span and < safeLimit, the exact reader could neither reach safeLimit nor
// run out of data within the symbol: no stop can fall inside it, and the fast
// loop needs no check but the one per symbol.
//
// A symbol in the exact loop that runs out of bytes while the entry goes on
// in the next chunk is taken back whole: the reader's state goes back to the
// symbol's start, the tree has not yet been adapted (the position is decoded
// before the update, which the position does not depend on), and the tail
// from the symbol's first byte is kept, at most 4 bytes (the stop leaves at
// least 32 bits, a symbol takes at most 35).  The next run decodes it from
// the next chunk.  This is what happens at the end of an archive that is cut
// inside the entry: the last symbols are not decoded from zero bits, so the
// output stays a prefix of the member's.
//
// Measured on 8 MB of text and of binary data (bench/sl_bench.cpp): the
// walk with a pointer-wide node number is about 4% faster than with an int;
// an update that merges the three cases of its block step into one path was
// no faster than the step as written in huf2.cpp.
#include "sl/sl.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "bitio/bitio.h"
#include "driver/archive.h"
#include "huf1/huf1.h"
#include "huf2/huf2.h"
#include "pipeline/pipeline.h"

namespace brimle::sl {

SlidingState sliding{};

namespace {

constexpr unsigned kRingMask = kWindowSize - 1;
// Bytes that the fast loop's 8-byte copy may write behind a match.
constexpr unsigned kCopyOverrun = 7;
static_assert(kWindowSize + kOverhang + kCopyOverrun <= pipeline::kTableAreaSize,
              "the ring, its overhang and the copy overrun lie in the TableArea");

// Bytes at the symbol's start from which the fast loop reads the next 8.
constexpr unsigned kFillBytes = 8;

// The 8 bytes at p, the first one in the top bits.
[[nodiscard]] inline uint64_t loadBigEndian(const uint8_t* p) {
#if defined(__GNUC__)
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
#else
  uint64_t value = 0;
  for (unsigned i = 0; i < 8; ++i) value = (value << 8) | p[i];
  return value;
#endif
}

// Copies `length` bytes from src to dst (dst = src + distance, forward), each
// byte equal to the one `distance` before it, so a copy may repeat its own
// output.  For distances of 8 and more it moves 8 bytes at a time and may
// write up to 7 bytes behind dst + length: every byte it reads lies before
// the one being written.
inline void repeatBytes(uint8_t* dst, const uint8_t* src, unsigned length, unsigned distance) {
  if (distance >= 8) {
    for (unsigned i = 0; i < length; i += 8) std::memcpy(dst + i, src + i, 8);
  } else {
    for (unsigned i = 0; i < length; ++i) dst[i] = src[i];
  }
}

// Copies a match into the ring at d and gives the position behind it, which
// may lie in the overhang.  The source starts at (d - distance) mod 8192.
//
// Source behind the destination (s < d): one forward copy, which may read
// the overhang bytes that it has just written.  Source ahead (s > d): the
// source wraps from 8191 to 0; it lies at least 4096 bytes ahead of d, so its
// first part up to the ring's end does not overlap the destination, and the
// part from 0 on is again a forward copy at the same distance.
//
// Bytes written behind the match (the 8-byte copy's overrun) land on ring
// positions ahead of the new d that are rewritten before they are read: a
// wrapping source starts at least 4096 - 59 positions ahead of d.
inline unsigned copyMatch(uint8_t* w, unsigned d, unsigned distance, unsigned length) {
  const unsigned s = (d - distance) & kRingMask;
  if (s < d) {
    repeatBytes(w + d, w + s, length, distance);
  } else {
    const unsigned toEnd = kWindowSize - s;
    if (length <= toEnd) {
      repeatBytes(w + d, w + s, length, kMaxDistance);
    } else {
      repeatBytes(w + d, w + s, toEnd, kMaxDistance);
      repeatBytes(w + d + toEnd, w, length - toEnd, distance);
    }
  }
  return d + length;
}

// A full ring: to the WorkBuffer, and what ran into the overhang to the
// ring's start.
inline unsigned wrapRing(uint8_t* w, unsigned d) {
  internal::flushWindow(kWindowSize);
  const unsigned over = d - kWindowSize;
  std::memmove(w, w + kWindowSize, over);
  return over;
}

// The fast loop; gives the ring position behind the last symbol.  Leaves
// the bit reader as the exact reader would have left it after the same
// symbols.
unsigned decodeFast(unsigned d) {
  bitio::BitReader& r = bitio::reader;
  if (r.stopFlag) return d;
  const unsigned limit = std::min<unsigned>(r.dataEnd, r.safeLimit - 1u);
  const uint8_t* const base = pipeline::input.storage;
  const int16_t* const child = huf2::tree.nodeChild;
  const auto& prefixUpper = huf1::positionTables.prefixUpper;
  const auto& prefixLength = huf1::positionTables.prefixLength;
  uint8_t* const w = sliding.window;

  unsigned exactCursor = r.byteCursor;  // the exact reader's byteCursor
  unsigned exactCount = r.bitCount;     // the exact reader's bitCount
  uint64_t acc = static_cast<uint64_t>(r.bitBuffer) << 48;  // next bit is bit 63
  unsigned accBits = exactCount;        // valid bits in acc
  unsigned loadCursor = exactCursor;    // first byte not yet in acc

  while (loadCursor + kFillBytes <= limit) {
    // Fill to 56 to 63 bits.  Bits below the valid ones are the next bytes'
    // own bits, so OR-ing them in again changes nothing.
    acc |= loadBigEndian(base + loadCursor) >> accBits;
    loadCursor += (63 - accBits) >> 3;
    accBits |= 56;

    // A pointer-wide node number saves a sign extension per level of this
    // load-latency-bound walk.
    std::ptrdiff_t node = child[huf2::kRoot];
    unsigned walked = 0;
    do {
      node = child[node - static_cast<std::ptrdiff_t>(acc >> 63)];
      acc <<= 1;
      ++walked;
    } while (node > 0);
    accBits -= walked;
    {
      const int deficit = static_cast<int>(walked) - static_cast<int>(exactCount) + 7;
      const unsigned fetches = deficit > 0 ? static_cast<unsigned>(deficit) >> 3 : 0;
      exactCursor += fetches;
      exactCount = exactCount + 8 * fetches - walked;
    }
    const unsigned symbol = static_cast<unsigned>(~node);

    if (symbol < huf2::kEndSymbol) {
      huf2::updateTree(symbol);
      w[d] = static_cast<uint8_t>(symbol);
      if (++d == kWindowSize) {
        internal::flushWindow(kWindowSize);
        d = 0;
      }
      continue;
    }
    if (symbol == huf2::kEndSymbol) {
      huf2::updateTree(symbol);
      sliding.ended = true;
      break;
    }

    const unsigned next8 = static_cast<unsigned>(acc >> 56);
    const unsigned codeBits = prefixLength[next8];
    const unsigned low = static_cast<unsigned>((acc << codeBits) >> (64 - huf1::kLowBits));
    const unsigned position = (static_cast<unsigned>(prefixUpper[next8]) << huf1::kLowBits) | low;
    acc <<= codeBits + huf1::kLowBits;
    accBits -= codeBits + huf1::kLowBits;
    // peekByte, getBits(codeBits), getBits(6) of the exact reader.
    if (exactCount < 8) {
      ++exactCursor;
      exactCount += 8;
    }
    exactCount -= codeBits;
    if (exactCount < 8) {
      ++exactCursor;
      exactCount += 8;
    }
    exactCount -= huf1::kLowBits;

    huf2::updateTree(symbol);
    d = copyMatch(w, d, position + 1, symbol - kLengthOffset);
    if (d >= kWindowSize) d = wrapRing(w, d);
  }

  r.byteCursor = static_cast<uint16_t>(exactCursor);
  r.bitCount = static_cast<uint8_t>(exactCount);
  const uint32_t top = static_cast<uint32_t>(acc >> 48);
  r.bitBuffer = static_cast<uint16_t>(top & (0xFFFF0000u >> exactCount));
  return d;
}

// The exact loop, up to the stop or the end symbol.
unsigned decodeExact(unsigned d) {
  bitio::BitReader& r = bitio::reader;
  uint8_t* const w = sliding.window;
  while (r.stopFlag == 0) {
    const uint16_t savedBuffer = r.bitBuffer;
    const uint8_t savedCount = r.bitCount;
    const uint16_t savedCursor = r.byteCursor;

    const unsigned symbol = huf2::walkTree([] { return bitio::getBit(); });
    const unsigned position = symbol > huf2::kEndSymbol ? huf1::decodePosition() : 0;
    if (r.starved) {
      // Out of bytes before the chunk's end while the entry goes on: the
      // symbol is decoded again, whole, from the next chunk.
      r.bitBuffer = savedBuffer;
      r.bitCount = savedCount;
      r.starved = false;
      bitio::keepTailFrom(savedCursor);
      break;
    }
    huf2::updateTree(symbol);

    if (symbol < huf2::kEndSymbol) {
      w[d] = static_cast<uint8_t>(symbol);
      if (++d == kWindowSize) {
        internal::flushWindow(kWindowSize);
        d = 0;
      }
    } else if (symbol == huf2::kEndSymbol) {
      sliding.ended = true;
      break;
    } else {
      d = copyMatch(w, d, position + 1, symbol - kLengthOffset);
      if (d >= kWindowSize) d = wrapRing(w, d);
    }
  }
  return d;
}

}  // namespace

void slidingStart() {
  sliding.window = pipeline::tableArea;
  sliding.windowPos = 0;
  sliding.ended = false;
  bitio::resetBits();
  huf2::initTree();
  // The position tables are constant (huf1::positionTables).
  std::memset(sliding.window, 0, kWindowSize - kPrefilled);
  std::memset(sliding.window + kWindowSize - kPrefilled, kPrefillByte, kPrefilled);
  pipeline::callStage(pipeline::kStartExpand);
}

void slidingRun() {
  if (driver::currentEntry.compressedSize == 0 || sliding.ended) return;
  bitio::openSpan();
  unsigned d = decodeFast(sliding.windowPos);
  if (!sliding.ended) d = decodeExact(d);
  sliding.windowPos = static_cast<uint16_t>(d);
  if (sliding.ended) {
    // Nothing after the end symbol is decoded, so nothing is kept either:
    // the rest of the entry's data is passed over.
    bitio::dropTail();
  } else {
    bitio::closeSpan();
  }
}

void slidingFinish() {
  if (sliding.windowPos != 0) internal::flushWindow(sliding.windowPos);
  pipeline::callStage(pipeline::kRunExpand);
  pipeline::callStage(pipeline::kFinishExpand);
}

void resetSliding() {
  sliding = SlidingState{pipeline::tableArea, 0, false};
  bitio::resetBits();
  huf2::resetTree();
}

namespace internal {

void flushWindow(unsigned count) {
  pipeline::StageBuffer& work = pipeline::work;
  const uint8_t* const w = sliding.window;
  unsigned src = 0;
  unsigned remaining = count;
  for (;;) {
    const unsigned piece = std::min<unsigned>(remaining, static_cast<unsigned>(work.capacity - work.fill));
    std::memcpy(work.storage + work.fill, w + src, piece);
    work.fill = static_cast<uint16_t>(work.fill + piece);
    src += piece;
    remaining -= piece;
    if (remaining == 0) return;
    pipeline::callStage(pipeline::kRunExpand);
  }
}

}  // namespace internal

}  // namespace brimle::sl
