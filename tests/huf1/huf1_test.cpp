// The position code: its tables against the code listing, the worked
// positions, and every position through the bit reader.
#include "huf1/huf1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bitio/bitio.h"
#include "driver/archive.h"
#include "pipeline/pipeline.h"
#include "sl/bit_feed.h"
#include "sl/m10_encoder.h"

namespace brimle::huf1 {
namespace {

using testing::m10::Bytes;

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
  unsigned covered = 0;
  for (const Listed& g : kListing) {
    const unsigned length = static_cast<unsigned>(std::strlen(g.firstCode));
    for (unsigned u = g.firstUpper; u <= g.lastUpper; ++u) {
      EXPECT_EQ(positionTables.positionLength[u], length) << u;
      // Every 8-bit index that begins with this code.
      const unsigned code = valueOf(g.firstCode) + (u - g.firstUpper);
      const unsigned spread = 1u << (8 - length);
      for (unsigned i = code * spread; i < (code + 1) * spread; ++i) {
        EXPECT_EQ(positionTables.prefixUpper[i], u) << i;
        EXPECT_EQ(positionTables.prefixLength[i], length) << i;
        ++covered;
      }
    }
  }
  EXPECT_EQ(covered, kPrefixIndexes);  // the listed code is complete
}

TEST(Tables, Ends) {
  EXPECT_EQ(positionTables.prefixUpper[255], 63);
  EXPECT_EQ(positionTables.prefixLength[255], 8);
  for (unsigned i = 0; i < 32; ++i) {
    EXPECT_EQ(positionTables.prefixUpper[i], 0) << i;
    EXPECT_EQ(positionTables.prefixLength[i], 3) << i;
  }
  EXPECT_EQ(positionTables.prefixUpper[32], 1);
}

using testing::m10::feedBits;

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    // Behind the position a marker bit, to show exactly its bits were used.
    feedBits(std::string(c.bits) + "1");
    EXPECT_EQ(decodePosition(), c.position);
    EXPECT_EQ(bitio::getBit(), 1u);
  }
}

TEST(Decoding, EveryPositionAtEveryBitOffset) {
  for (unsigned offset = 0; offset < 8; ++offset) {
    testing::m10::BitWriter w;
    w.put(0x5A, offset);
    for (unsigned p = 0; p < 4096; ++p) testing::m10::putPosition(w, p);
    const Bytes bytes = w.finish();
    pipeline::setupBuffers(pipeline::kInputCapacityLarge, pipeline::kOutputCapacityLarge);
    ASSERT_LT(bytes.size() + 2, pipeline::kInputCapacityLarge);
    std::memcpy(pipeline::input.storage, bytes.data(), bytes.size());
    pipeline::input.fill = static_cast<uint16_t>(bytes.size() + 2);
    pipeline::input.readPos = 0;
    driver::currentEntry.compressedSize = static_cast<uint32_t>(bytes.size());
    bitio::resetBits();
    bitio::openSpan();
    if (offset) (void)bitio::getBits(offset);
    for (unsigned p = 0; p < 4096; ++p) ASSERT_EQ(decodePosition(), p) << "offset " << offset;
  }
}

TEST(Decoding, ZerosPastTheDataGivePositionZero) {
  feedBits("1");
  EXPECT_EQ(bitio::getBit(), 1u);
  EXPECT_EQ(decodePosition(), 0u);
  EXPECT_NE(bitio::reader.stopFlag, 0);
}

}  // namespace
}  // namespace brimle::huf1
