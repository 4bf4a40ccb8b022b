// Bit reader of method 10.
#include "bitio/bitio.h"

#include <cstring>

namespace brimle::bitio {

BitReader reader{};

void resetBits() { reader = BitReader{}; }

void openSpan() {
  BitReader& r = reader;
  const pipeline::InputBuffer& in = pipeline::input;
  r.stopFlag = 0;
  r.tailKept = false;
  r.starved = false;

  // The run span: from readPos to the end of the chunk, or to the end of the
  // entry's data when that lies within the chunk.
  uint16_t span = static_cast<uint16_t>(in.fill - in.readPos);
  const uint32_t remaining = driver::currentEntry.compressedSize;
  r.spanCut = remaining > span;
  if (!r.spanCut) span = static_cast<uint16_t>(remaining);

  r.byteCursor = in.readPos;
  r.dataEnd = static_cast<uint16_t>(in.readPos + span);
  if (span == 0) {
    r.stopFlag = 1;
    return;
  }
  if (r.dataEnd < in.fill) {
    // The entry ends inside this chunk: the fetch stops at dataEnd first.
    r.safeLimit = in.fill;
  } else {
    // The span reaches the chunk's end; the entry may go on in the next one.
    r.safeLimit = in.fill >= kTailBytes ? static_cast<uint16_t>(in.fill - kTailBytes) : kNoSafeLimit;
  }
  if (r.byteCursor >= r.safeLimit) internal::keepTail();
}

void closeSpan() {
  BitReader& r = reader;
  pipeline::InputBuffer& in = pipeline::input;
  if (!r.tailKept) {
    in.keptCount = 0;
    return;
  }
  const uint16_t kept = static_cast<uint16_t>(in.fill - r.byteCursor);
  std::memmove(in.storage, in.storage + r.byteCursor, kept);
  in.keptCount = kept;
}

void dropTail() {
  reader.tailKept = false;
  pipeline::input.keptCount = 0;
}

void keepTailFrom(uint16_t cursor) {
  reader.byteCursor = cursor;
  internal::keepTail();
}

namespace internal {

void keepTail() {
  BitReader& r = reader;
  r.tailKept = true;
  r.stopFlag = 1;
  pipeline::input.keptCount = static_cast<uint16_t>(pipeline::input.fill - r.byteCursor);
}

void exhausted() {
  reader.stopFlag = 1;
  if (reader.spanCut) reader.starved = true;
}

}  // namespace internal

unsigned getBits(unsigned n) {
  BitReader& r = reader;
  if (r.bitCount < 8) fetchByte();
  if (n <= r.bitCount) {
    const unsigned value = static_cast<unsigned>(r.bitBuffer) >> (16 - n);
    r.bitBuffer = static_cast<uint16_t>(static_cast<unsigned>(r.bitBuffer) << n);
    r.bitCount = static_cast<uint8_t>(r.bitCount - n);
    return value;
  }
  if (r.bitCount >= 8) {
    // n above the bits held (9 to 16): the top byte first, then the rest
    // after one more fetch.
    const unsigned high = static_cast<unsigned>(r.bitBuffer) >> 8;
    r.bitBuffer = static_cast<uint16_t>(static_cast<unsigned>(r.bitBuffer) << 8);
    r.bitCount = static_cast<uint8_t>(r.bitCount - 8);
    fetchByte();
    const unsigned rest = n - 8;
    const unsigned low = static_cast<unsigned>(r.bitBuffer) >> (16 - rest);
    r.bitBuffer = static_cast<uint16_t>(static_cast<unsigned>(r.bitBuffer) << rest);
    r.bitCount = static_cast<uint8_t>(r.bitCount >= rest ? r.bitCount - rest : 0);
    return (high << rest) | low;
  }
  // The data ran out with fewer than n bits held: the valid bits, then the
  // zeros that stand below them in the buffer.
  const unsigned value = static_cast<unsigned>(r.bitBuffer) >> (16 - n);
  r.bitBuffer = static_cast<uint16_t>(static_cast<uint32_t>(r.bitBuffer) << n);
  r.bitCount = 0;
  return value;
}

}  // namespace brimle::bitio
