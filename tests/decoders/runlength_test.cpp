// Run-length expansion: the coding, a run split over input pieces and output
// slices, the repeat byte across members, round trips of the encoder, and the
// edges of the expander's 16-byte blocks and long-stretch copies: an escape
// at each position, at the end of a piece, a stretch or a run that ends at
// the end of a slice, with nothing read past a piece or written past a slice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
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

// Expands `coded` as one member with a fresh expander, each input piece and
// output slice in an allocation of its own size (so that a read past a piece
// or a write past a slice is a fault under AddressSanitizer), each slice
// followed by guard bytes that must come back unchanged.  `pieces` and
// `slices` are sizes of which the last repeats; empty means all at once.
// The result must equal the plain expander's.
constexpr uint8_t kGuard = 0xEE;  // the guard byte: no fixture below writes it
constexpr size_t kGuardBytes = 64;

::testing::AssertionResult expandsPlainly(const Bytes& coded, const std::vector<size_t>& pieces,
                                          const std::vector<size_t>& slices) {
  auto sizeAt = [](const std::vector<size_t>& sizes, size_t i, size_t whole) {
    return sizes.empty() ? whole : sizes[std::min(i, sizes.size() - 1)];
  };
  RunLengthExpander expander;
  expander.start();
  Bytes got;
  size_t at = 0, pieceIndex = 0, sliceIndex = 0;
  do {
    const size_t n = std::min(sizeAt(pieces, pieceIndex++, coded.size()), coded.size() - at);
    const bool more = at + n < coded.size();
    const std::unique_ptr<uint8_t[]> piece(new uint8_t[n]);
    std::copy_n(coded.begin() + static_cast<std::ptrdiff_t>(at), n, piece.get());
    std::span<const uint8_t> in(piece.get(), n);
    for (;;) {
      const size_t room = sizeAt(slices, sliceIndex++, coded.size() * 255 + 1);
      const std::unique_ptr<uint8_t[]> slice(new uint8_t[room + kGuardBytes]);
      std::fill_n(slice.get(), room + kGuardBytes, kGuard);
      const Step step = expander.run(in, more, std::span<uint8_t>(slice.get(), room));
      if (step.consumed > in.size() || step.produced > room) {
        return ::testing::AssertionFailure() << "a step reports more than its spans hold";
      }
      if (std::any_of(slice.get() + room, slice.get() + room + kGuardBytes, [](uint8_t b) { return b != kGuard; })) {
        return ::testing::AssertionFailure() << "written past a slice of " << room << " bytes at output " << got.size();
      }
      got.insert(got.end(), slice.get(), slice.get() + step.produced);
      in = in.subspan(step.consumed);
      if (step.status == Status::outputFull) continue;
      if (step.status != (more ? Status::needInput : Status::end) || !in.empty()) {
        return ::testing::AssertionFailure() << "wrong status or input left at coded byte " << at + n;
      }
      break;
    }
    at += n;
  } while (at < coded.size());
  uint8_t repeat = 0;
  const Bytes expected = testing::runLengthExpandPlainly(coded, repeat);
  if (got != expected) {
    const auto first = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first;
    return ::testing::AssertionFailure() << "expanded " << got.size() << " bytes of " << expected.size()
                                         << ", first difference at " << (first - got.begin());
  }
  return ::testing::AssertionSuccess();
}

// Literals with no escape and no guard byte, each unlike the one before it
// (so a wrong repeat byte shows).
Bytes literals(size_t n, size_t from = 0) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>('a' + (from + i) % 26);
  return out;
}

TEST(RunLengthExpander, AnEscapeAtEveryPositionOfABlockAndOfALongStretch) {
  // A stretch of `pos` literals, an escape with each kind of count, and
  // literals after it: pos runs over every position of the first two
  // 16-byte blocks, the 64 bytes after a block with no escape, and beyond,
  // where a long stretch is searched and copied whole.
  const uint8_t counts[] = {0, 1, 2, 3, 17, 255};
  for (size_t pos = 0; pos <= 100; ++pos) {
    for (const uint8_t count : counts) {
      const Bytes coded = join({literals(pos), {kRunEscape, count}, literals(40, pos + 7)});
      struct Cutting {
        const char* name;
        std::vector<size_t> pieces, slices;
      };
      const Cutting cuttings[] = {
          {"whole", {}, {}},
          {"the piece ends with the escape", {pos + 1, coded.size()}, {}},
          {"the piece ends with the count", {pos + 2, coded.size()}, {}},
          {"the piece ends before the escape", {std::max<size_t>(pos, 1), coded.size()}, {}},
          {"the slice ends with the stretch", {}, {std::max<size_t>(pos, 1), coded.size() * 255}},
          {"the slice ends one byte after the stretch", {}, {pos + 1, coded.size() * 255}},
          {"the slice ends one byte before the stretch", {}, {std::max<size_t>(pos, 2) - 1, coded.size() * 255}},
          {"output slices of 1", {}, {1}},
          {"output slices of 15", {}, {15}},
          {"output slices of 16", {}, {16}},
          {"output slices of 17", {}, {17}},
          {"pieces of 16", {16}, {}},
          {"pieces of 17", {17}, {}},
      };
      for (const Cutting& c : cuttings) {
        EXPECT_TRUE(expandsPlainly(coded, c.pieces, c.slices))
            << "escape at " << pos << ", count " << unsigned{count} << ", " << c.name;
      }
    }
    // The escape is the last coded byte: it writes nothing.
    EXPECT_TRUE(expandsPlainly(join({literals(pos), {kRunEscape}}), {}, {})) << "a last escape at " << pos;
    EXPECT_TRUE(expandsPlainly(join({literals(pos), {kRunEscape}}), {pos, 1}, {})) << "a last escape alone at " << pos;
  }
}

TEST(RunLengthExpander, ARunStaysInsideItsSlice) {
  // Runs of every length, each in a slice that ends at the run's end or up
  // to 17 bytes after it: the run's wide stores must not pass the slice.
  for (unsigned count = 2; count <= 255; ++count) {
    const Bytes coded = join({literals(20), {kRunEscape, static_cast<uint8_t>(count)}, literals(20, 3)});
    for (size_t beyond = 0; beyond <= 17; ++beyond) {
      EXPECT_TRUE(expandsPlainly(coded, {}, {20 + count - 1 + beyond, coded.size() * 255}))
          << "a run of " << count << ", the slice ending " << beyond << " bytes after it";
      // The same, in a slice that begins with the run.
      EXPECT_TRUE(expandsPlainly(coded, {}, {20, count - 1 + beyond, coded.size() * 255}))
          << "a run of " << count << " that begins a slice ending " << beyond << " bytes after it";
    }
  }
}

TEST(RunLengthExpander, MixedStretchesAndRunsUnderRandomCuttings) {
  // Stretches from 0 to 200 literals, escaped 0x90s and runs of every kind,
  // in pieces and slices of random sizes, with those near the block sizes
  // (16 and 64 bytes) favoured.
  testing::Rng rng(29);
  const size_t nearBlocks[] = {1, 15, 16, 17, 63, 64, 65, 80, 81};
  auto size = [&] {
    return rng() % 2 == 0 ? nearBlocks[rng() % std::size(nearBlocks)] : static_cast<size_t>(rng() % 300 + 1);
  };
  for (unsigned round = 0; round < 300; ++round) {
    Bytes coded;
    while (coded.size() < 600) {
      const Bytes stretch = literals(rng() % 4 == 0 ? rng() % 200 : rng() % 12, rng());
      coded.insert(coded.end(), stretch.begin(), stretch.end());
      coded.push_back(kRunEscape);
      coded.push_back(static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng()));
    }
    coded.resize(coded.size() - rng() % 2);  // sometimes an escape with no count at the end
    const std::vector<size_t> pieces{size(), size(), size(), size()};
    const std::vector<size_t> slices{size(), size(), size(), size(), size()};
    ASSERT_TRUE(expandsPlainly(coded, pieces, slices)) << "round " << round;
  }
}

}  // namespace
}  // namespace brimle::decoders
