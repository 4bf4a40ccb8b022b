// The LZW decoder on spans: streams of the test encoder and hand-shaped
// streams under every cutting, the width and group rules, the report, and
// members in a row.  The `compress` cross-check is in lzw_compress_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "decoders/lzw.h"
#include "models/cuttings.h"
#include "models/generated_data.h"
#include "models/lzw_encoder.h"
#include "support/case_names.h"

namespace brimle::decoders {
namespace {

using testing::Bytes;
using testing::Codes;
using testing::LzwCodeWriter;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The decoder is 50 KB of tables: on the heap, not on the test's stack.
std::unique_ptr<LzwDecoder> newDecoder() { return std::make_unique<LzwDecoder>(); }

struct Result {
  testing::Decoded decoded;
  LzwDecoder::Report report;
};

// Decodes one member on `decoder` (already holding what earlier members
// left), with the maximum width preset (0 for method 8).
Result decodeMember(LzwDecoder& decoder, const Bytes& data, uint16_t preset, const testing::Cuts& cuts = {}) {
  decoder.start(preset);
  Result r{testing::decodeWith(decoder, data, cuts), {}};
  r.report = decoder.report();
  return r;
}

Result decodeFresh(const Bytes& data, uint16_t preset, const testing::Cuts& cuts = {}) {
  auto decoder = newDecoder();
  return decodeMember(*decoder, data, preset, cuts);
}

// A random stream of codes that the decoder accepts, with clear codes spread
// over it, and the bytes it stands for.
struct Shaped {
  Bytes stream;
  Bytes expected;
};

Shaped randomValidStream(uint16_t maxWidth, size_t codes, uint32_t seed, size_t clearEvery) {
  LzwCodeWriter writer(maxWidth);
  uint32_t rng = seed;
  for (size_t i = 0; i < codes; ++i) {
    if (clearEvery != 0 && i % clearEvery == clearEvery - 1) {
      writer.put(kClearCode);
    } else {
      testing::putRandomValidCode(writer, rng);
    }
  }
  EXPECT_TRUE(writer.ok());
  return {writer.bytes(), testing::lzwModelDecode(writer.codes(), maxWidth).bytes};
}

// Streams that reach width 12 again and again, each time ending a group with
// a clear code at another place, 0 to 7: both places of every pair of the
// width-12 reader.
Shaped clearsAtEveryPlaceOfAWidth12Group(uint16_t maxWidth, uint32_t seed) {
  LzwCodeWriter writer(maxWidth);
  uint32_t rng = seed;
  for (uint16_t place = 0; place < kGroupCodes; ++place) {
    while (writer.nextWidth() < 12) testing::putRandomValidCode(writer, rng);
    for (unsigned i = 0; i < 8 * 3; ++i) testing::putRandomValidCode(writer, rng);
    while (writer.nextGroupPosition() != place) testing::putRandomValidCode(writer, rng);
    EXPECT_EQ(writer.nextWidth(), 12);
    writer.put(kClearCode);
  }
  for (unsigned i = 0; i < 100; ++i) testing::putRandomValidCode(writer, rng);
  EXPECT_TRUE(writer.ok());
  return {writer.bytes(), testing::lzwModelDecode(writer.codes(), maxWidth).bytes};
}

// ---- Streams under every cutting --------------------------------------------------

struct StreamCase {
  std::string name;
  uint16_t preset;  // 13 for method 9, 0 for method 8 (data begin with the width byte)
  Bytes data;
  Bytes expected;
  testing::CuttingOptions options;
};

std::vector<StreamCase> streamCases() {
  std::vector<StreamCase> cases;
  auto method8 = [&](std::string name, uint16_t width, const Bytes& stream, const Bytes& expected,
                     testing::CuttingOptions options = {}) {
    cases.push_back({std::move(name), 0, testing::withWidthByte(static_cast<uint8_t>(width), stream), expected, options});
  };
  {
    const Bytes text = testing::makeText(3000, 11);
    cases.push_back({"text, method 9", 13, testing::lzwEncodeStream(text, 13), text, {}});
  }
  {
    const Bytes mixed = testing::concat(testing::makeText(1500, 12), testing::makeBinary(1500, 12));
    method8("text and binary at 12 bits with clear codes", 12, testing::lzwEncodeStream(mixed, 12, 300), mixed);
  }
  {
    // Long runs of one byte make codes equal to nextCode and long strings.
    Bytes runs;
    for (unsigned i = 0; i < 40; ++i) runs.insert(runs.end(), 50 + i * 37 % 400, static_cast<uint8_t>(i % 3));
    method8("runs at 10 bits", 10, testing::lzwEncodeStream(runs, 10), runs);
  }
  {
    const Shaped s = randomValidStream(9, 1200, 5, 0);
    method8("random codes at 9 bits, table full", 9, s.stream, s.expected);
  }
  {
    const Shaped s = randomValidStream(11, 1500, 6, 97);
    method8("random codes at 11 bits with clear codes", 11, s.stream, s.expected);
  }
  for (uint16_t maxWidth : {uint16_t{12}, uint16_t{13}}) {
    const Shaped s = clearsAtEveryPlaceOfAWidth12Group(maxWidth, 99 + maxWidth);
    method8("clear codes at every place of a width-12 group, maximum " + std::to_string(maxWidth), maxWidth,
            s.stream, s.expected, {.everySplit = true, .byteSlices = true, .splitStride = 17});
  }
  {
    // Long enough for every width up to 13 and a full table.
    const Shaped s = randomValidStream(13, 12000, 7, 0);
    cases.push_back({"random codes up to 13 bits, table full, method 9", 13, s.stream, s.expected,
                     {.everySplit = true, .byteSlices = false, .splitStride = 211}});
  }
  return cases;
}

// One test per stream, so each runs (and times out) on its own.
class LzwStreams : public ::testing::TestWithParam<size_t> {};

TEST_P(LzwStreams, GiveTheSameBytesAndReportUnderEveryCutting) {
  static const std::vector<StreamCase> cases = streamCases();
  const StreamCase& c = cases.at(GetParam());
  for (const testing::NamedCuts& cut : testing::cuttingsOf(c.data.size(), c.options)) {
    SCOPED_TRACE(c.name + ", " + cut.name);
    const Result r = decodeFresh(c.data, c.preset, cut.cuts);
    ASSERT_EQ(r.decoded.fault, "");
    ASSERT_TRUE(r.decoded.bytes == c.expected)
        << "decoded " << r.decoded.bytes.size() << " of " << c.expected.size() << " bytes";
    EXPECT_EQ(r.decoded.last, Status::end);
    EXPECT_FALSE(r.report.badCode);
    EXPECT_FALSE(r.report.badWidth);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LzwStreams, ::testing::Range(size_t{0}, streamCases().size()),
                         [](const auto& param) { return testing::caseName(streamCases().at(param.param).name); });

// ---- Hand-shaped code sequences ----------------------------------------------------

struct ShapedCase {
  const char* name;
  Codes codes;
  Bytes expected;
  bool badCode;
};

TEST(LzwDecoder, HandShapedCodeSequences) {
  const std::vector<ShapedCase> cases = {
      // 257 is defined by itself: the previous string plus its first byte.
      {"code equal to nextCode", {'a', 257, 258}, bytesOf("aaaaaa"), false},
      {"code equal to nextCode after a longer string", {'a', 'b', 258}, bytesOf("abbb"), false},
      // A first code of 257 has no previous code: bad, nothing written, and
      // 0 stands in as the previous code, so 257 becomes "\0A".
      {"first code 257", {257, 'A', 257}, Bytes{'A', 0, 'A'}, true},
      {"code above nextCode", {'x', 300, 'y', 258}, Bytes{'x', 'y', 0, 'y'}, true},
      {"clear code first", {256, 'h', 'i'}, bytesOf("hi"), false},
      {"clear code then nextCode", {'q', 256, 'z', 257}, bytesOf("qzzz"), false},
      {"clear code as the first code of a group", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 256, 'i', 257},
       bytesOf("abcdefghiii"), false},
      {"clear code as the eighth code of a group", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 256, 'h', 'i'},
       bytesOf("abcdefghi"), false},
      {"two clear codes in a row", {'a', 256, 256, 'b', 257}, bytesOf("abbb"), false},
  };
  for (const ShapedCase& c : cases) {
    for (uint16_t maxWidth : {uint16_t{9}, uint16_t{12}, uint16_t{13}}) {
      // The plain model agrees with the expectation written by hand.
      const testing::LzwModelResult model = testing::lzwModelDecode(c.codes, maxWidth);
      EXPECT_EQ(model.bytes, c.expected) << c.name;
      EXPECT_EQ(model.badCode, c.badCode) << c.name;

      LzwCodeWriter writer(maxWidth);
      writer.put(c.codes);
      ASSERT_TRUE(writer.ok());
      const Bytes data = testing::withWidthByte(static_cast<uint8_t>(maxWidth), writer.bytes());
      for (const testing::NamedCuts& cut : testing::cuttingsOf(data.size())) {
        SCOPED_TRACE(std::string(c.name) + ", maximum width " + std::to_string(maxWidth) + ", " + cut.name);
        const Result r = decodeFresh(data, 0, cut.cuts);
        ASSERT_EQ(r.decoded.fault, "");
        EXPECT_EQ(r.decoded.bytes, c.expected);
        EXPECT_EQ(r.report.badCode, c.badCode);
        EXPECT_FALSE(r.report.badWidth);
      }
    }
  }
}

// ---- Groups and widths, on bytes written by hand ----------------------------------------

TEST(LzwDecoder, ClearCodeFirstInGroupSkipsTheRestOfTheGroup) {
  // 256 at 9 bits, then the 63 bits of the seven codes not read (ones), so
  // the group takes 9 bytes; 'h' (0x068) and 'i' (0x069) follow at 9 bits
  // from byte 9, and six bits of padding.
  const Bytes stream{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x68, 0xD2, 0xFC};
  LzwCodeWriter writer(13);
  writer.put({256, 'h', 'i'});
  EXPECT_EQ(writer.bytes(), stream);  // the test encoder writes the same layout
  for (const testing::NamedCuts& cut : testing::cuttingsOf(stream.size())) {
    SCOPED_TRACE(cut.name);
    const Result r = decodeFresh(stream, kMethod9Width, cut.cuts);
    EXPECT_EQ(r.decoded.bytes, bytesOf("hi"));
    EXPECT_FALSE(r.report.badCode);
  }
}

TEST(LzwDecoder, ClearCodeEighthInGroupSkipsNothing) {
  // Seven codes and the clear code fill the 9 bytes of the group exactly;
  // 'h' follows in the next 9 bits, by hand: byte 9 = 0x68, byte 10 = bit 8
  // (0) and padding.
  LzwCodeWriter writer(13);
  writer.put({'a', 'b', 'c', 'd', 'e', 'f', 'g', 256});
  Bytes stream = writer.bytes();
  ASSERT_EQ(stream.size(), 9u);
  stream.push_back(0x68);
  stream.push_back(0xFE);
  for (const testing::NamedCuts& cut : testing::cuttingsOf(stream.size())) {
    SCOPED_TRACE(cut.name);
    const Result r = decodeFresh(stream, kMethod9Width, cut.cuts);
    EXPECT_EQ(r.decoded.bytes, bytesOf("abcdefgh"));
    EXPECT_FALSE(r.report.badCode);
  }
}

TEST(LzwDecoder, WidthGrowsBehindCodes256_768_1792_3840) {
  // After a reset the width grows behind the 256th, 768th, 1792nd and
  // 3840th code: 32 groups of 9 bytes, 64 of 10, 128 of 11, 256 of 12.
  struct Step {
    size_t codes;
    size_t bytes;
    uint16_t width;  // width of the next code at maximum width 13
  };
  const Step steps[] = {{256, 32 * 9, 10},
                        {768, 32 * 9 + 64 * 10, 11},
                        {1792, 32 * 9 + 64 * 10 + 128 * 11, 12},
                        {3840, 32 * 9 + 64 * 10 + 128 * 11 + 256 * 12, 13}};
  LzwCodeWriter writer(13);
  uint32_t rng = 5;
  for (const Step& step : steps) {
    while (writer.codes().size() < step.codes) testing::putRandomValidCode(writer, rng);
    EXPECT_EQ(writer.bytes().size(), step.bytes);
    EXPECT_EQ(writer.nextWidth(), step.width);
  }
  ASSERT_EQ(writer.nextCode(), 4096);

  // The 3841st code, 4096 (= nextCode), needs its 13th bit: read at 12 bits
  // it would be code 0.  13 bits by hand: 0x00, then bit 12 in bit 4 of the
  // second byte, padding above it.
  Bytes stream = writer.bytes();
  stream.push_back(0x00);
  stream.push_back(0xF0);
  Codes codes = writer.codes();
  codes.push_back(4096);
  const Bytes expected = testing::lzwModelDecode(codes, 13).bytes;
  // Cut right behind code 3840, and at a few places around it.
  for (size_t at : {size_t{5408}, size_t{5407}, size_t{5409}, size_t{5410}}) {
    SCOPED_TRACE("split at " + std::to_string(at));
    const Result r = decodeFresh(stream, kMethod9Width, {{at, 0}, {}});
    EXPECT_EQ(r.decoded.bytes, expected);
    EXPECT_FALSE(r.report.badCode);
  }
}

TEST(LzwDecoder, WidthByteNineKeepsNineBitsOnAFullTable) {
  // 3000 codes of 9 bits, nothing skipped: the table fills at 511 and the
  // width never grows.
  const Shaped s = randomValidStream(9, 3000, 9, 0);
  EXPECT_EQ(s.stream.size(), (3000 * 9 + 7) / 8);
  // Code 511 is the last that can be defined; once the table is full, a code
  // equal to nextCode (512) cannot even be written.
  LzwCodeWriter writer(9);
  uint32_t rng = 3;
  while (writer.nextCode() < 512) testing::putRandomValidCode(writer, rng);
  writer.put(511);
  writer.put('e');
  EXPECT_EQ(writer.nextCode(), 512);
  EXPECT_EQ(writer.nextWidth(), 9);
  struct Case {
    const char* name;
    Bytes data;
    Bytes expected;
  };
  const Case cases[] = {
      {"3000 random codes", testing::withWidthByte(9, s.stream), s.expected},
      {"a full table, then codes 511 and 'e'", testing::withWidthByte(9, writer.bytes()),
       testing::lzwModelDecode(writer.codes(), 9).bytes},
  };
  for (const Case& c : cases) {
    for (const testing::NamedCuts& cut : testing::cuttingsOf(c.data.size(), {.everySplit = false})) {
      SCOPED_TRACE(std::string(c.name) + ", " + cut.name);
      const Result r = decodeFresh(c.data, 0, cut.cuts);
      EXPECT_EQ(r.decoded.bytes, c.expected);
      EXPECT_FALSE(r.report.badCode);
    }
  }
}

TEST(LzwDecoder, Method9TakesNoWidthByte) {
  const Bytes text = testing::makeText(30000, 3);
  const Bytes stream = testing::lzwEncodeStream(text, 13);
  EXPECT_EQ(decodeFresh(stream, kMethod9Width).decoded.bytes, text);
  EXPECT_EQ(decodeFresh(testing::withWidthByte(13, stream), 0).decoded.bytes, text);
  // A preset of 12 reads the same stream at 12 bits at most: a different
  // result, so the preset is what decides.
  EXPECT_NE(decodeFresh(stream, 12).decoded.bytes, text);
}

// ---- Output slices ---------------------------------------------------------------

TEST(LzwDecoder, LongestStringGoesOutInPartsOfAnySlice) {
  // One byte value over and over: every code is nextCode, each string one
  // byte longer, up to the 7936 bytes of a full table's longest string.
  LzwCodeWriter writer(13);
  writer.put('r');
  while (writer.nextCode() < 8192) writer.put(writer.nextCode());
  writer.put(8191);
  ASSERT_TRUE(writer.ok());
  const Bytes expected = testing::lzwModelDecode(writer.codes(), 13).bytes;
  ASSERT_EQ(expected.size(), 7936u * 7937u / 2 + 7936u);
  const Bytes stream = writer.bytes();
  for (size_t slice : {size_t{97}, size_t{4096}, size_t{7935}, size_t{7936}, size_t{19998}, size_t{20000}}) {
    SCOPED_TRACE("output slices of " + std::to_string(slice));
    const Result r = decodeFresh(stream, kMethod9Width, {{}, {slice}});
    ASSERT_EQ(r.decoded.fault, "");
    EXPECT_TRUE(r.decoded.bytes == expected) << "decoded " << r.decoded.bytes.size() << " of " << expected.size();
    EXPECT_FALSE(r.report.badCode);
  }
  // Byte by byte, as far as the strings of up to 300 bytes.
  LzwCodeWriter shorter(13);
  shorter.put('r');
  while (shorter.nextCode() < 257 + 299) shorter.put(shorter.nextCode());
  const Bytes shortExpected = testing::lzwModelDecode(shorter.codes(), 13).bytes;
  const Result r = decodeFresh(shorter.bytes(), kMethod9Width, {{1}, {1}});
  EXPECT_EQ(r.decoded.bytes, shortExpected);
}

TEST(LzwDecoder, ShortStringsMeetTheEndOfEverySlice) {
  // Strings of 1 to 4 bytes (the short-string path) and of 5, with the end
  // of the output slice at every offset within and around them, also when a
  // slice ends in the middle of a group read at once.
  Bytes plain;
  for (unsigned i = 0; i < 6000; ++i) plain.push_back(static_cast<uint8_t>("abcd"[i % 4] + (i / 997) % 2));
  const Bytes stream = testing::lzwEncodeStream(plain, 13);
  for (size_t slice = 1; slice <= 12; ++slice) {
    for (const testing::Cuts& cuts : {testing::Cuts{{}, {slice}}, testing::Cuts{{}, {slice + 4000, slice}}}) {
      SCOPED_TRACE("output slices of " + std::to_string(slice));
      const Result r = decodeFresh(stream, kMethod9Width, cuts);
      ASSERT_EQ(r.decoded.fault, "");
      ASSERT_EQ(r.decoded.bytes, plain);
    }
  }
  // A 4-byte string at fill 19995 of a 20000-byte slice, and its
  // neighbours: slices of 19991 to 19999 bytes after one of 4 bytes.
  Bytes fours;
  const Bytes word = bytesOf("wxyz");
  while (fours.size() < 60000) fours.insert(fours.end(), word.begin(), word.end());
  const Bytes fourStream = testing::lzwEncodeStream(fours, 13);
  for (size_t slice = 19991; slice <= 20000; ++slice) {
    SCOPED_TRACE("output slices of " + std::to_string(slice));
    const Result r = decodeFresh(fourStream, kMethod9Width, {{}, {slice}});
    ASSERT_EQ(r.decoded.bytes, fours);
  }
}

// ---- Width byte and report -------------------------------------------------------------

TEST(LzwDecoder, RejectedWidthTakesTheDataAndWritesNothing) {
  const Bytes codes = testing::lzwEncodeStream(testing::makeText(3000, 1), 13);
  for (uint8_t width : {uint8_t{0}, uint8_t{8}, uint8_t{14}, uint8_t{255}}) {
    const Bytes data = testing::withWidthByte(width, codes);
    for (const testing::NamedCuts& cut : testing::cuttingsOf(data.size(), {.everySplit = false})) {
      SCOPED_TRACE("width byte " + std::to_string(width) + ", " + cut.name);
      const Result r = decodeFresh(data, 0, cut.cuts);
      EXPECT_EQ(r.decoded.fault, "");  // every byte taken
      EXPECT_TRUE(r.decoded.bytes.empty());
      EXPECT_TRUE(r.report.badWidth);
      EXPECT_FALSE(r.report.badCode);
    }
  }
  // The width byte alone.
  const Result alone = decodeFresh(Bytes{14}, 0);
  EXPECT_TRUE(alone.decoded.bytes.empty());
  EXPECT_TRUE(alone.report.badWidth);
}

TEST(LzwDecoder, WidthByteAloneOrNoDataWritesAndReportsNothing) {
  struct Case {
    const char* name;
    Bytes data;
    uint16_t preset;
  };
  for (const Case& c : {Case{"only the width byte", {12}, 0}, Case{"no data, method 8", {}, 0},
                        Case{"no data, method 9", {}, kMethod9Width}}) {
    SCOPED_TRACE(c.name);
    const Result r = decodeFresh(c.data, c.preset, {{1}, {}});
    EXPECT_EQ(r.decoded.fault, "");
    EXPECT_TRUE(r.decoded.bytes.empty());
    EXPECT_EQ(r.decoded.last, Status::end);
    EXPECT_FALSE(r.report.badCode);
    EXPECT_FALSE(r.report.badWidth);
  }
}

TEST(LzwDecoder, StepsTakeEveryInputByteBeforeAskingForMore) {
  // A code's bits cut between calls: the first call takes both bytes of an
  // unfinished 9-bit code and writes nothing.
  LzwCodeWriter writer(13);
  writer.put({'a', 'b', 'c'});
  const Bytes stream = writer.bytes();  // 27 bits in 4 bytes
  auto decoder = newDecoder();
  decoder->start(kMethod9Width);
  Bytes out(16);
  Step s = decoder->run(std::span<const uint8_t>(stream.data(), 1), true, out);
  EXPECT_EQ(s.status, Status::needInput);
  EXPECT_EQ(s.consumed, 1u);
  EXPECT_EQ(s.produced, 0u);
  s = decoder->run(std::span<const uint8_t>(stream.data() + 1, 3), false, out);
  EXPECT_EQ(s.status, Status::end);
  EXPECT_EQ(s.consumed, 3u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(s.produced)), bytesOf("abc"));

  // A full slice: outputFull with the input behind the code not taken.
  decoder->start(kMethod9Width);
  Bytes one(1);
  s = decoder->run(stream, true, one);
  EXPECT_EQ(s.status, Status::outputFull);
  EXPECT_EQ(s.produced, 1u);
  EXPECT_LT(s.consumed, stream.size());
}

// ---- Members in a row -----------------------------------------------------------------

TEST(LzwDecoder, MembersInARowStartAfresh) {
  auto decoder = newDecoder();
  const Bytes text = testing::makeText(2000, 4);
  const Bytes good = testing::lzwEncodeStream(text, 13);

  // The first member ends right behind a clear code, whose group skip never
  // came; the next member starts with a fresh group.
  LzwCodeWriter clearLast(13);
  clearLast.put({'a', 'b', 256});
  Bytes cut = clearLast.bytes();
  cut.resize(4);  // the codes' 27 bits, cut behind the clear code
  EXPECT_EQ(decodeMember(*decoder, cut, kMethod9Width).decoded.bytes, bytesOf("ab"));
  Result r = decodeMember(*decoder, good, kMethod9Width);
  EXPECT_EQ(r.decoded.bytes, text);
  EXPECT_FALSE(r.report.badCode);

  // A bad code is reported for its own member only.
  LzwCodeWriter bad(13);
  bad.put({'a', 500});
  EXPECT_TRUE(decodeMember(*decoder, bad.bytes(), kMethod9Width).report.badCode);
  r = decodeMember(*decoder, good, kMethod9Width);
  EXPECT_EQ(r.decoded.bytes, text);
  EXPECT_FALSE(r.report.badCode);

  // A rejected width too.
  EXPECT_TRUE(decodeMember(*decoder, Bytes{8, 1, 2}, 0).report.badWidth);
  r = decodeMember(*decoder, testing::withWidthByte(13, good), 0);
  EXPECT_EQ(r.decoded.bytes, text);
  EXPECT_FALSE(r.report.badWidth);

  // A member left with a string half handed out: the next member does not
  // get the rest of it.
  decoder->start(kMethod9Width);
  Bytes two(2);
  LzwCodeWriter longString(13);
  longString.put({'x', 257, 258});
  ASSERT_EQ(decoder->run(longString.bytes(), true, two).status, Status::outputFull);
  r = decodeMember(*decoder, good, kMethod9Width);
  EXPECT_EQ(r.decoded.bytes, text);
}

TEST(LzwDecoder, FirstByteOfTheMemberBeforeDefinesABadFirstEntry) {
  // {257, 258, 257}: 257 with no previous code is bad and leaves 0 as the
  // previous code; 258 is above nextCode, bad, and defines 257 as "\0" plus
  // firstByte, which no string of this member has set yet: the first byte of
  // the last string of the member before.  Then 257 writes "\0" firstByte.
  LzwCodeWriter first(13);
  first.put({'Z', 'Q'});
  LzwCodeWriter second(13);
  second.put({257, 258, 257});
  auto decoder = newDecoder();
  EXPECT_EQ(decodeMember(*decoder, first.bytes(), kMethod9Width).decoded.bytes, bytesOf("ZQ"));
  const Result r = decodeMember(*decoder, second.bytes(), kMethod9Width);
  EXPECT_EQ(r.decoded.bytes, (Bytes{0x00, 'Q'}));
  EXPECT_EQ(r.decoded.bytes, testing::lzwModelDecode(second.codes(), 13, 'Q').bytes);
  EXPECT_TRUE(r.report.badCode);
}

}  // namespace
}  // namespace brimle::decoders
