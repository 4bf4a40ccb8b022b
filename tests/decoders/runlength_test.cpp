// Run-length expansion: the coding, a run split over input pieces and output
// slices, the repeat byte across members, and round trips of the encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoders/runlength.h"
#include "models/cuttings.h"
#include "models/generated_data.h"
#include "models/run_length_code.h"

namespace brimle::decoders {
namespace {

using testing::Bytes;

Bytes repeated(size_t n, uint8_t b) { return Bytes(n, b); }
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Expands one member with a fresh expander (repeat byte 0) under `cuts`.
testing::Decoded expandFresh(const Bytes& coded, const testing::Cuts& cuts) {
  RunLengthExpander expander;
  expander.start();
  return testing::decodeWith(expander, coded, cuts);
}

struct CodingCase {
  const char* name;
  Bytes coded;
  Bytes plain;  // written by hand from the coding table
};

std::vector<CodingCase> codingCases() {
  return {
      {"a run of five", {0x41, 0x90, 0x05}, repeated(5, 0x41)},
      {"a count of one writes nothing more", {0x41, 0x90, 0x01}, {0x41}},
      {"a count of two", {0x41, 0x90, 0x02}, {0x41, 0x41}},
      {"an escaped 0x90", {0x90, 0x00}, {0x90}},
      {"a run of the escaped 0x90", {0x90, 0x00, 0x90, 0x03}, repeated(3, 0x90)},
      {"a run repeats the last literal of a stretch", {0x41, 0x42, 0x90, 0x04, 0x43}, {0x41, 0x42, 0x42, 0x42, 0x42, 0x43}},
      {"the longest run", {0x41, 0x42, 0x90, 0xFF}, join({{0x41}, repeated(255, 0x42)})},
      {"runs back to back", {0x37, 0x90, 0x03, 0x90, 0x04}, repeated(6, 0x37)},
      {"a run at the start repeats 0", {0x90, 0x04, 0x61}, {0x00, 0x00, 0x00, 0x61}},
      {"a pending escape at the end writes nothing", {0x41, 0x90}, {0x41}},
      {"literals only", {'p', 'l', 'a', 'i', 'n'}, {'p', 'l', 'a', 'i', 'n'}},
      {"nothing", {}, {}},
  };
}

TEST(RunLengthExpander, CodingTableUnderEveryCutting) {
  for (const CodingCase& c : codingCases()) {
    // The model agrees with the hand-written expectation.
    uint8_t repeat = 0;
    EXPECT_EQ(testing::runLengthExpandPlainly(c.coded, repeat), c.plain) << c.name;
    for (const testing::NamedCuts& cut : testing::cuttingsOf(c.coded.size())) {
      SCOPED_TRACE(std::string(c.name) + ", " + cut.name);
      const testing::Decoded r = expandFresh(c.coded, cut.cuts);
      EXPECT_EQ(r.fault, "");
      EXPECT_EQ(r.bytes, c.plain);
      EXPECT_EQ(r.last, Status::end);
    }
  }
}

TEST(RunLengthExpander, StepsAtTheEndOfInputAndOfRoom) {
  struct Case {
    const char* name;
    Bytes in;
    size_t room;
    bool more;
    Step step;
  };
  const Case cases[] = {
      // The escape is taken; its count comes with the next piece.
      {"escape last, more follows", {0x41, 0x90}, 8, true, {Status::needInput, 2, 1}},
      {"escape last, last piece", {0x41, 0x90}, 8, false, {Status::end, 2, 1}},
      // The run's count is taken; the run waits for room.
      {"run longer than the room", {0x41, 0x90, 0x05, 0x42}, 3, true, {Status::outputFull, 3, 3}},
      {"literals beyond the room", {1, 2, 3, 4, 5}, 3, true, {Status::outputFull, 3, 3}},
      {"exactly the room", {1, 2, 3}, 3, true, {Status::needInput, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunLengthExpander expander;
    expander.start();
    Bytes out(c.room);
    const Step s = expander.run(c.in, c.more, out);
    EXPECT_EQ(s.status, c.step.status);
    EXPECT_EQ(s.consumed, c.step.consumed);
    EXPECT_EQ(s.produced, c.step.produced);
  }
}

TEST(RunLengthExpander, RepeatByteCarriesAcrossMembersButNothingElseDoes) {
  RunLengthExpander expander;
  auto member = [&](const Bytes& coded, const testing::Cuts& cuts = {}) {
    expander.start();
    return testing::decodeWith(expander, coded, cuts).bytes;
  };
  // A leading run of the first member repeats 0.
  EXPECT_EQ(member({0x90, 0x04}), repeated(3, 0x00));
  // The member ends on a pending escape; the next starts without it, and its
  // leading run repeats the last literal of the member before.
  EXPECT_EQ(member({0x5A, 0x90}), Bytes{0x5A});
  EXPECT_EQ(member({0x90, 0x04}), repeated(3, 0x5A));
  // An escaped 0x90 leaves 0x90 as the repeat byte.
  EXPECT_EQ(member({0x90, 0x00}), Bytes{0x90});
  EXPECT_EQ(member({0x90, 0x03}), repeated(2, 0x90));

  // A member left in the middle of a run (its output not all taken): the
  // next member does not get the rest of the run.
  expander.start();
  Bytes two(2);
  const Step s = expander.run(Bytes{0x41, 0x90, 0x09}, true, two);
  ASSERT_EQ(s.status, Status::outputFull);
  EXPECT_EQ(member({0x42}), Bytes{0x42});
  // and a member left with a pending escape does not make the next read a
  // count.
  expander.start();
  Bytes room(4);
  ASSERT_EQ(expander.run(Bytes{0x43, 0x90}, true, room).status, Status::needInput);
  EXPECT_EQ(member({0x05, 0x44}), (Bytes{0x05, 0x44}));
}

TEST(RunLengthExpander, RoundTripsOfTheEncoder) {
  // Runs of every length around the 255 limit, runs of 0x90 and of 0,
  // literal stretches; and generated text and binary data.
  Bytes shaped;
  for (unsigned n = 1; n <= 300; n += (n < 10 || n > 250) ? 1 : 13) {
    shaped.insert(shaped.end(), n, static_cast<uint8_t>(n % 3 == 0 ? 0x90 : n % 3 == 1 ? 0x00 : n));
    shaped.push_back(static_cast<uint8_t>('a' + n % 26));
  }
  struct Input {
    const char* name;
    Bytes plain;
    testing::CuttingOptions options;
  };
  const Input inputs[] = {
      {"shaped runs", shaped, {.everySplit = true, .byteSlices = true, .splitStride = 7}},
      {"binary", testing::makeBinary(200'000, 5), {.everySplit = false}},
      {"text", testing::makeText(100'000, 6), {.everySplit = false}},
  };
  for (const Input& input : inputs) {
    const Bytes coded = testing::runLengthEncode(input.plain);
    for (const testing::NamedCuts& cut : testing::cuttingsOf(coded.size(), input.options)) {
      SCOPED_TRACE(std::string(input.name) + ", " + cut.name);
      const testing::Decoded r = expandFresh(coded, cut.cuts);
      ASSERT_EQ(r.fault, "");
      ASSERT_TRUE(r.bytes == input.plain) << "expanded " << r.bytes.size() << " of " << input.plain.size();
    }
  }
}

TEST(RunLengthExpander, ArbitraryBytesMatchThePlainExpander) {
  // Random bytes with many escapes and counts, members in a row on one
  // expander, cut in random pieces and slices.
  testing::Rng rng(17);
  RunLengthExpander expander;
  uint8_t repeat = 0;
  for (unsigned member = 0; member < 200; ++member) {
    Bytes coded(rng() % 400);
    for (uint8_t& b : coded) b = rng() % 4 == 0 ? uint8_t{0x90} : static_cast<uint8_t>(rng());
    const Bytes expected = testing::runLengthExpandPlainly(coded, repeat);
    const testing::Cuts cuts{{rng() % 9 + 1, rng() % 50 + 1, rng() % 3 + 1}, {rng() % 7 + 1, rng() % 300 + 1}};
    expander.start();
    const testing::Decoded r = testing::decodeWith(expander, coded, cuts);
    ASSERT_EQ(r.fault, "") << "member " << member;
    ASSERT_EQ(r.bytes, expected) << "member " << member;
  }
}

}  // namespace
}  // namespace brimle::decoders
