// The LZW decoder fed through the pipeline buffers, on streams of the test
// encoder and on hand-shaped streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "lzw/lzw.h"
#include "lzw_test_util.h"
#include "pipeline/pipeline.h"

namespace {

using namespace lzwtest;
namespace lzw = brimle::lzw;
namespace driver = brimle::driver;

constexpr size_t kWorkLimit = 19998;  // most bytes the WorkBuffer may hold

class LzwDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { resetAll(); }
  void TearDown() override { resetAll(); }

  static DecodeResult decode(const Bytes& data, FeedOptions options = {}) {
    return feedEntry(data, options);
  }
};

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A random stream of codes that the decoder accepts, with clear codes spread
// over it, and the bytes it stands for.
struct Shaped {
  Bytes stream;
  Bytes expected;
};

Shaped randomValidStream(uint16_t maxWidth, size_t codes, uint32_t seed, size_t clearEvery) {
  CodeWriter writer(maxWidth);
  uint32_t rng = seed;
  for (size_t i = 0; i < codes; ++i) {
    if (clearEvery != 0 && i % clearEvery == clearEvery - 1) {
      writer.put(lzw::kClearCode);
    } else {
      putRandomValidCode(writer, rng);
    }
  }
  return {writer.bytes(), modelDecode(writer.codes(), maxWidth).bytes};
}

// ---- Cutting into spans -----------------------------------------------------------

struct SpanCase {
  const char* name;
  uint16_t maxWidth;
  bool method9;
  Bytes stream;    // codes only
  Bytes expected;  // what the codes stand for
};

std::vector<SpanCase> spanCases() {
  std::vector<SpanCase> cases;
  {
    const Bytes text = makeText(70000, 11);
    cases.push_back({"text at 13 bits, method 9", 13, true, encodeStream(text, 13), text});
  }
  {
    const Bytes mixed = concat(makeText(48000, 12), makeBinary(3000, 12));
    cases.push_back({"text and binary at 12 bits with clear codes", 12, false, encodeStream(mixed, 12, 2500), mixed});
  }
  {
    // Long runs of one byte make codes equal to nextCode.
    Bytes runs;
    for (unsigned i = 0; i < 200; ++i) runs.insert(runs.end(), 100 + i * 7 % 900, static_cast<uint8_t>(i % 3));
    cases.push_back({"runs at 10 bits", 10, false, encodeStream(runs, 10), runs});
  }
  {
    const Shaped shaped = randomValidStream(9, 17000, 5, 0);
    cases.push_back({"random codes at 9 bits", 9, false, shaped.stream, shaped.expected});
  }
  {
    const Shaped shaped = randomValidStream(11, 9000, 6, 1337);
    cases.push_back({"random codes at 11 bits with clear codes", 11, false, shaped.stream, shaped.expected});
  }
  return cases;
}

TEST_F(LzwDecoderTest, AnyCuttingIntoSpansGivesTheSameBytesAndHandOvers) {
  for (const SpanCase& c : spanCases()) {
    SCOPED_TRACE(c.name);
    const Bytes data = c.method9 ? c.stream : withWidthByte(static_cast<uint8_t>(c.maxWidth), c.stream);
    // The whole entry must fit one span, and it must make hand-overs.
    ASSERT_LE(data.size(), 19990u);
    ASSERT_GT(c.expected.size(), kWorkLimit);

    FeedOptions options;
    options.presetMaxWidth = c.method9 ? 13 : 0;
    options.spanSize = data.size();
    resetAll();
    const DecodeResult whole = decode(data, options);
    EXPECT_EQ(whole.bytes, c.expected);
    EXPECT_EQ(whole.printed, "");
    EXPECT_EQ(whole.finishExpandCalls, 1u);
    EXPECT_EQ(whole.state.badCode, 0);
    for (size_t n : whole.handOvers) EXPECT_LE(n, kWorkLimit);

    for (size_t span : {size_t{1}, size_t{2}, size_t{3}, size_t{13}, size_t{16}, size_t{17}, size_t{4099}}) {
      for (bool general : {false, true}) {
        SCOPED_TRACE("span " + std::to_string(span) + (general ? ", general reader" : ""));
        resetAll();
        options.spanSize = span;
        options.generalReader = general;
        const DecodeResult cut = decode(data, options);
        EXPECT_EQ(cut.bytes, whole.bytes);
        EXPECT_EQ(cut.handOvers, whole.handOvers);
        EXPECT_EQ(cut.printed, "");
      }
    }
  }
}

// ---- The width-12 pair reader -------------------------------------------------------

// Streams that reach width 12 again and again, each time ending a group with a
// clear code at another place: 0 to 7, so both places of every pair.
Shaped clearsAtEveryPlaceOfAWidth12Group(uint16_t maxWidth, uint32_t seed) {
  CodeWriter writer(maxWidth);
  uint32_t rng = seed;
  for (uint16_t place = 0; place < lzw::kGroupCodes; ++place) {
    while (writer.nextWidth() < 12) putRandomValidCode(writer, rng);
    // A few whole groups at width 12, then the clear code at `place`.
    for (unsigned i = 0; i < 8 * 5; ++i) putRandomValidCode(writer, rng);
    while (writer.nextGroupPosition() != place) putRandomValidCode(writer, rng);
    EXPECT_EQ(writer.nextWidth(), 12);
    writer.put(lzw::kClearCode);
  }
  for (unsigned i = 0; i < 100; ++i) putRandomValidCode(writer, rng);
  return {writer.bytes(), modelDecode(writer.codes(), maxWidth).bytes};
}

TEST_F(LzwDecoderTest, PairReaderOfWidth12MatchesTheGeneralReader) {
  for (uint16_t maxWidth : {uint16_t{12}, uint16_t{13}}) {
    SCOPED_TRACE("maximum width " + std::to_string(maxWidth));
    const Shaped shaped = clearsAtEveryPlaceOfAWidth12Group(maxWidth, 99 + maxWidth);
    const Bytes data = withWidthByte(static_cast<uint8_t>(maxWidth), shaped.stream);
    // Spans of 1 to 7 bytes end inside pairs at every offset; 40 and 4000
    // let whole groups through the pair reader.
    for (size_t span : {size_t{1}, size_t{2}, size_t{4}, size_t{5}, size_t{7}, size_t{40}, size_t{4000}, size_t{20000}}) {
      DecodeResult results[2];
      for (bool general : {false, true}) {
        SCOPED_TRACE("span " + std::to_string(span) + (general ? ", general reader" : ", pair reader"));
        resetAll();
        FeedOptions options;
        options.spanSize = span;
        options.generalReader = general;
        results[general] = decode(data, options);
        EXPECT_EQ(results[general].bytes, shaped.expected);
        EXPECT_EQ(results[general].state.badCode, 0);
      }
      EXPECT_EQ(results[0].handOvers, results[1].handOvers);
    }
  }
}

// ---- Hand-shaped streams ----------------------------------------------------------

struct ShapedCase {
  const char* name;
  Codes codes;
  Bytes expected;
  bool badCode;
};

TEST_F(LzwDecoderTest, HandShapedCodeSequences) {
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
      {"clear code as the first code of a group",
       {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 256, 'i', 257}, bytesOf("abcdefghiii"), false},
      {"clear code as the eighth code of a group",
       {'a', 'b', 'c', 'd', 'e', 'f', 'g', 256, 'h', 'i'}, bytesOf("abcdefghi"), false},
  };
  for (const ShapedCase& c : cases) {
    for (uint16_t maxWidth : {uint16_t{9}, uint16_t{13}}) {
      SCOPED_TRACE(std::string(c.name) + ", maximum width " + std::to_string(maxWidth));
      // The plain model agrees with the expectation written by hand.
      const ModelResult model = modelDecode(c.codes, maxWidth);
      EXPECT_EQ(model.bytes, c.expected);
      EXPECT_EQ(model.badCode, c.badCode);

      CodeWriter writer(maxWidth);
      writer.put(c.codes);
      const Bytes data = withWidthByte(static_cast<uint8_t>(maxWidth), writer.bytes());
      for (size_t span : {size_t{1}, size_t{20000}}) {
        resetAll();
        FeedOptions options;
        options.spanSize = span;
        const DecodeResult r = decode(data, options);
        EXPECT_EQ(r.bytes, c.expected);
        EXPECT_EQ(r.state.badCode, c.badCode ? 1 : 0);
        // A bad code alone prints the first text and changes no flag.
        EXPECT_EQ(r.printed, c.badCode ? std::string(lzw::kBadCodeText) : "");
        EXPECT_EQ(driver::exitCode, 0);
        EXPECT_EQ(driver::adviseFullProgram, 0);
      }
    }
  }
}

TEST_F(LzwDecoderTest, ClearCodeFirstInGroupSkipsTheRestOfTheGroup) {
  // 256 at 9 bits, then the 63 bits of the seven codes not read (ones), so
  // the group takes 9 bytes; 'h' (0x068) and 'i' (0x069) follow at 9 bits
  // from byte 9, and six bits of padding.
  const Bytes stream{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x68, 0xD2, 0xFC};
  CodeWriter writer(13);
  writer.put({256, 'h', 'i'});
  EXPECT_EQ(writer.bytes(), stream);  // the test encoder writes the same layout
  const DecodeResult r = decode(stream, {.presetMaxWidth = 13});
  EXPECT_EQ(r.bytes, bytesOf("hi"));
  EXPECT_EQ(r.state.badCode, 0);
}

TEST_F(LzwDecoderTest, ClearCodeEighthInGroupSkipsNothing) {
  // Seven codes and the clear code fill the 9 bytes of the group exactly.
  CodeWriter writer(13);
  writer.put({'a', 'b', 'c', 'd', 'e', 'f', 'g', 256});
  EXPECT_EQ(writer.bytes().size(), 9u);
  // 'h' in the next 9 bits, by hand: byte 9 = 0x68, byte 10 = bit 8 (0) and
  // padding.
  Bytes stream = writer.bytes();
  stream.push_back(0x68);
  stream.push_back(0xFE);
  const DecodeResult r = decode(stream, {.presetMaxWidth = 13});
  EXPECT_EQ(r.bytes, bytesOf("abcdefgh"));
  EXPECT_EQ(r.state.codeWidth, 9);
}

TEST_F(LzwDecoderTest, WidthGrowsAtTheEndOfEachGroupUpToTheMaximum) {
  // After a reset the width grows behind the 256th, 768th, 1792nd and 3840th
  // code: 32 groups of 9 bytes, 64 of 10, 128 of 11, 256 of 12.
  struct Step {
    size_t codes;
    size_t bytes;
    uint16_t width;  // width of the next code at maximum width 13
  };
  const Step steps[] = {{256, 32 * 9, 10}, {768, 32 * 9 + 64 * 10, 11}, {1792, 32 * 9 + 64 * 10 + 128 * 11, 12},
                        {3840, 32 * 9 + 64 * 10 + 128 * 11 + 256 * 12, 13}};
  for (uint16_t maxWidth = 9; maxWidth <= 13; ++maxWidth) {
    SCOPED_TRACE("maximum width " + std::to_string(maxWidth));
    const Shaped shaped = randomValidStream(maxWidth, 12000, 77 + maxWidth, 0);
    resetAll();
    const DecodeResult r = decode(withWidthByte(static_cast<uint8_t>(maxWidth), shaped.stream), {});
    EXPECT_EQ(r.bytes, shaped.expected);
    EXPECT_EQ(r.state.badCode, 0);
    EXPECT_EQ(r.state.codeWidth, maxWidth);
    EXPECT_EQ(r.state.nextCode, 1u << maxWidth);  // the table is full and stays so

    // The stream lengths at which the width grows.
    CodeWriter writer(maxWidth);
    uint32_t rng = 5;
    size_t done = 0;
    for (const Step& step : steps) {
      while (done < step.codes) {
        putRandomValidCode(writer, rng);
        ++done;
      }
      // Only while every width so far was within the maximum.
      if (step.width - 1 <= maxWidth) {
        EXPECT_EQ(writer.bytes().size(), step.bytes);
      }
      EXPECT_EQ(writer.nextWidth(), std::min(step.width, maxWidth));
    }
  }
}

TEST_F(LzwDecoderTest, Code3841IsTheFirstOfThirteenBits) {
  CodeWriter writer(13);
  uint32_t rng = 41;
  while (writer.codes().size() < 3840) putRandomValidCode(writer, rng);
  Bytes stream = writer.bytes();
  ASSERT_EQ(stream.size(), 5408u);
  ASSERT_EQ(writer.nextCode(), 4096);

  // The 3841st code, 4096 (= nextCode), needs its 13th bit: read at 12 bits
  // it would be code 0.  13 bits by hand: 0x00, then bit 12 in bit 4 of the
  // second byte, padding above it.
  stream.push_back(0x00);
  stream.push_back(0xF0);
  Codes codes = writer.codes();
  codes.push_back(4096);
  const Bytes expected = modelDecode(codes, 13).bytes;

  FeedOptions options;
  options.presetMaxWidth = 13;
  options.spanSize = 5408;  // the first span ends right behind code 3840
  const DecodeResult r = decode(stream, options);
  EXPECT_EQ(r.bytes, expected);
  EXPECT_EQ(r.state.badCode, 0);
  EXPECT_EQ(r.state.codeWidth, 13);
  EXPECT_EQ(r.state.nextCode, 4097);
}

TEST_F(LzwDecoderTest, WidthByteNineKeepsNineBitsAndFillsTheTableTo511) {
  const Shaped shaped = randomValidStream(9, 3000, 9, 0);
  const DecodeResult r = decode(withWidthByte(9, shaped.stream), {.spanSize = 3});
  EXPECT_EQ(r.bytes, shaped.expected);
  EXPECT_EQ(r.state.maxWidth, 9);
  EXPECT_EQ(r.state.codeWidth, 9);
  EXPECT_EQ(r.state.widthLimit, 512);
  EXPECT_EQ(r.state.nextCode, 512);
  // 3000 codes of 9 bits, nothing skipped.
  EXPECT_EQ(shaped.stream.size(), (3000 * 9 + 7) / 8);
}

TEST_F(LzwDecoderTest, Method9TakesNoWidthByte) {
  const Bytes text = makeText(30000, 3);
  const Bytes stream = encodeStream(text, 13);
  const DecodeResult method9 = decode(stream, {.presetMaxWidth = 13});
  EXPECT_EQ(method9.bytes, text);
  EXPECT_EQ(method9.state.maxWidth, 13);
  resetAll();
  const DecodeResult method8 = decode(withWidthByte(13, stream), {});
  EXPECT_EQ(method8.bytes, text);
  EXPECT_EQ(method8.handOvers, method9.handOvers);
}

// ---- The WorkBuffer limit ------------------------------------------------------------

TEST_F(LzwDecoderTest, WorkBufferIsHandedOnBeforeAStringWouldReach19999) {
  // Single-byte strings: each load ends at 19998 bytes.
  CodeWriter singles(13);
  for (unsigned i = 0; i < 45000; ++i) singles.put(static_cast<uint16_t>(i * 7 % 256));
  const DecodeResult a = decode(singles.bytes(), {.presetMaxWidth = 13});
  EXPECT_EQ(a.handOvers, (std::vector<size_t>{19998, 19998, 45000 - 2 * 19998}));

  // At 19997 bytes a string of two would bring fill to 19999: it goes first.
  resetAll();
  CodeWriter pair(13);
  for (unsigned i = 0; i < 19997; ++i) pair.put(static_cast<uint16_t>(i % 200));
  pair.put(257);  // the first two bytes, 0 1
  pair.put('z');
  const DecodeResult b = decode(pair.bytes(), {.presetMaxWidth = 13});
  EXPECT_EQ(b.handOvers, (std::vector<size_t>{19997, 3}));
  EXPECT_EQ(b.bytes, modelDecode(pair.codes(), 13).bytes);

  // At 19996 it still fits: 19998 bytes.
  resetAll();
  CodeWriter fits(13);
  for (unsigned i = 0; i < 19996; ++i) fits.put(static_cast<uint16_t>(i % 200));
  fits.put(257);
  fits.put('z');
  const DecodeResult c = decode(fits.bytes(), {.presetMaxWidth = 13});
  EXPECT_EQ(c.handOvers, (std::vector<size_t>{19998, 1}));
}

TEST_F(LzwDecoderTest, LongestStringFitsAfterAHandOver) {
  // One byte value over and over: every code is nextCode, each string one
  // byte longer, up to the 7936 bytes of a full table's longest string.
  CodeWriter writer(13);
  writer.put('r');
  while (writer.nextCode() < 8192) writer.put(writer.nextCode());
  writer.put(8191);
  const Bytes expected = modelDecode(writer.codes(), 13).bytes;
  const DecodeResult r = decode(writer.bytes(), {.presetMaxWidth = 13});
  EXPECT_EQ(r.bytes.size(), expected.size());
  EXPECT_EQ(r.bytes, expected);
  EXPECT_EQ(r.state.badCode, 0);
  for (size_t n : r.handOvers) EXPECT_LE(n, kWorkLimit);
  EXPECT_EQ(brimle::lzw::stringLengthTable()[8191], 7936);
}

// ---- Width bytes, messages and flags ---------------------------------------------------

struct ReportCase {
  const char* name;
  Bytes data;            // method 8 data
  uint8_t quiet;
  uint16_t exitBefore;   // exitCode before the entry
  std::string printed;
  uint16_t exitAfter;
  uint16_t adviseAfter;
};

TEST_F(LzwDecoderTest, FinishReportsBadWidthAndBadCode) {
  const std::string badWidth = std::string(lzw::kBadWidthText) + lzw::kInvalidFileText;
  CodeWriter bad(12);
  bad.put({'o', 'k', 500, '!'});
  const Bytes badCode = withWidthByte(12, bad.bytes());
  const Bytes codes = encodeStream(makeText(3000, 1), 13);
  const std::vector<ReportCase> cases = {
      {"width byte 8", withWidthByte(8, codes), 0, 0, badWidth, 1, 1},
      {"width byte 14", withWidthByte(14, codes), 0, 0, badWidth, 1, 1},
      {"width byte 0", Bytes{0}, 0, 0, badWidth, 1, 1},
      {"width byte 255", withWidthByte(255, codes), 0, 0, badWidth, 1, 1},
      // Quiet, exitCode 0: the first text is hidden; exitCode is 1 for the second.
      {"width byte 14, quiet", withWidthByte(14, codes), 1, 0, lzw::kInvalidFileText, 1, 1},
      {"width byte 14, quiet after an error", withWidthByte(14, codes), 1, 1, badWidth, 1, 1},
      {"bad code", badCode, 0, 0, lzw::kBadCodeText, 0, 0},
      {"bad code, quiet", badCode, 1, 0, "", 0, 0},
      {"bad code, quiet after an error", badCode, 1, 1, lzw::kBadCodeText, 1, 0},
  };
  for (const ReportCase& c : cases) {
    for (size_t span : {size_t{3}, size_t{20000}}) {
      SCOPED_TRACE(std::string(c.name) + ", span " + std::to_string(span));
      resetAll();
      driver::quietFlag = c.quiet;
      driver::exitCode = c.exitBefore;
      const DecodeResult r = decode(c.data, {.spanSize = span});
      EXPECT_EQ(r.printed, c.printed);
      EXPECT_EQ(driver::exitCode, c.exitAfter);
      EXPECT_EQ(driver::adviseFullProgram, c.adviseAfter);
      EXPECT_EQ(r.finishExpandCalls, 1u);
      if (c.adviseAfter != 0) {
        // A rejected width consumes the data and writes nothing.
        EXPECT_TRUE(r.bytes.empty());
        EXPECT_TRUE(r.handOvers.empty());
        EXPECT_EQ(r.state.phase, lzw::LzwPhase::widthRejected);
      } else {
        EXPECT_EQ(r.bytes, bytesOf("ok!"));
      }
    }
  }
}

TEST_F(LzwDecoderTest, OnlyTheWidthByteWritesAndPrintsNothing) {
  const DecodeResult r = decode(Bytes{12}, {});
  EXPECT_TRUE(r.bytes.empty());
  EXPECT_TRUE(r.handOvers.empty());
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(r.finishExpandCalls, 1u);
  EXPECT_EQ(r.state.phase, lzw::LzwPhase::readingCode);
  EXPECT_EQ(r.state.maxWidth, 12);
  EXPECT_EQ(driver::exitCode, 0);
}

TEST_F(LzwDecoderTest, EntryWithoutDataWritesAndPrintsNothing) {
  for (uint16_t preset : {uint16_t{0}, uint16_t{13}}) {
    resetAll();
    const DecodeResult r = decode(Bytes{}, {.presetMaxWidth = preset});
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_TRUE(r.handOvers.empty());
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(r.finishExpandCalls, 1u);
    EXPECT_EQ(r.state.phase, lzw::LzwPhase::awaitingWidth);
  }
}

// ---- Entries in a row ------------------------------------------------------------------

TEST_F(LzwDecoderTest, ClearCodeAtTheEndOfAnEntryDoesNotReachTheNext) {
  // The first entry ends right behind a clear code, whose group skip never
  // came; the next entry starts with a fresh group.
  CodeWriter first(13);
  first.put({'a', 'b', 256});
  Bytes firstData = first.bytes();
  firstData.resize(4);  // the codes' 27 bits, cut behind the clear code
  const DecodeResult a = decode(firstData, {.presetMaxWidth = 13});
  EXPECT_EQ(a.bytes, bytesOf("ab"));
  EXPECT_EQ(a.state.clearPending, 1);

  const Bytes text = makeText(2000, 4);
  const DecodeResult b = decode(encodeStream(text, 13), {.presetMaxWidth = 13});
  EXPECT_EQ(b.bytes, text);
  EXPECT_EQ(b.state.badCode, 0);
}

TEST_F(LzwDecoderTest, BadCodeIsReportedOnlyForItsOwnEntry) {
  CodeWriter bad(13);
  bad.put({'a', 500});
  const DecodeResult a = decode(bad.bytes(), {.presetMaxWidth = 13});
  EXPECT_EQ(a.printed, lzw::kBadCodeText);
  const Bytes text = makeText(2000, 5);
  const DecodeResult b = decode(encodeStream(text, 13), {.presetMaxWidth = 13});
  EXPECT_EQ(b.bytes, text);
  EXPECT_EQ(b.printed, "");
  EXPECT_EQ(b.state.badCode, 0);
}

}  // namespace
