// The LZW decoder writes each string in 4-byte pieces, last piece first, and
// the last piece may reach 3 bytes past the string.  These cases put the
// piece boundaries (strings of 4, 5, 8, 9 ... bytes) and the end of the
// output slice at every offset against each other, so a string that fits
// the slice but not its last piece's overrun is met at every length.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "decoders/lzw.h"
#include "models/decoder_harness.h"
#include "models/generated_data.h"
#include "models/lzw_encoder.h"

namespace brimle::decoders {
namespace {

using testing::Bytes;
using testing::LzwCodeWriter;

// Strings of every length from 1 to `longest` bytes: one byte value, each
// code the one being defined (so each string is one byte longer), then
// every defined code once more in reverse order, which gives the lengths
// again in another order and with other neighbours.
Bytes chainStream(unsigned longest, Bytes& expected) {
  LzwCodeWriter writer(kMethod9Width);
  writer.put('q');
  while (writer.nextCode() < kFirstFreeCode + longest - 1) writer.put(writer.nextCode());
  for (uint16_t code = static_cast<uint16_t>(writer.nextCode() - 1); code >= kFirstFreeCode; --code) writer.put(code);
  writer.put('z');
  expected = testing::lzwModelDecode(writer.codes(), kMethod9Width).bytes;
  return writer.bytes();
}

TEST(LzwPieces, StringsOfEveryLengthMeetTheEndOfEverySlice) {
  Bytes expected;
  const Bytes stream = chainStream(40, expected);
  // 1 + 2 + ... + 40 bytes on the way up, 40 + ... + 2 + 1 on the way down.
  ASSERT_EQ(expected.size(), 2u * (40u * 41u / 2));
  for (size_t slice = 1; slice <= 48; ++slice) {
    for (const testing::Cuts& cuts : {testing::Cuts{{}, {slice}}, testing::Cuts{{}, {slice + 3, slice}},
                                      testing::Cuts{{7}, {slice + 1, slice}}}) {
      SCOPED_TRACE("output slices of " + std::to_string(slice) + " after " + std::to_string(cuts.output[0]));
      auto decoder = std::make_unique<LzwDecoder>();
      decoder->start(kMethod9Width);
      const testing::Decoded d = testing::decodeWith(*decoder, stream, cuts);
      ASSERT_EQ(d.fault, "");
      ASSERT_EQ(d.bytes, expected);
      EXPECT_FALSE(decoder->report().badCode);
    }
  }
}

TEST(LzwPieces, MixedStringsAcrossPieceBoundaries) {
  // Text whose strings grow over many lengths with different bytes in every
  // piece: a piece appended to the wrong one, or a byte shifted into the
  // wrong place of its piece, shows in the output.
  Bytes plain;
  const std::string words[] = {"a", "be", "cat", "dove", "eagle", "falcon", "gazelle", "hedgehog", "ibexibex"};
  uint32_t rng = 7;
  while (plain.size() < 30000) {
    rng = rng * 1103515245u + 12345u;
    const std::string& w = words[(rng >> 16) % 9];
    plain.insert(plain.end(), w.begin(), w.end());
    plain.push_back(static_cast<uint8_t>(' ' + (rng >> 28)));
  }
  const Bytes stream = testing::lzwEncodeStream(plain, kMethod9Width);
  for (size_t slice : {size_t{1}, size_t{5}, size_t{9}, size_t{4099}, size_t{20000}}) {
    SCOPED_TRACE("output slices of " + std::to_string(slice));
    auto decoder = std::make_unique<LzwDecoder>();
    decoder->start(kMethod9Width);
    const testing::Decoded d = testing::decodeWith(*decoder, stream, {{}, {slice}});
    ASSERT_EQ(d.fault, "");
    ASSERT_EQ(d.bytes, plain);
  }
}

}  // namespace
}  // namespace brimle::decoders
