// The sliding-window decoder on whole entries in one chunk: the worked
// entries of the format, the ring and its overhang, the WorkBuffer pieces.
#include <gtest/gtest.h>

#include <string>

#include "pipeline/pipeline.h"
#include "sl/m10_encoder.h"
#include "sl/m10_harness.h"
#include "sl/sl.h"

namespace brimle::testing::m10 {
namespace {

Bytes repeated(std::initializer_list<uint8_t> pattern, size_t count) {
  Bytes out;
  while (out.size() < count) out.insert(out.end(), pattern.begin(), pattern.end());
  out.resize(count);
  return out;
}

struct WorkedEntry {
  const char* name;
  Bytes data;
  std::vector<Token> tokens;  // what the data codes
  Bytes decoded;
};

std::vector<WorkedEntry> workedEntries() {
  return {
      {"EndSymbolAlone", {0x8C}, {endToken()}, {}},
      {"LiteralThenRepeatOfIt", {0xF6, 0xC7, 0x80, 0x23, 0x00},
       {literal(0x61), match(5, 1), endToken()}, Bytes(6, 0x61)},
      {"FirstMatchCopiesPrefilledSpaces", {0x8E, 0x01, 0x46, 0x00}, {match(4, 3), endToken()}, Bytes(4, 0x20)},
      {"LongMatchOverlappingItself", {0xE6, 0xF3, 0xB9, 0xA0, 0x18, 0xC0},
       {literal(0x41), literal(0x42), match(59, 2), endToken()}, repeated({0x41, 0x42}, 61)},
  };
}

TEST(WorkedEntries, DecodeToTheirBytes) {
  for (const WorkedEntry& e : workedEntries()) {
    SCOPED_TRACE(e.name);
    const HarnessResult r = decodeInMemory(e.data);
    EXPECT_EQ(r.handedOn, e.decoded);
    // Nothing reaches run.Expand during the run; the finish calls it once.
    EXPECT_EQ(r.expandFills, std::vector<uint16_t>{static_cast<uint16_t>(e.decoded.size())});
    EXPECT_EQ(r.windowPosAfterRun.at(0), e.decoded.size());
  }
}

TEST(WorkedEntries, TestEncoderProducesTheSameBytes) {
  // Checks the test encoder against the format's own examples, so the round
  // trips below test the decoder against the format rather than against
  // itself.
  for (const WorkedEntry& e : workedEntries()) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(encodeTokens(e.tokens), e.data);
    EXPECT_EQ(decodeTokens(e.tokens), e.decoded);
  }
}

TEST(WorkedEntries, ExactlyOneWindowEndingInALiteral) {
  Bytes decoded = makeText(8191, 7);
  decoded.push_back(0x7F);  // a byte that occurs nowhere else: the last token is a literal
  const std::vector<Token> tokens = parse(decoded);
  ASSERT_EQ(tokens[tokens.size() - 2].kind, Token::Kind::Literal);
  const HarnessResult r = decodeInMemory(encodeTokens(tokens));
  EXPECT_EQ(r.handedOn, decoded);
  // One flush during the run fills the WorkBuffer; windowPos is 0 at the
  // finish, so no second flush, and the finish's run.Expand takes the 8192.
  EXPECT_EQ(r.windowPosAfterRun, std::vector<uint16_t>{0});
  EXPECT_EQ(r.expandFills, std::vector<uint16_t>{8192});
}

// Token lists that drive the ring into its corners; each is checked against
// the plain decoding of the tokens.
struct RingCase {
  const char* name;
  std::vector<Token> tokens;
  uint16_t windowPosAfter;
  std::vector<uint16_t> expandFills;
};

// Literals and matches that decode to exactly `count` bytes of varied data.
std::vector<Token> fillTo(size_t count) {
  std::vector<Token> t;
  size_t made = 0;
  for (unsigned i = 0; made < count; ++i) {
    const size_t left = count - made;
    if (i < 64 || left < 3) {
      t.push_back(literal(static_cast<uint8_t>('A' + i % 26)));
      ++made;
    } else {
      const unsigned length = static_cast<unsigned>(std::min<size_t>(left, 3 + i % 57));
      t.push_back(match(length, 7 + (i * 37) % 60));
      made += length;
    }
  }
  return t;
}

std::vector<Token> withTail(std::vector<Token> t, std::initializer_list<Token> tail) {
  t.insert(t.end(), tail.begin(), tail.end());
  return t;
}

TEST(Ring, CornersDecodeAsThePlainCopy) {
  const std::vector<RingCase> cases = {
      // A match from ring position 8190 runs 8 bytes into the overhang: the
      // full ring goes out, the overhang moves to the front.
      {"MatchCrossingTheRingEnd", withTail(fillTo(8190), {match(10, 3), endToken()}), 8,
       {8200}},
      {"LongestMatchFromTheLastPosition", withTail(fillTo(8191), {match(59, 1), endToken()}), 58,
       {8250}},
      // d = 50 after a full ring: the source starts 60 back, at 8182, wraps
      // to 0 after 10 bytes and goes on into the bytes this copy wrote.
      {"SourceWrappingPastTheRingEnd",
       withTail(fillTo(8192 + 50), {match(59, 60), literal('!'), endToken()}), 110, {8302}},
      {"SourceWrappingWithShortDistance", withTail(fillTo(8192 + 2), {match(40, 5), endToken()}), 42,
       {8234}},
      // Before any output: 58 spaces, then zeros (the ring is cleared).
      {"MatchIntoPrefillAndClearedRing", {match(59, 100), match(30, 4096), endToken()}, 89, {89}},
  };
  for (const RingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes expected = decodeTokens(c.tokens);
    const HarnessResult r = decodeInMemory(encodeTokens(c.tokens));
    EXPECT_EQ(r.handedOn, expected);
    EXPECT_EQ(r.windowPosAfterRun.at(0), c.windowPosAfter);
    EXPECT_EQ(r.expandFills, c.expandFills);
  }
}

TEST(Ring, OutputDoesNotDependOnWhatTheTableAreaHeld) {
  // A member's matches that reach back before its output read the cleared
  // ring, not what an earlier member (or the LZW tables) left there.
  const std::vector<Token> tokens = {literal('x'), match(59, 4096), match(59, 3000), endToken()};
  const Bytes data = encodeTokens(tokens);
  const Bytes expected = decodeTokens(tokens);
  for (int garbage : {0x00, 0xAB, 0x20}) {
    HarnessOptions options;
    options.tableAreaByte = garbage;
    EXPECT_EQ(decodeEntry(data, options).handedOn, expected) << garbage;
  }
}

TEST(WorkBuffer, ThirdWindowIsSplitAroundRunExpand) {
  // 20000-byte WorkBuffer: two full windows fit, the third goes in as 3616
  // bytes, run.Expand, then 4576 bytes; the finish adds the partial window.
  const Bytes decoded = makeText(3 * 8192 + 100, 11);
  const HarnessResult r = decodeInMemory(compress(decoded));
  EXPECT_EQ(r.handedOn, decoded);
  EXPECT_EQ(r.expandFills, (std::vector<uint16_t>{20000, 4576 + 100}));
}

TEST(WorkBuffer, EmptyEntryHandsOnAnEmptyWorkBufferOnce) {
  HarnessOptions options;
  options.compressedSize = 0;
  const HarnessResult r = decodeEntry({}, options);
  EXPECT_TRUE(r.handedOn.empty());
  EXPECT_EQ(r.expandFills, std::vector<uint16_t>{0});
  EXPECT_EQ(r.runs, 1u);
  EXPECT_EQ(r.readPosAfter, 0);  // still on the next header
}

}  // namespace
}  // namespace brimle::testing::m10
