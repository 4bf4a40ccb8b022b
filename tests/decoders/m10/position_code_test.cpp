// The position code: its tables derived again from the code listing, the
// worked positions, and every position through the bit reader.
#include "decoders/m10/position_code.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/decoders/m10/m10_test_support.h"
#include "tests/models/m10_encoder.h"

namespace brimle::decoders::m10 {
namespace {

using testing::method10::BitWriter;
using testing::method10::Bytes;
using testing::method10::bytesOf;

// The code as the format lists it: each length's upper values and the code
// of the first of them.
struct Listed {
  unsigned firstUpper;
  unsigned lastUpper;
  const char* firstCode;
};
constexpr Listed kListing[] = {
    {0, 0, "000"},         {1, 3, "0010"},        {4, 11, "01010"},
    {12, 23, "100100"},    {24, 47, "1100000"},   {48, 63, "11110000"},
};

unsigned valueOf(const std::string& bits) {
  unsigned v = 0;
  for (char c : bits) v = (v << 1) | (c == '1');
  return v;
}

TEST(Tables, AgreeWithTheCodeListing) {
  const PositionTables& t = PositionCode::tables;
  unsigned covered = 0;
  for (const Listed& g : kListing) {
    const unsigned length = static_cast<unsigned>(std::strlen(g.firstCode));
    for (unsigned u = g.firstUpper; u <= g.lastUpper; ++u) {
      EXPECT_EQ(t.positionLength[u], length) << u;
      // Every 8-bit index that begins with this code.
      const unsigned code = valueOf(g.firstCode) + (u - g.firstUpper);
      const unsigned spread = 1u << (8 - length);
      for (unsigned i = code * spread; i < (code + 1) * spread; ++i) {
        EXPECT_EQ(t.prefixUpper[i], u) << i;
        EXPECT_EQ(t.prefixLength[i], length) << i;
        ++covered;
      }
    }
  }
  EXPECT_EQ(covered, kPrefixIndexes);  // the listed code is complete
}

TEST(Tables, Ends) {
  const PositionTables& t = PositionCode::tables;
  EXPECT_EQ(t.prefixUpper[255], 63);
  EXPECT_EQ(t.prefixLength[255], 8);
  for (unsigned i = 0; i < 32; ++i) {
    EXPECT_EQ(t.prefixUpper[i], 0) << i;
    EXPECT_EQ(t.prefixLength[i], 3) << i;
  }
  EXPECT_EQ(t.prefixUpper[32], 1);
  EXPECT_EQ(t.prefixLength[32], 4);
}

TEST(Decoding, WorkedPositions) {
  struct Case {
    const char* bits;
    unsigned position;
  };
  const Case cases[] = {
      {"000" "000000", 0},
      {"11111111" "111111", 4095},
      {"0010" "101010", 106},
      {"01010" "000001", 257},
      {"10001" "111111", 11 * 64 + 63},   // last code of length 5
      {"100100" "000000", 12 * 64},       // first code of length 6
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    // Behind the position a marker bit, to show exactly its bits were used.
    const Bytes data = bytesOf(std::string(c.bits) + "1");
    BitReader bits;
    bits.openSpan(data, false);
    const PositionCode code;
    EXPECT_EQ(code.decodePosition(bits), c.position);
    EXPECT_EQ(bits.getBit(), 1u);
  }
}

TEST(Decoding, EveryPositionAtEveryBitOffset) {
  const PositionCode code;
  for (unsigned offset = 0; offset < 8; ++offset) {
    BitWriter w;
    w.put(0x5A, offset);
    for (unsigned p = 0; p < 4096; ++p) testing::method10::putPosition(w, p);
    const Bytes bytes = w.finish();
    BitReader bits;
    bits.openSpan(bytes, false);
    if (offset) (void)bits.getBits(offset);
    for (unsigned p = 0; p < 4096; ++p) ASSERT_EQ(code.decodePosition(bits), p) << "offset " << offset;
  }
}

TEST(Decoding, ZerosPastTheDataGivePositionZero) {
  const Bytes data = bytesOf("1");
  BitReader bits;
  bits.openSpan(data, false);
  EXPECT_EQ(bits.getBit(), 1u);
  const PositionCode code;
  EXPECT_EQ(code.decodePosition(bits), 0u);
  EXPECT_TRUE(bits.exhausted());
}

}  // namespace
}  // namespace brimle::decoders::m10
