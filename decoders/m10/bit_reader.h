// Bit reader of method 10: the entry's compressed bytes as a stream of bits,
// most significant bit of each byte first, read in place from the caller's
// input span through a cursor of its own.
//
// The reader also tells the sliding-window decoder when to stop.  It raises
// `stopFlag` at the first fetch that finds the span used up; the decoder
// looks at the flag after each symbol:
//   - when the entry's data goes on beyond the span (the reader is then
//     `starved`), the symbol in progress has been read partly from zero bits
//     that stand for bytes still to come, so the decoder takes it back whole
//     (takeBack) and leaves its bytes unconsumed, for the caller to put in
//     front of the next span: the kept tail, at most kMaxKeptBytes;
//   - when the data ends with the span (the reader is then `exhausted`), the
//     zero bits past the end are the format's own, and the symbol in progress
//     is the entry's last.
// So every symbol that lies whole in the span is decoded in the same call,
// wherever the span ends, and none is ever decoded from bits still to come.
//
// One span per call of the decoder:
//
//   resetBits            once per entry: empty bit buffer
//   openSpan             each call: cursor and end over the span
//   getBit / peekByte /  the decoder's reads; a fetch at the span's end
//   getBits              raises stopFlag
//   mark / takeBack      a symbol's start, and the return to it
//   consumed             each call's end: the bytes the call used
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brimle::decoders::m10 {

// Most input bytes a call leaves unconsumed when more input follows: the
// bytes of the one symbol taken back whole.  A symbol fetches at most 5
// bytes (a walk of up to 21 bits, 3; the position's peek and its 6 plain
// bits, 1 each); one that ran out of bytes fetched at most 4.
inline constexpr size_t kMaxKeptBytes = 4;

class SlidingWindowDecoder;

class BitReader {
 public:
  // Where a symbol starts: what takeBack needs to return there.
  struct Mark {
    uint16_t bitBuffer;
    uint8_t bitCount;
    size_t cursor;
  };

  BitReader() = default;
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // Empties the bit buffer for a new entry and forgets any span.
  void resetBits();

  // Opens `in` for reading: needs nothing but the span, which must stay
  // valid while it is read.  Sets cursor to its start and dataEnd to its
  // end, records whether the entry's data goes on beyond it
  // (`moreFollows`), and clears stopFlag, starved and exhausted.  bitBuffer
  // and bitCount carry over from the previous span.
  void openSpan(std::span<const uint8_t> in, bool moreFollows);

  // Next bit, 0 or 1.  Fetches a byte only when no bit is left.  Past the
  // end of the data bitCount counts down from 255 through the zeros of the
  // buffer.
  [[nodiscard]] unsigned getBit() {
    if (bitCount == 0) fetchByte();
    bitCount = static_cast<uint8_t>(bitCount - 1);
    const unsigned bit = bitBuffer >> 15;
    bitBuffer = static_cast<uint16_t>(bitBuffer << 1);
    return bit;
  }

  // The next 8 bits, first bit most significant, without consuming them.
  // Fetches a byte when fewer than 8 bits are left.
  [[nodiscard]] unsigned peekByte() {
    if (bitCount < 8) fetchByte();
    return static_cast<unsigned>(bitBuffer >> 8);
  }

  // The next n bits (1 to 16), first bit most significant.  Fetches a byte
  // when fewer than 8 bits are left, and one more for n above the bits then
  // held.  When the data runs out it delivers the valid bits followed by
  // zeros and leaves bitCount at 0.
  [[nodiscard]] unsigned getBits(unsigned n);

  // Where the next symbol starts, for takeBack.
  [[nodiscard]] Mark mark() const { return {bitBuffer, bitCount, cursor}; }

  // Returns to `at` (a mark of this span): bits and cursor as they were
  // there, so every byte from there on stays unconsumed and the symbol begun
  // there is decoded again with the next span.  Leaves stopFlag raised and
  // clears starved.
  void takeBack(const Mark& at);

  [[nodiscard]] bool stopped() const { return stopFlag; }
  // A fetch found the span exhausted although more data follows.
  [[nodiscard]] bool starved() const { return starvedFlag; }
  // A fetch found the span exhausted and no data follows: the data ended.
  [[nodiscard]] bool exhausted() const { return exhaustedFlag; }
  // Bytes of the span fetched so far (the span's consumed bytes).
  [[nodiscard]] size_t consumed() const { return cursor; }
  // Bits fetched and not yet consumed (255 downwards past the data's end).
  [[nodiscard]] unsigned heldBits() const { return bitCount; }
  [[nodiscard]] uint16_t heldBuffer() const { return bitBuffer; }

 private:
  friend class SlidingWindowDecoder;  // its fast loop reads the span itself

  // Appends the byte at cursor to bitBuffer behind the valid bits (needs
  // bitCount <= 8) and advances the cursor; at dataEnd fetches nothing and
  // raises stopFlag instead (and starved or exhausted).
  void fetchByte() {
    if (cursor >= dataEnd) {
      ranOut();
      return;
    }
    const uint8_t b = data[cursor];
    ++cursor;
    bitBuffer = static_cast<uint16_t>(bitBuffer | (b << (8 - bitCount)));
    bitCount = static_cast<uint8_t>(bitCount + 8);
  }

  // fetchByte with the span used up.
  void ranOut();

  uint16_t bitBuffer = 0;      // unconsumed bits, left-aligned (next bit is bit 15); zeros below them
  uint8_t bitCount = 0;        // valid bits in bitBuffer, 0 to 15 while the data lasts
  const uint8_t* data = nullptr;  // the span's first byte
  size_t cursor = 0;           // offset in the span of the next byte to fetch
  size_t dataEnd = 0;          // the span's size
  bool stopFlag = false;       // a fetch found the span used up: finish or take back the symbol, end the call
  bool moreFollows = false;    // the entry's data goes on beyond this span
  bool starvedFlag = false;    // a fetch found the span used up although more follows
  bool exhaustedFlag = false;  // a fetch found the span used up and nothing follows
};

}  // namespace brimle::decoders::m10
