// Bit reader of method 10.
#include "decoders/m10/bit_reader.h"

namespace brimle::decoders::m10 {

void BitReader::resetBits() {
  bitBuffer = 0;
  bitCount = 0;
  data = nullptr;
  cursor = 0;
  dataEnd = 0;
  stopFlag = false;
  moreFollows = false;
  starvedFlag = false;
  exhaustedFlag = false;
}

void BitReader::openSpan(std::span<const uint8_t> in, bool more) {
  data = in.data();
  cursor = 0;
  dataEnd = in.size();
  moreFollows = more;
  stopFlag = false;
  starvedFlag = false;
  exhaustedFlag = false;
}

void BitReader::ranOut() {
  stopFlag = true;
  if (moreFollows) {
    starvedFlag = true;
  } else {
    exhaustedFlag = true;
  }
}

void BitReader::takeBack(const Mark& at) {
  bitBuffer = at.bitBuffer;
  bitCount = at.bitCount;
  cursor = at.cursor;
  starvedFlag = false;
  stopFlag = true;
}

unsigned BitReader::getBits(unsigned n) {
  if (bitCount < 8) fetchByte();
  if (n <= bitCount) {
    const unsigned value = static_cast<unsigned>(bitBuffer) >> (16 - n);
    bitBuffer = static_cast<uint16_t>(static_cast<unsigned>(bitBuffer) << n);
    bitCount = static_cast<uint8_t>(bitCount - n);
    return value;
  }
  if (bitCount >= 8) {
    // n above the bits held (9 to 16): the top byte first, then the rest
    // after one more fetch.
    const unsigned high = static_cast<unsigned>(bitBuffer) >> 8;
    bitBuffer = static_cast<uint16_t>(static_cast<unsigned>(bitBuffer) << 8);
    bitCount = static_cast<uint8_t>(bitCount - 8);
    fetchByte();
    const unsigned rest = n - 8;
    const unsigned low = static_cast<unsigned>(bitBuffer) >> (16 - rest);
    bitBuffer = static_cast<uint16_t>(static_cast<unsigned>(bitBuffer) << rest);
    bitCount = static_cast<uint8_t>(bitCount >= rest ? bitCount - rest : 0);
    return (high << rest) | low;
  }
  // The data ran out with fewer than n bits held: the valid bits, then the
  // zeros that stand below them in the buffer.
  const unsigned value = static_cast<unsigned>(bitBuffer) >> (16 - n);
  bitBuffer = static_cast<uint16_t>(static_cast<uint32_t>(bitBuffer) << n);
  bitCount = 0;
  return value;
}

}  // namespace brimle::decoders::m10
