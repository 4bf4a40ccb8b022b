// Bit reader of method 10: the entry's compressed bytes as a stream of bits,
// most significant bit of each byte first, read in place from the
// InputBuffer through a cursor of its own.
//
// The reader also decides when the sliding-window decoder has to stop for a
// refill.  The decoder looks at `stopFlag` only before a new literal-or-length
// symbol, so when the entry goes on beyond the chunk the reader raises the
// flag as soon as only three unread bytes of the chunk are left; the symbol in
// progress is finished from the bits already fetched and those bytes, and the
// bytes still unread at the end of the run are kept for the next chunk
// (InputBuffer::keptCount).
//
// One span per run row:
//
//   resetBits            once per entry: empty bit buffer
//   openSpan             each run: cursor, end and limit over the chunk
//   getBit / peekByte /  the decoder's reads; a fetch that reaches safeLimit
//   getBits              keeps the tail and raises stopFlag
//   closeSpan            each run: moves the kept tail to the chunk's front
//
// Reads never go past `dataEnd`, which never lies past the InputBuffer's
// `fill`; past the end of the entry's data the reader delivers zero bits.
#pragma once

#include <cstdint>

#include "driver/archive.h"
#include "pipeline/pipeline.h"

namespace brimle::bitio {

// Unread bytes of a chunk at which the reader stops when the entry goes on:
// the symbol in progress is finished from these and the bits already fetched.
inline constexpr uint16_t kTailBytes = 3;
// Longest kept tail: the three bytes of the stop, or the bytes of one symbol
// that the decoder takes back whole (see keepTailFrom).
inline constexpr uint16_t kMaxKeptBytes = 4;
// safeLimit when the chunk is too short to have one: no cursor reaches it.
inline constexpr uint16_t kNoSafeLimit = 0xFFFF;

// State of the reader, one instance (`reader`).  bitBuffer and bitCount live
// for the whole entry; the other fields are set again by every openSpan.
struct BitReader {
  uint16_t bitBuffer;   // unconsumed bits, left-aligned (next bit is bit 15); zeros below them
  uint8_t bitCount;     // valid bits in bitBuffer, 0 to 15 while the data lasts
  uint16_t byteCursor;  // offset in the InputBuffer storage of the next byte to fetch
  uint16_t dataEnd;     // offset behind the run span (the entry's data in this chunk)
  uint16_t safeLimit;   // a fetch that leaves byteCursor here or beyond keeps the tail
  uint16_t stopFlag;    // non-zero: finish the symbol in progress, then end the run
  bool spanCut;         // the entry's data goes on beyond this chunk
  bool tailKept;        // the tail from byteCursor to fill goes to the next chunk
  bool starved;         // a fetch found the span exhausted although the entry goes on
};

extern BitReader reader;

// Empties the bit buffer for a new entry: bitBuffer = 0, bitCount = 0,
// byteCursor = 0, every other field cleared.  Called by slidingStart.
void resetBits();

// Opens the run span of the current chunk: needs the InputBuffer's fill and
// readPos and the current entry's compressedSize.  Sets byteCursor to readPos,
// dataEnd behind the span and safeLimit (fill - 3 when the span reaches the
// chunk's end, else fill: the cursor stops at dataEnd first); clears stopFlag,
// tailKept and starved.  Raises stopFlag at once when the span is empty, and
// keeps the tail at once when the cursor already stands at the safe limit (an
// entry that begins within the last three bytes of a chunk).  bitBuffer and
// bitCount carry over from the previous run.
void openSpan();

// Ends the run's span: when the tail is kept, moves the bytes from byteCursor
// to fill (at most kMaxKeptBytes) to the front of the storage and sets the
// InputBuffer's keptCount to their number; otherwise sets keptCount to 0.
// The bytes move only here, at the run's end, so the symbol in progress reads
// its bytes after the stop where they stand, even in a chunk so short (6
// bytes or fewer, at the end of a cut archive) that the tail overlaps the
// bytes still to be read.
void closeSpan();

// Gives the tail up: the run ends with nothing kept (keptCount 0), so
// advanceAfterRun counts every byte of the chunk as handed out.  Used when the
// entry's end symbol has been decoded.
void dropTail();

// Keeps the tail from `cursor` on: the span is closed as if the reader had
// stopped there (byteCursor = cursor, stopFlag raised, tail kept).  Used to
// take back a symbol that ran out of bytes at the end of a cut span.
void keepTailFrom(uint16_t cursor);

namespace internal {

// A fetch has brought the cursor to the safe limit: records the kept count
// and raises the stop flag.  The bytes themselves move in closeSpan.
void keepTail();

// fetchByte with the span exhausted: raises the stop flag (and `starved` when
// the entry goes on beyond this chunk); nothing is fetched.
void exhausted();

}  // namespace internal

// Appends the byte at byteCursor to bitBuffer behind the valid bits (needs
// bitCount <= 8) and advances the cursor; at dataEnd fetches nothing and
// raises stopFlag instead.  Keeps the tail when the cursor reaches safeLimit.
inline void fetchByte() {
  BitReader& r = reader;
  if (r.byteCursor >= r.dataEnd) {
    internal::exhausted();
    return;
  }
  const uint8_t b = pipeline::input.storage[r.byteCursor];
  ++r.byteCursor;
  r.bitBuffer = static_cast<uint16_t>(r.bitBuffer | (b << (8 - r.bitCount)));
  r.bitCount = static_cast<uint8_t>(r.bitCount + 8);
  if (r.byteCursor >= r.safeLimit) internal::keepTail();
}

// Next bit, 0 or 1.  Fetches a byte only when no bit is left.  Past the end of
// the data bitCount counts down from 255 through the zeros of the buffer.
[[nodiscard]] inline unsigned getBit() {
  BitReader& r = reader;
  if (r.bitCount == 0) fetchByte();
  r.bitCount = static_cast<uint8_t>(r.bitCount - 1);
  const unsigned bit = r.bitBuffer >> 15;
  r.bitBuffer = static_cast<uint16_t>(r.bitBuffer << 1);
  return bit;
}

// The next 8 bits, first bit most significant, without consuming them.
// Fetches a byte when fewer than 8 bits are left.
[[nodiscard]] inline unsigned peekByte() {
  BitReader& r = reader;
  if (r.bitCount < 8) fetchByte();
  return r.bitBuffer >> 8;
}

// The next n bits (1 to 16), first bit most significant.  Fetches a byte when
// fewer than 8 bits are left, and one more for n above the bits then held.
// When the data runs out it delivers the valid bits followed by zeros and
// leaves bitCount at 0.
[[nodiscard]] unsigned getBits(unsigned n);

}  // namespace brimle::bitio
