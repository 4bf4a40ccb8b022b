// The sliding-window decoder across chunks of the InputBuffer: round trips
// through the test encoder, chunk boundaries at every kind of place, the end
// of the archive file behind or inside an entry, and data behind the end
// symbol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>

#include "bitio/bitio.h"
#include "driver/archive.h"
#include "huf2/huf2.h"
#include "pipeline/pipeline.h"
#include "sl/sl.h"
#include "sl/m10_encoder.h"
#include "sl/m10_harness.h"

namespace brimle::testing::m10 {
namespace {

bool isPrefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(RoundTrip, MegabytesOfTextAndBinaryAtBothCapacities) {
  struct Case {
    const char* name;
    Bytes decoded;
  };
  const std::vector<Case> cases = {
      {"text", makeText(2'000'000, 1)},
      {"binary", makeBinary(1'500'000, 2)},
  };
  for (const Case& c : cases) {
    const std::vector<Token> tokens = parse(c.decoded);
    // Enough symbols for several rescales (the first comes at symbol 32455,
    // the next ones at most 16384 symbols apart).
    ASSERT_GT(tokens.size(), 4u * 32455u) << c.name;
    const Bytes data = encodeTokens(tokens);
    for (uint16_t capacity : {pipeline::kInputCapacityLarge, pipeline::kInputCapacitySmall}) {
      SCOPED_TRACE(std::string(c.name) + " capacity " + std::to_string(capacity));
      HarnessOptions options;
      options.inputCapacity = capacity;
      const HarnessResult r = decodeEntry(data, options);
      EXPECT_FALSE(r.endless);
      EXPECT_EQ(r.handedOn.size(), c.decoded.size());
      EXPECT_TRUE(r.handedOn == c.decoded);
      // The entry ended in the last chunk, just in front of the trailer.
      EXPECT_EQ(pipeline::input.storage[r.readPosAfter], 0x1A);
    }
  }
}

TEST(RoundTrip, MemberThroughRunLengthExpansion) {
  // Binary data has runs and 0x90 bytes, so the run-length stage behind the
  // decoder sees escapes, counts and escapes cut between WorkBuffer loads.
  const Bytes file = makeBinary(600'000, 3);
  const Bytes data = packMember(file);
  for (uint16_t outputCapacity : {pipeline::kOutputCapacityLarge, pipeline::kOutputCapacitySmall}) {
    HarnessOptions options;
    options.expand = true;
    options.outputCapacity = outputCapacity;
    options.inputCapacity = outputCapacity == pipeline::kOutputCapacitySmall ? pipeline::kInputCapacitySmall
                                                                             : pipeline::kInputCapacityLarge;
    const HarnessResult r = decodeEntry(data, options);
    EXPECT_TRUE(r.handedOn == file) << outputCapacity;
  }
}

// Where each run stops, worked out from the bit reader's rules alone: getBit
// fetches a byte when no bit is left, peekByte and getBits when fewer than 8
// are left, and a fetch that brings the cursor to 3 bytes before the chunk's
// end stops the run after the symbol in progress.  Offsets count from the
// entry's first data byte; the entry starts a chunk of `capacity` bytes and
// each refill starts the next chunk with the kept bytes.
struct RunStop {
  uint16_t kept;
  uint16_t windowPos;
  uint8_t bitCount;
};

std::vector<RunStop> expectedStops(const std::vector<Token>& tokens, const std::vector<TokenBits>& bits,
                                   size_t dataSize, size_t fileSize, size_t capacity) {
  std::vector<RunStop> stops;
  size_t cursor = 0;
  unsigned count = 0;
  size_t decoded = 0;
  size_t next = 0;
  size_t chunkStart = 0;
  for (;;) {
    const size_t chunkEnd = std::min(chunkStart + capacity, fileSize);
    const bool endsInside = chunkEnd > dataSize;
    const size_t limit = endsInside ? SIZE_MAX : chunkEnd - 3;
    bool stop = cursor >= limit;
    auto fetch = [&] {
      ++cursor;
      count += 8;
      if (cursor >= limit) stop = true;
    };
    while (!stop && next < tokens.size()) {
      const Token& t = tokens[next];
      for (unsigned k = 0; k < bits[next].code; ++k) {
        if (count == 0) fetch();
        --count;
      }
      ++next;
      if (t.kind == Token::Kind::End) return stops;  // nothing is kept behind the end symbol
      if (t.kind == Token::Kind::Literal) {
        ++decoded;
      } else {
        if (count < 8) fetch();
        count -= bits[next - 1].position;
        if (count < 8) fetch();
        count -= 6;
        decoded += t.length;
      }
    }
    stops.push_back({static_cast<uint16_t>(chunkEnd - cursor), static_cast<uint16_t>(decoded % 8192),
                     static_cast<uint8_t>(count)});
    chunkStart = cursor;
  }
}

TEST(ChunkBoundaries, RunsStopWhereTheBitReaderRulesSay) {
  // The fast loop reads ahead with a wide buffer; it must hand over to the
  // exact reader with the exact reader's cursor and count, or the runs would
  // stop elsewhere and keep other tails.
  const Bytes decoded = makeText(150000, 12);
  const std::vector<Token> tokens = parse(decoded);
  std::vector<TokenBits> bits;
  const Bytes data = encodeTokens(tokens, &bits);
  for (uint16_t capacity : {uint16_t{97}, uint16_t{250}, uint16_t{1001}, uint16_t{4093},
                            pipeline::kInputCapacitySmall, uint16_t{12347}, pipeline::kInputCapacityLarge}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    HarnessOptions options;
    options.inputCapacity = capacity;
    const HarnessResult r = decodeEntry(data, options);
    ASSERT_TRUE(r.handedOn == decoded);
    const std::vector<RunStop> expected = expectedStops(tokens, bits, data.size(), data.size() + 2, capacity);
    ASSERT_GE(r.runs, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(r.keptAfterRun[i], expected[i].kept) << "run " << i;
      ASSERT_EQ(r.windowPosAfterRun[i], expected[i].windowPos) << "run " << i;
      ASSERT_EQ(r.bitCountAfterRun[i], expected[i].bitCount) << "run " << i;
    }
  }
}

TEST(ChunkBoundaries, SmallChunksAtEveryAlignment) {
  // Chunks of 8 to 71 bytes put a boundary at every bit position of the
  // stream; the entry also starts at different offsets of the first chunk.
  const Bytes decoded = makeText(6000, 4);
  const Bytes data = compress(decoded);
  for (uint16_t capacity = 8; capacity < 72; ++capacity) {
    for (size_t lead : {size_t{0}, size_t{capacity / 2u}, size_t{capacity - 1u}}) {
      HarnessOptions options;
      options.inputCapacity = capacity;
      options.lead = lead;
      const HarnessResult r = decodeEntry(data, options);
      ASSERT_TRUE(r.handedOn == decoded) << "capacity " << capacity << " lead " << lead;
      ASSERT_FALSE(r.endless);
      // The carry-over never keeps more than the tail of three bytes.
      ASSERT_LE(*std::max_element(r.keptAfterRun.begin(), r.keptAfterRun.end()), 3);
    }
  }
}

TEST(ChunkBoundaries, EntryEndingExactlyAtTheChunkEnd) {
  // The tail is kept although the entry ends there; the refill brings it to
  // the front, the next run decodes it, and the entry then ends on the next
  // header.
  const Bytes decoded = makeText(5000, 5);
  const Bytes data = compress(decoded);
  HarnessOptions options;
  options.inputCapacity = pipeline::kInputCapacitySmall;
  options.lead = options.inputCapacity - data.size();
  const HarnessResult r = decodeEntry(data, options);
  EXPECT_TRUE(r.handedOn == decoded);
  ASSERT_EQ(r.runs, 2u);
  EXPECT_GE(r.keptAfterRun[0], 1);
  EXPECT_LE(r.keptAfterRun[0], 3);
  EXPECT_EQ(r.readPosAfter, r.keptAfterRun[0]);
  EXPECT_EQ(pipeline::input.storage[r.readPosAfter], 0x1A);
}

TEST(ChunkBoundaries, EntryBeginningInTheLastThreeBytesOfAChunk) {
  const Bytes decoded = makeText(30000, 6);
  const Bytes data = compress(decoded);
  for (uint16_t within = 1; within <= 3; ++within) {
    HarnessOptions options;
    options.inputCapacity = pipeline::kInputCapacitySmall;
    options.lead = options.inputCapacity - within;
    const HarnessResult r = decodeEntry(data, options);
    EXPECT_TRUE(r.handedOn == decoded) << within;
    // The first run keeps all of its bytes and decodes nothing.
    EXPECT_EQ(r.keptAfterRun.at(0), within);
    EXPECT_EQ(r.windowPosAfterRun.at(0), 0);
  }
}

TEST(ChunkBoundaries, ArchiveEndingRightBehindTheEntry) {
  // No end-of-archive entry: the entry's last chunk ends with the file.  The
  // tail kept there depends on where the last symbols fall, so entries of
  // different lengths are tried until each of 1, 2 and 3 kept bytes occurs.
  std::map<uint16_t, bool> seen;
  for (size_t length = 200; length < 600 && seen.size() < 3; ++length) {
    const Bytes decoded = makeText(length, 8);
    const Bytes data = compress(decoded);
    HarnessOptions options;
    options.trailer = {};
    const HarnessResult r = decodeEntry(data, options);
    const uint16_t kept = r.keptAfterRun.at(0);
    if (kept == 0 || seen.count(kept)) continue;
    seen[kept] = true;
    SCOPED_TRACE("kept " + std::to_string(kept));
    EXPECT_FALSE(r.endless);
    if (kept < 3) {
      // One or two kept bytes: the refill gets nothing, reports ok, and the
      // next run decodes them (no safe limit in a chunk below three bytes).
      EXPECT_EQ(r.runs, 2u);
      EXPECT_TRUE(r.handedOn == decoded);
    } else {
      // Three kept bytes would be kept again at once: the entry ends there,
      // short, and the run loop does not go on for ever.
      EXPECT_EQ(r.runs, 2u);
      EXPECT_TRUE(isPrefix(r.handedOn, decoded));
      EXPECT_LT(r.handedOn.size(), decoded.size());
    }
  }
  EXPECT_EQ(seen.size(), 3u) << "no entry length gave each kept count";
}

TEST(ChunkBoundaries, ArchiveCutInsideTheEntry) {
  // The file ends inside the entry's data while compressedSize says more.
  // Whatever the cut, the run loop ends, and what was decoded is a prefix of
  // the entry's output: a symbol that runs out of bytes is not decoded from
  // zero bits but taken back whole.
  const Bytes decoded = makeText(20000, 9);
  const Bytes data = compress(decoded);
  for (size_t cut = 1; cut < 400; ++cut) {
    HarnessOptions options;
    options.inputCapacity = 64;
    options.trailer = {};
    options.compressedSize = static_cast<uint32_t>(data.size());
    const Bytes truncated(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut));
    const HarnessResult r = decodeEntry(truncated, options);
    ASSERT_FALSE(r.endless) << cut;
    ASSERT_TRUE(isPrefix(r.handedOn, decoded)) << cut;
  }
}

TEST(ChunkBoundaries, SymbolRunningOutOfACutChunkIsTakenBack) {
  // Two bytes left in the chunk, the entry going on: the first symbol, a
  // match (8 bits) with its position (up to 14), needs more than 16 bits.
  // The run decodes nothing, adapts nothing, and keeps both bytes.
  const std::vector<Token> tokens = {match(10, 2000), literal('a'), endToken()};
  const Bytes data = encodeTokens(tokens);
  pipeline::setupBuffers(pipeline::kInputCapacityLarge, pipeline::kOutputCapacityLarge);
  pipeline::activeSet.fill(pipeline::endOfRow);
  pipeline::input.storage[0] = data[0];
  pipeline::input.storage[1] = data[1];
  pipeline::input.fill = 2;
  pipeline::input.readPos = 0;
  driver::currentEntry.compressedSize = static_cast<uint32_t>(data.size());
  sl::slidingStart();
  sl::slidingRun();
  EXPECT_EQ(pipeline::input.keptCount, 2);
  EXPECT_EQ(sl::sliding.windowPos, 0);
  EXPECT_FALSE(sl::sliding.ended);
  EXPECT_EQ(huf2::tree.nodeWeight[huf2::kRoot], huf2::kSymbolCount);
  EXPECT_EQ(bitio::reader.bitCount, 0);
  EXPECT_EQ(bitio::reader.bitBuffer, 0);
  EXPECT_EQ(pipeline::input.storage[0], data[0]);
  EXPECT_EQ(pipeline::input.storage[1], data[1]);
}

TEST(ChunkBoundaries, DataBehindTheEndSymbolIsPassedOver) {
  // compressedSize reaches several chunks beyond the end symbol; the later
  // runs decode nothing and the entry ends behind all of its data.
  const Bytes decoded = makeText(3000, 10);
  Bytes data = compress(decoded);
  Random rng(10);
  for (int i = 0; i < 17000; ++i) data.push_back(static_cast<uint8_t>(rng.next()));
  HarnessOptions options;
  options.inputCapacity = pipeline::kInputCapacitySmall;
  const HarnessResult r = decodeEntry(data, options);
  EXPECT_TRUE(r.handedOn == decoded);
  EXPECT_GE(r.runs, 4u);
  EXPECT_EQ(pipeline::input.storage[r.readPosAfter], 0x1A);
  for (uint16_t kept : r.keptAfterRun) EXPECT_EQ(kept, 0);
}

}  // namespace
}  // namespace brimle::testing::m10
