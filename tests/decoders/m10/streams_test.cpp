// A table of method-10 streams from the test encoder, each fed whole, byte
// by byte, split at every offset (at many offsets for the long ones) and
// with small output slices: the same bytes every time, and those the
// encoder was given (or, for data without an end symbol, those of the
// reference decoder).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/decoders/m10/m10_test_support.h"
#include "tests/decoders/m10/reference_decoder.h"
#include "tests/models/m10_encoder.h"

namespace brimle::testing::method10 {
namespace {

using decoders::Status;

struct Stream {
  std::string name;
  Bytes data;
  Bytes expected;
  bool endSymbol;  // the data ends with the end symbol
  size_t splitStride;  // split at every offset that is a multiple of this
};

Bytes runs() {
  Bytes out;
  out.insert(out.end(), 2000, 'a');
  out.insert(out.end(), 1500, 0x00);
  for (int i = 0; i < 700; ++i) out.push_back(i % 2 ? 'x' : 'y');
  out.insert(out.end(), 300, 0x90);
  return out;
}

std::vector<Stream> streams() {
  std::vector<Stream> s;
  auto add = [&s](std::string name, const Bytes& decoded, size_t stride) {
    s.push_back({std::move(name), compress(decoded), decoded, true, stride});
  };
  add("Text", makeText(3000, 21), 1);
  add("Binary", makeBinary(2500, 22), 1);
  add("Runs", runs(), 1);
  add("Empty", {}, 1);
  add("OneByte", {'Z'}, 1);
  // Enough symbols for a rescale of the tree (the first at symbol 32455).
  add("LongText", makeText(400000, 23), 997);
  add("LongBinary", makeBinary(300000, 24), 1009);
  // Data without an end symbol: decoded to the end of the data.
  Bytes cut = compress(makeText(2000, 25));
  cut.resize(cut.size() - 5);
  s.push_back({"TextWithoutEnd", cut, referenceDecode(cut), false, 1});
  s.push_back({"NoDataAtAll", {}, {}, false, 1});
  return s;
}

TEST(Streams, TheTableCoversWhatItClaims) {
  for (const Stream& st : streams()) {
    SCOPED_TRACE(st.name);
    bool sawEnd = false;
    EXPECT_EQ(referenceDecode(st.data, &sawEnd), st.expected);
    EXPECT_EQ(sawEnd, st.endSymbol);
  }
  const std::vector<Token> tokens = parse(makeText(400000, 23));
  EXPECT_GT(tokens.size(), 32455u);
}

TEST(Streams, SameBytesWhereverTheInputIsCutAndTheOutputSliced) {
  const std::vector<Cuts> cuts = {
      {{}, {}},            // whole
      {{1}, {}},           // byte by byte
      {{2}, {}},
      {{5}, {}},
      {{}, {1}},           // one output byte at a time
      {{}, {7}},
      {{}, {8191}},
      {{}, {8193}},
      {{3, 1, 9}, {5, 1, 300}},
      {{1}, {1}},
  };
  for (const Stream& st : streams()) {
    for (size_t i = 0; i < cuts.size(); ++i) {
      SCOPED_TRACE(st.name + " cut " + std::to_string(i));
      const Decoded d = decodeCut(st.data, cuts[i]);
      ASSERT_TRUE(d.bytes == st.expected) << d.bytes.size() << " bytes of " << st.expected.size();
      EXPECT_EQ(d.last, st.endSymbol ? Status::end : Status::needInput);
    }
    for (size_t at = st.splitStride; at < st.data.size(); at += st.splitStride) {
      SCOPED_TRACE(st.name + " split at " + std::to_string(at));
      const Decoded d = decodeCut(st.data, {{at, 0}, {}});
      ASSERT_TRUE(d.bytes == st.expected) << d.bytes.size() << " bytes of " << st.expected.size();
    }
  }
}

}  // namespace
}  // namespace brimle::testing::method10
