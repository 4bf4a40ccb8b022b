// The method-10 bit reader on spans: bit order, the moments at which it
// fetches, zero bits past the end of the data, running out of a span that
// more data follows and taking a symbol back, and bits carried from one span
// to the next.
#include "decoders/m10/bit_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brimle::decoders::m10 {
namespace {

using Bytes = std::vector<uint8_t>;

// Bit i of `bytes`, most significant bit of each byte first; 0 past the end.
unsigned bitAt(const Bytes& bytes, size_t i) {
  return i < bytes.size() * 8 ? (bytes[i / 8] >> (7 - i % 8)) & 1u : 0u;
}

unsigned bitsAt(const Bytes& bytes, size_t from, unsigned n) {
  unsigned v = 0;
  for (unsigned k = 0; k < n; ++k) v = (v << 1) | bitAt(bytes, from + k);
  return v;
}

TEST(BitOrder, MostSignificantBitFirst) {
  const Bytes data{0xA5, 0x0F};
  BitReader r;
  r.openSpan(data, false);
  std::vector<unsigned> bits;
  for (int i = 0; i < 16; ++i) bits.push_back(r.getBit());
  EXPECT_EQ(bits, (std::vector<unsigned>{1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_FALSE(r.stopped());
}

TEST(BitOrder, PeekByteShowsWhatGetBitsConsumes) {
  const Bytes data{0xB4, 0x5A, 0xC3, 0x3C};
  BitReader r;
  r.openSpan(data, false);
  EXPECT_EQ(r.peekByte(), 0xB4u);
  EXPECT_EQ(r.getBits(3), 0b101u);
  EXPECT_EQ(r.peekByte(), bitsAt(data, 3, 8));
  EXPECT_EQ(r.peekByte(), bitsAt(data, 3, 8));  // peeking consumes nothing
  EXPECT_EQ(r.getBits(8), bitsAt(data, 3, 8));
  EXPECT_EQ(r.peekByte(), bitsAt(data, 11, 8));
}

TEST(BitOrder, MixedReadsFollowTheBitString) {
  // Reads of every width, in an order that crosses byte boundaries in every
  // way, against the bits taken one by one.  0 stands for peekByte.
  const Bytes data{0x3C, 0xE1, 0x9F, 0x05, 0x77, 0xD2, 0x48, 0xB6, 0x0A, 0xFF, 0x13, 0x6E,
                   0x81, 0x2D, 0xC9, 0x54, 0xF0, 0x0F, 0x99, 0x66};
  const std::vector<int> reads{1, 8, 3, 16, 0, 5, 9, 1, 1, 12, 0, 7, 15, 2, 6, 11, 4, 10, 13, 0, 14};
  BitReader r;
  r.openSpan(data, false);
  size_t at = 0;
  for (int n : reads) {
    SCOPED_TRACE("read " + std::to_string(n) + " at bit " + std::to_string(at));
    if (n == 0) {
      ASSERT_EQ(r.peekByte(), bitsAt(data, at, 8));
    } else if (n == 1) {
      ASSERT_EQ(r.getBit(), bitAt(data, at));
      ++at;
    } else {
      ASSERT_EQ(r.getBits(static_cast<unsigned>(n)), bitsAt(data, at, static_cast<unsigned>(n)));
      at += static_cast<size_t>(n);
    }
  }
  EXPECT_FALSE(r.stopped());
}

TEST(FetchMoments, OnlyWhenTheBufferRunsShort) {
  // getBit fetches when no bit is left; peekByte and getBits when fewer than
  // 8 are left.  These moments decide where a call stops and how many bytes
  // it leaves unconsumed.
  struct Step {
    char op;  // 'b' getBit, 'p' peekByte, 'g' getBits(n)
    unsigned n;
    size_t consumed;
    unsigned held;
  };
  const std::vector<Step> steps{
      {'b', 1, 1, 7},  {'p', 0, 2, 15}, {'g', 3, 2, 12}, {'g', 6, 2, 6},  {'b', 1, 2, 5},
      {'g', 8, 3, 5},  {'b', 1, 3, 4},  {'b', 1, 3, 3},  {'b', 1, 3, 2},  {'b', 1, 3, 1},
      {'b', 1, 3, 0},  {'b', 1, 4, 7},  {'g', 12, 5, 3}, {'g', 2, 6, 9},  {'p', 0, 6, 9},
      {'g', 9, 6, 0},  {'p', 0, 7, 8},
  };
  const Bytes data(10, 0x5A);
  BitReader r;
  r.openSpan(data, false);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    if (s.op == 'b') {
      (void)r.getBit();
    } else if (s.op == 'p') {
      (void)r.peekByte();
    } else {
      (void)r.getBits(s.n);
    }
    ASSERT_EQ(r.consumed(), s.consumed);
    ASSERT_EQ(r.heldBits(), s.held);
  }
}

TEST(DataEnd, NothingFollowsGivesZerosAndStops) {
  const Bytes data{0xFF, 0x81};
  BitReader r;
  r.openSpan(data, false);
  EXPECT_EQ(r.getBits(16), 0xFF81u);
  EXPECT_FALSE(r.stopped());  // every byte used, but no fetch has failed yet
  // The fetch at the end raises the stop and delivers zeros.
  EXPECT_EQ(r.getBit(), 0u);
  EXPECT_TRUE(r.stopped());
  EXPECT_TRUE(r.exhausted());
  EXPECT_FALSE(r.starved());
  EXPECT_EQ(r.heldBits(), 255u);  // counts down through the empty buffer
  EXPECT_EQ(r.getBits(8), 0u);
  EXPECT_EQ(r.consumed(), 2u);
}

TEST(DataEnd, ReadsPastTheDataGiveValidBitsThenZeros) {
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
    BitReader r;
    r.openSpan(c.data, false);
    for (size_t i = 0; i < c.widths.size(); ++i) EXPECT_EQ(r.getBits(c.widths[i]), c.values[i]) << i;
    EXPECT_TRUE(r.exhausted());
    EXPECT_EQ(r.heldBits(), 0u);
    EXPECT_EQ(r.peekByte(), 0u);
    EXPECT_EQ(r.consumed(), c.data.size());
  }
}

TEST(DataEnd, EmptySpanWithNothingFollowingStopsAtTheFirstFetch) {
  BitReader r;
  r.openSpan({}, false);
  EXPECT_FALSE(r.stopped());
  EXPECT_EQ(r.getBit(), 0u);
  EXPECT_TRUE(r.exhausted());
}

TEST(MoreFollows, EveryByteIsReadThenTheReaderStarves) {
  // With more data to come the reader reads the span to its last byte; the
  // fetch behind it raises the stop and reports the reader starved, not
  // the data ended.
  const Bytes data{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  BitReader r;
  r.openSpan(data, true);
  EXPECT_EQ(r.getBits(16), 0x1122u);
  EXPECT_EQ(r.getBits(16), 0x3344u);
  EXPECT_EQ(r.getBits(16), 0x5566u);
  EXPECT_FALSE(r.stopped());
  EXPECT_EQ(r.consumed(), data.size());
  EXPECT_EQ(r.getBit(), 0u);
  EXPECT_TRUE(r.stopped());
  EXPECT_TRUE(r.starved());
  EXPECT_FALSE(r.exhausted());
}

TEST(MoreFollows, EmptySpanStarvesAtTheFirstFetch) {
  BitReader r;
  r.openSpan({}, true);
  EXPECT_FALSE(r.stopped());
  (void)r.peekByte();
  EXPECT_TRUE(r.starved());
  EXPECT_EQ(r.consumed(), 0u);
}

TEST(MoreFollows, TakeBackReturnsToTheSymbolsStart) {
  // A symbol that needs more bytes than the span holds: takeBack puts cursor
  // and bits back where the symbol began, with the stop still raised.
  const Bytes data{0xAB, 0xCD, 0xEF, 0x12};
  BitReader r;
  r.openSpan(data, true);
  EXPECT_EQ(r.getBits(3), 0b101u);
  const BitReader::Mark start = r.mark();
  EXPECT_EQ(r.getBits(16), bitsAt(data, 3, 16));
  EXPECT_FALSE(r.stopped());
  EXPECT_EQ(r.getBits(16), bitsAt(data, 19, 13) << 3);  // runs out: the 13 bits left, then zeros
  EXPECT_TRUE(r.starved());
  EXPECT_FALSE(r.exhausted());
  r.takeBack(start);
  EXPECT_FALSE(r.starved());
  EXPECT_TRUE(r.stopped());
  EXPECT_EQ(r.consumed(), 1u);
  EXPECT_EQ(r.heldBits(), 5u);
  EXPECT_EQ(r.heldBuffer(), static_cast<uint16_t>(bitsAt(data, 3, 5) << 11));
  // Opening the rest of the stream behind the unconsumed bytes goes on
  // with the taken-back bits.
  const Bytes rest{0xCD, 0xEF, 0x12, 0x34};
  r.openSpan(rest, false);
  EXPECT_EQ(r.getBits(16), bitsAt(data, 3, 16));
}

TEST(CarryOver, BitsAndUnconsumedBytesContinueInTheNextSpan) {
  // One stream in two spans: the bits fetched and not consumed in the first
  // span, then its unconsumed bytes, then the next ones, in stream order.
  Bytes stream;
  for (int i = 0; i < 24; ++i) stream.push_back(static_cast<uint8_t>(i * 37 + 11));
  BitReader r;
  r.resetBits();
  const Bytes first(stream.begin(), stream.begin() + 12);
  r.openSpan(first, true);
  size_t at = 0;
  for (;;) {
    // Reads of 5 bits as the decoder's symbols: one that runs out is
    // taken back.
    const BitReader::Mark start = r.mark();
    const unsigned v = r.getBits(5);
    if (r.starved()) {
      r.takeBack(start);
      break;
    }
    ASSERT_EQ(v, bitsAt(stream, at, 5));
    at += 5;
  }
  // 12 bytes are 96 bits.  After 18 reads 6 bits are held, fewer than 8,
  // so the 19th fetches, runs out and is taken back although its 5 bits
  // are there: the fetch rule decides, not the bits needed.
  EXPECT_EQ(at, 90u);
  EXPECT_EQ(r.consumed(), 12u);
  EXPECT_EQ(r.heldBits(), 6u);
  const Bytes second(stream.begin() + static_cast<std::ptrdiff_t>(r.consumed()), stream.end());
  r.openSpan(second, false);
  while (at + 5 <= stream.size() * 8) {
    ASSERT_EQ(r.getBits(5), bitsAt(stream, at, 5)) << at;
    at += 5;
  }
  EXPECT_EQ(r.consumed(), second.size());
}

TEST(Reset, EmptiesTheBitBuffer) {
  const Bytes data{0xFF, 0xFF};
  BitReader r;
  r.openSpan(data, false);
  (void)r.getBits(3);
  r.resetBits();
  EXPECT_EQ(r.heldBits(), 0u);
  const Bytes zeros{0x00};
  r.openSpan(zeros, false);
  EXPECT_EQ(r.getBits(8), 0u);  // no leftover ones from before
}

}  // namespace
}  // namespace brimle::decoders::m10
