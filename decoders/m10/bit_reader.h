// Bit reader of method 10: the entry's compressed bytes as a stream of bits,
// most significant bit of each byte first, read in place from the caller's
// input span through a cursor of its own.
//
// The reader also decides when the sliding-window decoder has to stop for
// more input.  The decoder looks at `stopFlag` only before a new
// literal-or-length symbol, so when the entry's data goes on beyond the span
// the reader raises the flag as soon as only three unread bytes of the span
// are left; the symbol in progress is finished from the bits already fetched
// and those bytes, and the bytes still unread stay unconsumed for the
// caller to put in front of the next span (the kept tail).  A symbol that
// needs more than that is taken back whole by the decoder (takeBack), which
// can leave one byte more: kMaxKeptBytes.
//
// When the data does not go on beyond the span, the reader delivers zero
// bits past its end and raises the flag at the first fetch that finds the
// span exhausted; the decoder finishes that symbol and stops for good.
//
// One span per call of the decoder:
//
//   resetBits            once per entry: empty bit buffer
//   openSpan             each call: cursor, end and limit over the span
//   getBit / peekByte /  the decoder's reads; a fetch that reaches safeLimit
//   getBits              raises stopFlag
//   consumed             each call's end: the bytes the call used
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brimle::decoders::m10 {

// Unread bytes of a span at which the reader stops when the data goes on:
// the symbol in progress is finished from these and the bits already
// fetched, at least 24 + 8 = 32 bits.
inline constexpr size_t kTailBytes = 3;
// Most input bytes a call leaves unconsumed when more input follows: the
// three bytes of the stop, or the bytes of one symbol taken back whole (a
// symbol fetches at most 5 bytes; one that ran out fetched at most 4).
inline constexpr size_t kMaxKeptBytes = 4;
// safeLimit when the data ends with the span: no cursor reaches it.
inline constexpr size_t kNoSafeLimit = SIZE_MAX;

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
  // valid until the next openSpan.  Sets cursor to its start, dataEnd to its
  // end and safeLimit: with `moreFollows`, three bytes before the end (the
  // span's start when it holds three bytes or fewer, so they are all kept
  // and nothing is read); without, kNoSafeLimit.  Clears stopFlag and
  // starved, then raises stopFlag at once when the cursor already stands at
  // the safe limit, or when the span is empty and more follows.  bitBuffer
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

  // Returns to `at` (a mark of this span) and keeps every byte from there
  // on: the symbol begun there is decoded again from the next span.  Raises
  // stopFlag and clears starved.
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
  [[nodiscard]] size_t limit() const { return safeLimit; }

 private:
  friend class SlidingWindowDecoder;  // its fast loop reads the span itself

  // Appends the byte at cursor to bitBuffer behind the valid bits (needs
  // bitCount <= 8) and advances the cursor; at dataEnd fetches nothing and
  // raises stopFlag instead (and starved or exhausted).  Raises stopFlag
  // when the cursor reaches safeLimit.
  void fetchByte() {
    if (cursor >= dataEnd) {
      ranOut();
      return;
    }
    const uint8_t b = data[cursor];
    ++cursor;
    bitBuffer = static_cast<uint16_t>(bitBuffer | (b << (8 - bitCount)));
    bitCount = static_cast<uint8_t>(bitCount + 8);
    if (cursor >= safeLimit) stopFlag = true;
  }

  // fetchByte with the span used up.
  void ranOut();

  uint16_t bitBuffer = 0;      // unconsumed bits, left-aligned (next bit is bit 15); zeros below them
  uint8_t bitCount = 0;        // valid bits in bitBuffer, 0 to 15 while the data lasts
  const uint8_t* data = nullptr;  // the span's first byte
  size_t cursor = 0;           // offset in the span of the next byte to fetch
  size_t dataEnd = 0;          // the span's size
  size_t safeLimit = kNoSafeLimit;  // a fetch that leaves the cursor here or beyond raises stopFlag
  bool stopFlag = false;       // finish the symbol in progress, then end the call
  bool moreFollows = false;    // the entry's data goes on beyond this span
  bool starvedFlag = false;    // a fetch found the span used up although more follows
  bool exhaustedFlag = false;  // a fetch found the span used up and nothing follows
};

}  // namespace brimle::decoders::m10
