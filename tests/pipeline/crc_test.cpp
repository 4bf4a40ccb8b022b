// CRC-16 of the Checksum stage against a bitwise reference.
#include <gtest/gtest.h>

#include <random>

#include "pipeline/pipeline.h"
#include "support/archive_builder.h"

namespace brimle {
namespace {

using testing::Bytes;

// A zero start value and no bytes must leave the CRC at 0, which fixes the initial value for the
// other two cases.
TEST(Crc16, KnownValues) {
  struct Case {
    std::string text;
    uint16_t crc;
  };
  for (const Case& c : {Case{"", 0x0000}, Case{"abc", 0x9738}, Case{"123456789", 0xBB3D}}) {
    const Bytes b = testing::toBytes(c.text);
    EXPECT_EQ(pipeline::crc16(0, b.data(), static_cast<uint32_t>(b.size())), c.crc) << c.text;
  }
}

// Seed 7 makes the same 300 bytes on each run, so a failing length can be repeated.
TEST(Crc16, MatchesBitwiseReferenceForEveryLengthAndSplit) {
  std::mt19937 rng(7);
  Bytes data(300);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (size_t len = 0; len <= data.size(); ++len) {
    const Bytes part(data.begin(), data.begin() + static_cast<long>(len));
    const uint16_t expected = testing::referenceCrc16(part);
    EXPECT_EQ(pipeline::crc16(0, part.data(), static_cast<uint32_t>(len)), expected) << len;
    // Continued over two pieces, as over two OutputBuffer blocks.
    const size_t cut = len / 3;
    // The first result goes in as the start value of the second call. Lengths 0 to 2 give an empty
    // first piece, and 300 splits into 100 and 200.
    const uint16_t first = pipeline::crc16(0, part.data(), static_cast<uint32_t>(cut));
    EXPECT_EQ(pipeline::crc16(first, part.data() + cut, static_cast<uint32_t>(len - cut)), expected) << len;
  }
}

}  // namespace
}  // namespace brimle
