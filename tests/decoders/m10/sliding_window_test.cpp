// The sliding-window decoder on whole entries: the worked entries of the
// format, the ring and its overhang, lengths and distances at their bounds,
// the end symbol and what stands behind it, empty entries, a decoder used
// for a second entry, and an entry cut short.
#include "decoders/m10/sliding_window_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tests/decoders/m10/m10_test_support.h"
#include "tests/decoders/m10/reference_decoder.h"
#include "tests/models/m10_encoder.h"

namespace brimle::testing::method10 {
namespace {

using decoders::Status;
using decoders::Step;
using decoders::m10::SlidingWindowDecoder;

Bytes repeated(std::initializer_list<uint8_t> pattern, size_t count) {
  Bytes out;
  while (out.size() < count) out.insert(out.end(), pattern.begin(), pattern.end());
  out.resize(count);
  return out;
}

// One call with the whole entry and room for all of it, then finish.
struct OneCall {
  Step run;
  Step finish;
  unsigned windowPosAfterRun;
  Bytes bytes;
};

OneCall decodeInOneCall(SlidingWindowDecoder& d, const Bytes& data, bool moreFollows = false) {
  Bytes out(1 << 20);
  OneCall r{};
  r.run = d.run(data, moreFollows, out);
  r.windowPosAfterRun = d.windowPosition();
  r.finish = d.finish(std::span<uint8_t>(out).subspan(r.run.produced));
  out.resize(r.run.produced + r.finish.produced);
  r.bytes = out;
  return r;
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
    auto d = std::make_unique<SlidingWindowDecoder>();
    const OneCall r = decodeInOneCall(*d, e.data);
    EXPECT_EQ(r.bytes, e.decoded);
    // The end symbol ends the run; nothing is handed on before the finish.
    EXPECT_EQ(r.run.status, Status::end);
    EXPECT_EQ(r.run.consumed, e.data.size());
    EXPECT_EQ(r.run.produced, 0u);
    EXPECT_EQ(r.windowPosAfterRun, e.decoded.size());
    EXPECT_EQ(r.finish.status, Status::end);
  }
}

TEST(WorkedEntries, TestEncoderProducesTheSameBytes) {
  // Checks the test encoder and the reference decoder against the format's
  // own examples, so the round trips test the decoder against the format
  // rather than against itself.
  for (const WorkedEntry& e : workedEntries()) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(encodeTokens(e.tokens), e.data);
    EXPECT_EQ(decodeTokens(e.tokens), e.decoded);
    bool sawEnd = false;
    EXPECT_EQ(referenceDecode(e.data, &sawEnd), e.decoded);
    EXPECT_TRUE(sawEnd);
  }
}

TEST(Ring, ExactlyOneWindowEndingInALiteral) {
  Bytes decoded = makeText(8191, 7);
  decoded.push_back(0x7F);  // a byte that occurs nowhere else: the last token is a literal
  const std::vector<Token> tokens = parse(decoded);
  ASSERT_EQ(tokens[tokens.size() - 2].kind, Token::Kind::Literal);
  auto d = std::make_unique<SlidingWindowDecoder>();
  const OneCall r = decodeInOneCall(*d, encodeTokens(tokens));
  EXPECT_EQ(r.bytes, decoded);
  // The full ring is handed on during the run; windowPos is 0 afterwards,
  // so the finish has nothing left.
  EXPECT_EQ(r.run.produced, 8192u);
  EXPECT_EQ(r.windowPosAfterRun, 0u);
  EXPECT_EQ(r.finish.produced, 0u);
}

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
  // Token lists that drive the ring into its corners; each is checked
  // against the plain decoding of the tokens, with the bytes the run hands
  // on (full rings) and the ring position behind it.
  struct RingCase {
    const char* name;
    std::vector<Token> tokens;
    unsigned windowPosAfter;
    size_t handedOnByRun;
  };
  const std::vector<RingCase> cases = {
      // A match from ring position 8190 runs 8 bytes into the overhang: the
      // full ring goes out, the overhang moves to the front.
      {"MatchCrossingTheRingEnd", withTail(fillTo(8190), {match(10, 3), endToken()}), 8, 8192},
      {"LongestMatchFromTheLastPosition", withTail(fillTo(8191), {match(59, 1), endToken()}), 58, 8192},
      {"ShortestMatchEndingAtTheRingEnd", withTail(fillTo(8189), {match(3, 1), endToken()}), 0, 8192},
      // d = 50 after a full ring: the source starts 60 back, at 8182, wraps
      // to 0 after 10 bytes and goes on into the bytes this copy wrote.
      {"SourceWrappingPastTheRingEnd",
       withTail(fillTo(8192 + 50), {match(59, 60), literal('!'), endToken()}), 110, 8192},
      {"SourceWrappingWithShortDistance", withTail(fillTo(8192 + 2), {match(40, 5), endToken()}), 42, 8192},
      {"FarthestDistanceAfterAFullRing", withTail(fillTo(8192 + 100), {match(59, 4096), endToken()}), 159, 8192},
      // Before any output: 58 spaces, then zeros (the ring is cleared).
      {"MatchIntoPrefillAndClearedRing", {match(59, 100), match(30, 4096), endToken()}, 89, 0},
      {"DistanceOneAndEightAtTheBounds",
       {literal('a'), match(3, 1), literal('b'), match(59, 8), match(9, 8), endToken()}, 73, 0},
  };
  for (const RingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes expected = decodeTokens(c.tokens);
    auto d = std::make_unique<SlidingWindowDecoder>();
    const OneCall r = decodeInOneCall(*d, encodeTokens(c.tokens));
    EXPECT_EQ(r.bytes, expected);
    EXPECT_EQ(r.windowPosAfterRun, c.windowPosAfter);
    EXPECT_EQ(r.run.produced, c.handedOnByRun);
  }
}

TEST(Reuse, SecondEntryDoesNotSeeTheFirst) {
  // Matches that reach back before the entry's output read the cleared ring
  // and the spaces, not what the previous entry left, and the tree and bit
  // buffer start afresh.
  const std::vector<Token> reachBack = {literal('x'), match(59, 4096), match(59, 3000), endToken()};
  const Bytes data = encodeTokens(reachBack);
  const Bytes expected = decodeTokens(reachBack);
  auto d = std::make_unique<SlidingWindowDecoder>();
  const Bytes earlier = compress(makeBinary(30000, 1));
  ASSERT_EQ(decodeInOneCall(*d, earlier).bytes.size(), 30000u);
  d->start();
  EXPECT_EQ(decodeInOneCall(*d, data).bytes, expected);
  // An earlier entry cut in the middle of a symbol leaves bits behind.
  d->start();
  const Bytes cut(earlier.begin(), earlier.begin() + 1001);
  Bytes out(1 << 16);
  (void)d->run(cut, true, out);
  d->start();
  EXPECT_EQ(decodeInOneCall(*d, data).bytes, expected);
  // An earlier entry left in the middle of handing on a full ring.
  d->start();
  Bytes one(1);
  ASSERT_EQ(d->run(earlier, false, one).status, Status::outputFull);
  d->start();
  EXPECT_EQ(decodeInOneCall(*d, data).bytes, expected);
}

TEST(EndSymbol, BytesBehindItAreNotConsumedAndNothingMoreIsDecoded) {
  const Bytes decoded = makeText(3000, 10);
  const Bytes data = compress(decoded);
  Bytes withGarbage = data;
  Random rng(10);
  for (int i = 0; i < 500; ++i) withGarbage.push_back(static_cast<uint8_t>(rng.next()));
  for (bool moreFollows : {false, true}) {
    SCOPED_TRACE(moreFollows);
    auto d = std::make_unique<SlidingWindowDecoder>();
    Bytes out(1 << 16);
    const Step first = d->run(withGarbage, moreFollows, out);
    EXPECT_EQ(first.status, Status::end);
    EXPECT_EQ(first.consumed, data.size());
    // A further run decodes nothing and consumes nothing.
    const std::span<const uint8_t> rest(withGarbage.data() + first.consumed, withGarbage.size() - first.consumed);
    const Step again = d->run(rest, moreFollows, out);
    EXPECT_EQ(again.status, Status::end);
    EXPECT_EQ(again.consumed, 0u);
    EXPECT_EQ(again.produced, 0u);
    const Step f = d->finish(std::span<uint8_t>(out).subspan(first.produced));
    EXPECT_EQ(f.status, Status::end);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(first.produced + f.produced)), decoded);
    // A finish called again hands on nothing more.
    const Step f2 = d->finish(out);
    EXPECT_EQ(f2.status, Status::end);
    EXPECT_EQ(f2.produced, 0u);
  }
}

TEST(EmptyEntry, NoDataDecodesToNothing) {
  // No symbol is decoded from zero bits when the entry has no data at all,
  // whether the empty span comes alone or after spans announcing more.
  auto d = std::make_unique<SlidingWindowDecoder>();
  Bytes out(64);
  Step s = d->run({}, true, out);
  EXPECT_EQ(s.status, Status::needInput);
  EXPECT_EQ(s.consumed, 0u);
  s = d->run({}, false, out);
  EXPECT_EQ(s.status, Status::needInput);
  EXPECT_EQ(s.produced, 0u);
  s = d->finish(out);
  EXPECT_EQ(s.status, Status::end);
  EXPECT_EQ(s.produced, 0u);
  EXPECT_EQ(d->adaptiveCoder().state().nodeWeight[decoders::m10::kRoot], decoders::m10::kSymbolCount);
}

TEST(DataEnd, EntryWithoutEndSymbolDecodesToTheEndOfItsData) {
  // Zero bits past the data, and the symbol during which a fetch found it
  // used up is the last: as the reference decoder says.
  const Bytes decoded = makeText(2000, 13);
  Bytes data = compress(decoded);
  data.resize(data.size() - 3);  // the end symbol and the last symbols go
  bool sawEnd = true;
  const Bytes expected = referenceDecode(data, &sawEnd);
  ASSERT_FALSE(sawEnd);
  auto d = std::make_unique<SlidingWindowDecoder>();
  Bytes out(1 << 16);
  const Step r = d->run(data, false, out);
  EXPECT_EQ(r.status, Status::needInput);
  EXPECT_EQ(r.consumed, data.size());
  // A further run after the data's end decodes nothing, consumes what it
  // is given, and leaves the ring as it was.
  const Bytes more = compress(makeText(500, 1));
  const Step after = d->run(more, false, std::span<uint8_t>(out).subspan(r.produced));
  EXPECT_EQ(after.produced, 0u);
  EXPECT_EQ(after.consumed, more.size());
  const Step f = d->finish(std::span<uint8_t>(out).subspan(r.produced));
  EXPECT_EQ(f.status, Status::end);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.produced + f.produced)), expected);
  // After the finish no run decodes anything, and a finish hands on nothing.
  const Step late = d->run(more, false, out);
  EXPECT_EQ(late.status, Status::end);
  EXPECT_EQ(late.consumed, 0u);
  EXPECT_EQ(d->finish(out).produced, 0u);
}

TEST(CutEntry, FinishAfterAnnouncedDataGivesTheWholeSymbolsOnly) {
  // The data stops although more was announced (an archive cut inside the
  // entry): closed with finish, the output is the bytes of exactly the
  // symbols that the reference decoder reads without fetching past the
  // cut, whatever the cut.
  const Bytes decoded = makeText(20000, 9);
  const Bytes data = compress(decoded);
  ReferenceDecoder whole(data);
  ASSERT_EQ(whole.decode(), decoded);
  // Output bytes after each symbol, with the bytes fetched by then.
  std::vector<std::pair<size_t, size_t>> outputAfter;  // (fetched, output size)
  {
    const std::vector<Token> tokens = parse(decoded);
    size_t made = 0;
    for (size_t i = 0; i < whole.symbols().size(); ++i) {
      const Token& t = tokens[i];
      made += t.kind == Token::Kind::Literal ? 1 : t.kind == Token::Kind::Match ? t.length : 0;
      outputAfter.push_back({whole.symbols()[i].after, made});
    }
  }
  for (size_t cut = 0; cut < 600; ++cut) {
    size_t expectedSize = 0;
    for (const auto& [fetched, made] : outputAfter) {
      if (fetched > cut) break;
      expectedSize = made;
    }
    auto d = std::make_unique<SlidingWindowDecoder>();
    Bytes out(1 << 16);
    const Step s = d->run(std::span<const uint8_t>(data.data(), cut), true, out);
    ASSERT_EQ(s.status, Status::needInput) << cut;
    ASSERT_LE(cut - s.consumed, decoders::m10::kMaxKeptBytes) << cut;
    const Step f = d->finish(std::span<uint8_t>(out).subspan(s.produced));
    ASSERT_EQ(s.produced + f.produced, expectedSize) << cut;
    ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(expectedSize), decoded.begin()))
        << cut;
  }
}

TEST(Output, FullRingWaitsForRoomAndKeepsItsInput) {
  // With an output of 1000 bytes a full ring goes out in nine calls; the
  // call that fills the ring reports outputFull with the input it used, the
  // later ones consume nothing until the ring is out.
  const Bytes decoded = makeText(20000, 14);
  const Bytes data = compress(decoded);
  auto d = std::make_unique<SlidingWindowDecoder>();
  Bytes all;
  Bytes out(1000);
  Step s = d->run(data, false, out);
  ASSERT_EQ(s.status, Status::outputFull);
  ASSERT_GT(s.consumed, 0u);
  ASSERT_LT(s.consumed, data.size());
  all.insert(all.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(s.produced));
  size_t used = s.consumed;
  unsigned waiting = 0;
  while (s.status == Status::outputFull) {
    s = d->run(std::span<const uint8_t>(data.data() + used, data.size() - used), false, out);
    if (s.consumed == 0 && s.status == Status::outputFull) ++waiting;
    used += s.consumed;
    all.insert(all.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(s.produced));
  }
  EXPECT_EQ(s.status, Status::end);
  EXPECT_EQ(used, data.size());
  EXPECT_GE(waiting, 7u);
  do {
    s = d->finish(out);
    all.insert(all.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(s.produced));
  } while (s.status == Status::outputFull);
  EXPECT_EQ(all, decoded);
}

}  // namespace
}  // namespace brimle::testing::method10
