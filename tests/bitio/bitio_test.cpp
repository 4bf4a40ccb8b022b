// The method-10 bit reader: bit order, the moments at which it fetches, the
// stop rule at the end of a chunk, the kept tail and reads past the data.
#include "bitio/bitio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/archive.h"
#include "pipeline/pipeline.h"

namespace brimle::bitio {
namespace {

using Bytes = std::vector<uint8_t>;

// Puts `bytes` into the InputBuffer at `readPos`, followed by `behind`
// bytes of 0xAA that belong to the next entry (so the span ends there), sets
// the entry's remaining size and opens the span.
void openChunk(const Bytes& bytes, uint16_t behind, uint32_t compressedSize, uint16_t readPos = 0) {
  pipeline::setupBuffers(pipeline::kInputCapacityLarge, pipeline::kOutputCapacityLarge);
  std::memset(pipeline::input.storage, 0x55, readPos);
  if (!bytes.empty()) std::memcpy(pipeline::input.storage + readPos, bytes.data(), bytes.size());
  std::memset(pipeline::input.storage + readPos + bytes.size(), 0xAA, behind);
  pipeline::input.fill = static_cast<uint16_t>(readPos + bytes.size() + behind);
  pipeline::input.readPos = readPos;
  driver::currentEntry.compressedSize = compressedSize;
  resetBits();
  openSpan();
}

// An entry that ends inside the chunk, two bytes before its end.
void openEntry(const Bytes& bytes) { openChunk(bytes, 2, static_cast<uint32_t>(bytes.size())); }

// Bit i of `bytes`, most significant bit of each byte first.
unsigned bitAt(const Bytes& bytes, size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1u; }

unsigned bitsAt(const Bytes& bytes, size_t from, unsigned n) {
  unsigned v = 0;
  for (unsigned k = 0; k < n; ++k) v = (v << 1) | (from + k < bytes.size() * 8 ? bitAt(bytes, from + k) : 0);
  return v;
}

TEST(BitOrder, MostSignificantBitFirst) {
  openEntry({0xA5, 0x0F});
  std::vector<unsigned> bits;
  for (int i = 0; i < 16; ++i) bits.push_back(getBit());
  EXPECT_EQ(bits, (std::vector<unsigned>{1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1}));
}

TEST(BitOrder, PeekByteShowsWhatGetBitsConsumes) {
  const Bytes data{0xB4, 0x5A, 0xC3, 0x3C};
  openEntry(data);
  EXPECT_EQ(peekByte(), 0xB4u);
  EXPECT_EQ(getBits(3), 0b101u);
  EXPECT_EQ(peekByte(), bitsAt(data, 3, 8));
  EXPECT_EQ(peekByte(), bitsAt(data, 3, 8));  // peeking consumes nothing
  EXPECT_EQ(getBits(8), bitsAt(data, 3, 8));
}

TEST(BitOrder, MixedReadsFollowTheBitString) {
  // A sequence of reads of every width, in an order that crosses byte
  // boundaries in every way, against the bits taken one by one.
  const Bytes data{0x3C, 0xE1, 0x9F, 0x05, 0x77, 0xD2, 0x48, 0xB6, 0x0A, 0xFF, 0x13, 0x6E,
                   0x81, 0x2D, 0xC9, 0x54, 0xF0, 0x0F, 0x99, 0x66};
  const std::vector<int> reads{1, 8, 3, 16, 0, 5, 9, 1, 1, 12, 0, 7, 15, 2, 6, 11, 4, 10, 13, 0, 14};
  // 0 stands for peekByte.
  openEntry(data);
  size_t at = 0;
  for (int n : reads) {
    SCOPED_TRACE("read " + std::to_string(n) + " at bit " + std::to_string(at));
    if (n == 0) {
      ASSERT_EQ(peekByte(), bitsAt(data, at, 8));
    } else if (n == 1) {
      ASSERT_EQ(getBit(), bitAt(data, at));
      ++at;
    } else {
      ASSERT_EQ(getBits(static_cast<unsigned>(n)), bitsAt(data, at, static_cast<unsigned>(n)));
      at += static_cast<size_t>(n);
    }
  }
  EXPECT_EQ(reader.stopFlag, 0);
}

TEST(FetchMoments, OnlyWhenTheBufferRunsShort) {
  // getBit fetches when no bit is left; peekByte and getBits when fewer than
  // 8 are left.  These moments decide where a run stops.
  struct Step {
    char op;  // 'b' getBit, 'p' peekByte, 'g' getBits(n)
    unsigned n;
    uint16_t cursor;
    uint8_t count;
  };
  const std::vector<Step> steps{
      {'b', 1, 1, 7},  {'p', 0, 2, 15}, {'g', 3, 2, 12}, {'g', 6, 2, 6},  {'b', 1, 2, 5},
      {'g', 8, 3, 5},  {'b', 1, 3, 4},  {'b', 1, 3, 3},  {'b', 1, 3, 2},  {'b', 1, 3, 1},
      {'b', 1, 3, 0},  {'b', 1, 4, 7},  {'g', 12, 5, 3}, {'g', 2, 6, 9},  {'p', 0, 6, 9},
      {'g', 9, 6, 0},  {'p', 0, 7, 8},
  };
  openEntry(Bytes(10, 0x5A));
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    if (s.op == 'b') {
      (void)getBit();
    } else if (s.op == 'p') {
      (void)peekByte();
    } else {
      (void)getBits(s.n);
    }
    ASSERT_EQ(reader.byteCursor, s.cursor);
    ASSERT_EQ(reader.bitCount, s.count);
  }
}

TEST(SpanEnd, EntryEndingInsideTheChunkNeverKeeps) {
  openEntry({0xFF, 0x81});
  EXPECT_EQ(reader.safeLimit, pipeline::input.fill);
  EXPECT_EQ(getBits(16), 0xFF81u);
  EXPECT_EQ(reader.stopFlag, 0);
  // The fetch at dataEnd raises the stop and delivers zeros; the bytes
  // behind the entry (0xAA) are not read.
  EXPECT_EQ(getBit(), 0u);
  EXPECT_NE(reader.stopFlag, 0);
  EXPECT_EQ(reader.bitCount, 255);  // counts down through the empty buffer
  EXPECT_EQ(getBits(8), 0u);
  EXPECT_FALSE(reader.starved);
  closeSpan();
  EXPECT_EQ(pipeline::input.keptCount, 0);
}

TEST(SpanEnd, ReadsPastTheDataGiveValidBitsThenZeros) {
  struct Case {
    const char* name;
    Bytes data;
    std::vector<unsigned> widths;
    std::vector<unsigned> values;
  };
  const std::vector<Case> cases{
      // 3 bits left, 6 asked: 111 then 000.
      {"ShortRead", {0xFF}, {5, 6, 4}, {0x1F, 0b111000, 0}},
      // 12 bits left, 16 asked: the high byte, then 4 bits and 4 zeros.
      {"LongReadAcrossTheEnd", {0xFF, 0xFF}, {4, 16}, {0xF, 0xFFF0}},
      {"LongReadFromEmpty", {0xC3}, {8, 13, 9}, {0xC3, 0, 0}},
      {"OneBitThenWide", {0x80}, {1, 16}, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openEntry(c.data);
    for (size_t i = 0; i < c.widths.size(); ++i) EXPECT_EQ(getBits(c.widths[i]), c.values[i]) << i;
    EXPECT_NE(reader.stopFlag, 0);
    EXPECT_EQ(reader.bitCount, 0);
    EXPECT_EQ(peekByte(), 0u);
    EXPECT_LE(reader.byteCursor, reader.dataEnd);
  }
}

TEST(SpanEnd, DataEndingAtFillKeepsTheTail) {
  // The span reaches the chunk's end: the reader stops three bytes before it
  // and keeps what is unread, fewer bytes as the symbol in progress uses them.
  const Bytes data{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  openChunk(data, 0, static_cast<uint32_t>(data.size()));
  EXPECT_EQ(reader.safeLimit, 3);
  EXPECT_EQ(getBits(16), 0x1122u);
  EXPECT_EQ(reader.stopFlag, 0);
  EXPECT_EQ(getBit(), 0u);  // fetches 0x33: the cursor reaches the limit
  EXPECT_NE(reader.stopFlag, 0);
  EXPECT_EQ(pipeline::input.keptCount, 3);
  EXPECT_EQ(getBits(14), bitsAt(data, 17, 14));  // the symbol in progress goes on
  EXPECT_EQ(pipeline::input.keptCount, 2);
  closeSpan();
  EXPECT_EQ(pipeline::input.keptCount, 2);
  EXPECT_EQ(pipeline::input.storage[0], 0x55);
  EXPECT_EQ(pipeline::input.storage[1], 0x66);
}

TEST(SpanEnd, EntryBeginningInTheLastThreeBytesKeepsAtOnce) {
  for (uint16_t left = 1; left <= 3; ++left) {
    SCOPED_TRACE(left);
    openChunk(Bytes(left, 0x77), 0, 1000, 100);
    EXPECT_NE(reader.stopFlag, 0);
    closeSpan();
    EXPECT_EQ(pipeline::input.keptCount, left);
    EXPECT_EQ(pipeline::input.storage[0], 0x77);
  }
}

TEST(SpanEnd, ChunksTooShortForASafeLimit) {
  // Fewer than three bytes in the chunk: no safe limit, so the bytes are
  // decoded rather than kept again; running out while the entry goes on
  // marks the reader as starved.
  openChunk({0xAB, 0xCD}, 0, 500);
  EXPECT_EQ(reader.safeLimit, kNoSafeLimit);
  EXPECT_EQ(getBits(16), 0xABCDu);
  EXPECT_EQ(reader.stopFlag, 0);
  EXPECT_EQ(getBit(), 0u);
  EXPECT_NE(reader.stopFlag, 0);
  EXPECT_TRUE(reader.starved);
}

TEST(SpanEnd, EmptySpanStopsAtOnce) {
  openChunk({}, 0, 40, 7);
  EXPECT_NE(reader.stopFlag, 0);
  closeSpan();
  EXPECT_EQ(pipeline::input.keptCount, 0);
}

TEST(SpanEnd, LargeEntriesSpanTheWholeChunk) {
  // compressedSize of 65536 and more: the span is fill - readPos.
  openChunk(Bytes(50, 0x01), 0, 70000, 10);
  EXPECT_EQ(reader.dataEnd, 60);
  EXPECT_EQ(reader.safeLimit, 57);
  EXPECT_TRUE(reader.spanCut);
  openChunk(Bytes(50, 0x01), 30, 50, 10);
  EXPECT_EQ(reader.dataEnd, 60);
  EXPECT_EQ(reader.safeLimit, 90);
  EXPECT_FALSE(reader.spanCut);
}

TEST(CarryOver, BitsAndTailContinueInTheNextChunk) {
  // Two chunks of one entry: the unconsumed bits of the first run and the
  // kept tail come first in the second run, in stream order.
  Bytes stream;
  for (int i = 0; i < 24; ++i) stream.push_back(static_cast<uint8_t>(i * 37 + 11));
  const Bytes first(stream.begin(), stream.begin() + 12);
  openChunk(first, 0, static_cast<uint32_t>(stream.size()));
  size_t at = 0;
  while (reader.stopFlag == 0) {
    ASSERT_EQ(getBits(5), bitsAt(stream, at, 5));
    at += 5;
  }
  closeSpan();
  const uint16_t kept = pipeline::input.keptCount;
  ASSERT_GE(kept, 1);
  ASSERT_LE(kept, 3);
  EXPECT_GT(reader.bitCount, 0);
  // What the refill does: the kept bytes at the front, the new ones behind.
  const size_t consumed = first.size() - kept;
  std::memcpy(pipeline::input.storage + kept, stream.data() + first.size(), stream.size() - first.size());
  pipeline::input.fill = static_cast<uint16_t>(kept + stream.size() - first.size());
  pipeline::input.readPos = 0;
  pipeline::input.keptCount = 0;
  driver::currentEntry.compressedSize = static_cast<uint32_t>(stream.size() - consumed);
  openSpan();
  while (at + 5 <= stream.size() * 8) {
    ASSERT_EQ(getBits(5), bitsAt(stream, at, 5)) << at;
    at += 5;
  }
}

TEST(CarryOver, TailOverlappingTheBytesStillToRead) {
  // A chunk of five bytes (the end of a cut archive): the stop comes after
  // two fetches, and the bytes the symbol in progress reads next must still
  // be the chunk's own, although the kept tail goes to offset 0.
  const Bytes data{0x12, 0x34, 0x56, 0x78, 0x9A};
  openChunk(data, 0, 100);
  EXPECT_EQ(getBits(16), 0x1234u);
  EXPECT_NE(reader.stopFlag, 0);
  EXPECT_EQ(getBits(8), 0x56u);
  EXPECT_EQ(getBits(8), 0x78u);
  closeSpan();
  EXPECT_EQ(pipeline::input.keptCount, 1);
  EXPECT_EQ(pipeline::input.storage[0], 0x9A);
}

}  // namespace
}  // namespace brimle::bitio
