// The LZW decoder on code streams of an independent producer: the system's
// `compress` writes the same code stream behind its 3-byte header at maximum
// widths 10 to 13.  Missing `compress` skips these tests, except in CI (the
// environment variable CI set), where it fails them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoders/lzw.h"
#include "models/compress_producer.h"
#include "models/decoder_harness.h"
#include "models/generated_data.h"
#include "models/lzw_encoder.h"
#include "models/run_length_code.h"

namespace brimle::decoders {
namespace {

using testing::Bytes;

class CompressProducer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::haveCompress()) return;
    if (testing::compressRequired()) FAIL() << "compress (package ncompress) is missing, and CI is set";
    GTEST_SKIP() << "compress (package ncompress) is not installed";
  }

  static Bytes produce(const Bytes& data, unsigned bits) {
    const std::optional<Bytes> stream = testing::compressStream(data, bits);
    EXPECT_TRUE(stream.has_value()) << "compress -b " << bits << " failed";
    return stream.value_or(Bytes{});
  }

  static size_t clearCodes(const Bytes& stream, uint16_t maxWidth) {
    const testing::Codes codes = testing::lzwListCodes(stream, maxWidth);
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), kClearCode));
  }

  struct Outcome {
    testing::Decoded decoded;
    LzwDecoder::Report report;
  };
  static Outcome decode(const Bytes& data, uint16_t preset, const testing::Cuts& cuts) {
    auto decoder = std::make_unique<LzwDecoder>();
    decoder->start(preset);
    Outcome o{testing::decodeWith(*decoder, data, cuts), {}};
    o.report = decoder->report();
    return o;
  }
};

struct Input {
  const char* name;
  Bytes data;
  bool hasClearCodes;  // compressible text around random bytes makes compress clear its table
};

// Text, binary, and text with random bytes in the middle.
const std::vector<Input>& inputs() {
  static const std::vector<Input> all = {
      {"text", testing::makeText(1'500'000, 21), false},
      {"binary", testing::makeBinary(1'000'000, 22), false},
      {"text, random, text",
       testing::concat(testing::concat(testing::makeText(400'000, 23), testing::makeRandom(200'000, 24)),
                       testing::makeText(400'000, 25)),
       true},
  };
  return all;
}

// How the streams are fed: input chunks as the reader's buffer gives them,
// output in WorkBuffer-sized slices, and odd sizes of both.
const testing::Cuts kWays[] = {
    {{20000}, {20000}},
    {{4999}, {5500}},
    {{}, {}},
    {{13, 1, 7}, {1000, 1, 33}},
};

TEST_F(CompressProducer, Method9DecodesStreamsOf13Bits) {
  for (const Input& input : inputs()) {
    SCOPED_TRACE(input.name);
    const Bytes stream = produce(input.data, 13);
    if (input.hasClearCodes) {
      EXPECT_GT(clearCodes(stream, 13), 0u);
    }
    for (const testing::Cuts& way : kWays) {
      const Outcome o = decode(stream, kMethod9Width, way);
      EXPECT_EQ(o.decoded.fault, "");
      EXPECT_TRUE(o.decoded.bytes == input.data)
          << "decoded " << o.decoded.bytes.size() << " of " << input.data.size() << " bytes, input pieces of "
          << way.input.front();
      EXPECT_FALSE(o.report.badCode);
    }
  }
}

TEST_F(CompressProducer, Method8DecodesRunLengthDataAtWidths10To13) {
  for (const Input& input : inputs()) {
    const Bytes coded = testing::runLengthEncode(input.data);
    for (unsigned width = 10; width <= 13; ++width) {
      SCOPED_TRACE(std::string(input.name) + ", width " + std::to_string(width));
      const Bytes stream = produce(coded, width);
      if (input.hasClearCodes) {
        EXPECT_GT(clearCodes(stream, static_cast<uint16_t>(width)), 0u);
      }
      const Bytes data = testing::withWidthByte(static_cast<uint8_t>(width), stream);
      for (const testing::Cuts& way : {kWays[0], kWays[3]}) {
        const Outcome o = decode(data, 0, way);
        EXPECT_EQ(o.decoded.fault, "");
        EXPECT_TRUE(o.decoded.bytes == coded) << "decoded " << o.decoded.bytes.size() << " of " << coded.size();
        EXPECT_FALSE(o.report.badCode);
        EXPECT_FALSE(o.report.badWidth);
      }
    }
  }
}

TEST_F(CompressProducer, TinyPiecesAndSlicesAtWidths12And13) {
  // A short input whose stream holds clear codes, at width 12 (the pair
  // reader) and 13, one byte at a time in and out.
  const Bytes input = testing::concat(
      testing::concat(testing::makeText(40'000, 41), testing::makeRandom(20'000, 42)), testing::makeText(40'000, 43));
  for (unsigned width : {12u, 13u}) {
    SCOPED_TRACE("width " + std::to_string(width));
    const Bytes stream = produce(input, width);
    ASSERT_GT(clearCodes(stream, static_cast<uint16_t>(width)), 0u);
    const Bytes data = testing::withWidthByte(static_cast<uint8_t>(width), stream);
    for (const testing::Cuts& cuts : {testing::Cuts{{1}, {1}}, testing::Cuts{{3}, {2}}, testing::Cuts{{}, {}}}) {
      const Outcome o = decode(data, 0, cuts);
      EXPECT_EQ(o.decoded.fault, "");
      EXPECT_TRUE(o.decoded.bytes == input);
      EXPECT_FALSE(o.report.badCode);
    }
  }
}

}  // namespace
}  // namespace brimle::decoders
