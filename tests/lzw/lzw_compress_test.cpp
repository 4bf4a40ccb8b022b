// The LZW decoder on code streams written by an independent producer: the
// `compress` program writes the same code stream behind its 3-byte header at
// maximum widths 10 to 13 (not at 9, where its padding differs).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lzw/lzw.h"
#include "lzw_test_util.h"

namespace {

using namespace lzwtest;
namespace lzw = brimle::lzw;

struct Input {
  const char* name;
  Bytes data;
  bool hasClearCodes;  // compressible text around random bytes makes compress clear its table
};

// Several megabytes of text, of binary, and of text with random bytes in the
// middle.
const std::vector<Input>& largeInputs() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  // Each part has its own seed.
  static const std::vector<Input> inputs = {
      {"text", makeText(3'000'000, 21), false},
      {"binary", makeBinary(3'000'000, 22), false},
      {"text, random, text", concat(concat(makeText(1'000'000, 23), makeRandom(500'000, 24)), makeText(1'000'000, 25)),
       true},
  };
  return inputs;
}

// Smaller than largeInputs(), since each input is compressed at four widths and decoded by two
// readers at each width: eight decodes per input.
const std::vector<Input>& mediumInputs() {
  static const std::vector<Input> inputs = {
      {"binary", makeBinary(1'000'000, 31), false},
      {"text, random, text", concat(concat(makeText(400'000, 32), makeRandom(200'000, 33)), makeText(400'000, 34)),
       true},
  };
  return inputs;
}

// Codes are bit-packed at widths that grow along the stream, so they can't be counted from the raw
// bytes. listCodes has to split the stream with the same maximum width it was written with.
size_t clearCodes(const Bytes& stream, uint16_t maxWidth) {
  const Codes codes = listCodes(stream, maxWidth);
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), lzw::kClearCode));
}

class CompressProducerTest : public ::testing::Test {
 protected:
  // The skip returns from SetUp at once, so the test body doesn't run. TearDown still does, and
  // leaves the shared state reset for the next test.
  void SetUp() override {
    if (!haveCompress()) GTEST_SKIP() << "compress (package ncompress) is not installed";
    resetAll();
  }
  void TearDown() override { resetAll(); }
};

TEST_F(CompressProducerTest, Method9DecodesCompressStreamsOf13Bits) {
  for (const Input& input : largeInputs()) {
    SCOPED_TRACE(input.name);
    const std::optional<Bytes> stream = compressStream(input.data, 13);
    ASSERT_TRUE(stream.has_value());
    if (input.hasClearCodes) {
      // Proves that the input really made compress clear its table. Without this the decode could
      // pass and never meet a clear code.
      EXPECT_GT(clearCodes(*stream, 13), 0u);
    }
    struct Way {
      const char* name;
      size_t span;
      bool general;
    };
    // Eight codes of 13 bits take 13 bytes, and neither size is a multiple of that: 20000 = 1538 *
    // 13 + 6 and 4999 = 384 * 13 + 7. Chunk ends therefore move through the code groups.
    for (const Way& way : {Way{"chunks of 20000", 20000, false}, Way{"chunks of 20000, general reader", 20000, true},
                           Way{"chunks of 4999", 4999, false}}) {
      SCOPED_TRACE(way.name);
      resetAll();
      FeedOptions options;
      // Method 9 data has no width byte, so the maximum is set here and the stream is fed exactly
      // as compress wrote it.
      options.presetMaxWidth = 13;
      options.spanSize = way.span;
      options.generalReader = way.general;
      const DecodeResult r = feedEntry(*stream, options);
      // Compared as a single bool. On failure the two sizes tell output that was cut short from
      // output of the right length with wrong content.
      EXPECT_TRUE(r.bytes == input.data) << "decoded " << r.bytes.size() << " of " << input.data.size() << " bytes";
      EXPECT_EQ(r.state.badCode, 0);
      EXPECT_EQ(r.printed, "");
    }
  }
}

TEST_F(CompressProducerTest, Method8DecodesCompressStreamsOfRunLengthDataAtWidths10To13) {
  for (const Input& input : mediumInputs()) {
    // Method 8 compresses run-length coded data. The decoder's output is compared with `coded`,
    // not with input.data, so undoing the run lengths has no part in this test.
    const Bytes coded = runLengthEncode(input.data);
    for (unsigned width = 10; width <= 13; ++width) {
      SCOPED_TRACE(std::string(input.name) + ", width " + std::to_string(width));
      const std::optional<Bytes> stream = compressStream(coded, width);
      ASSERT_TRUE(stream.has_value());
      if (input.hasClearCodes) {
        EXPECT_GT(clearCodes(*stream, static_cast<uint16_t>(width)), 0u);
      }
      const Bytes data = withWidthByte(static_cast<uint8_t>(width), *stream);
      for (bool general : {false, true}) {
        resetAll();
        FeedOptions options;
        options.generalReader = general;
        const DecodeResult r = feedEntry(data, options);
        EXPECT_TRUE(r.bytes == coded) << (general ? "general reader: " : "") << "decoded " << r.bytes.size()
                                      << " of " << coded.size() << " bytes";
        EXPECT_EQ(r.state.badCode, 0);
        // No preset is given here, so this value has to come from the width byte in front of the
        // stream.
        EXPECT_EQ(r.state.maxWidth, width);
      }
    }
  }
}

TEST_F(CompressProducerTest, TinySpansOfCompressStreamsDecodeAsChunks) {
  // A short input whose stream holds a clear code, at width 12 (the pair
  // reader) and 13, fed in chunks of 20000 bytes and in spans of 1 and 3.
  const Bytes input = concat(concat(makeText(40'000, 41), makeRandom(20'000, 42)), makeText(40'000, 43));
  for (unsigned width : {12u, 13u}) {
    SCOPED_TRACE("width " + std::to_string(width));
    const std::optional<Bytes> stream = compressStream(input, width);
    ASSERT_TRUE(stream.has_value());
    ASSERT_GT(clearCodes(*stream, static_cast<uint16_t>(width)), 0u);
    const Bytes data = withWidthByte(static_cast<uint8_t>(width), *stream);
    resetAll();
    const DecodeResult chunks = feedEntry(data, {.spanSize = 20000});
    EXPECT_TRUE(chunks.bytes == input);
    // Two codes of 12 bits fill three bytes: spans of 1 cut every such pair, while spans of 3 are
    // as long as one.
    for (size_t span : {size_t{1}, size_t{3}}) {
      for (bool general : {false, true}) {
        resetAll();
        const DecodeResult cut = feedEntry(data, {.spanSize = span, .generalReader = general});
        EXPECT_TRUE(cut.bytes == input) << "span " << span;
        // Hand-overs follow from the lengths of the decoded strings, not from where the input is
        // cut, so both lists must agree entry by entry.
        EXPECT_EQ(cut.handOvers, chunks.handOvers) << "span " << span;
      }
    }
  }
}

}  // namespace
