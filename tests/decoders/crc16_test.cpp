// CRC-16 against check values, against its rule worked out bit by bit, and
// over every length, alignment and cutting.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoders/crc16.h"
#include "models/generated_data.h"

namespace brimle::decoders {
namespace {

using testing::Bytes;

// The CRC as its parameters define it, without the reflected shortcut: the
// polynomial 0x8005 processed most significant bit first, each input byte
// bit-reversed on the way in and the register bit-reversed on the way out.
uint16_t reverse16(uint16_t v) {
  uint16_t r = 0;
  for (int i = 0; i < 16; ++i) r = static_cast<uint16_t>(r | (((v >> i) & 1u) << (15 - i)));
  return r;
}
uint8_t reverse8(uint8_t v) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((v >> i) & 1u) << (7 - i)));
  return r;
}
uint16_t referenceCrc(uint16_t crc, std::span<const uint8_t> data) {
  uint16_t reg = reverse16(crc);
  for (uint8_t byte : data) {
    reg = static_cast<uint16_t>(reg ^ (reverse8(byte) << 8));
    for (int bit = 0; bit < 8; ++bit)
      reg = static_cast<uint16_t>((reg & 0x8000u) ? (reg << 1) ^ 0x8005u : reg << 1);
  }
  return reverse16(reg);
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Crc16, CheckValues) {
  struct Case {
    const char* text;
    uint16_t crc;
  };
  for (const Case& c : {Case{"", 0x0000}, Case{"abc", 0x9738}, Case{"123456789", 0xBB3D}}) {
    SCOPED_TRACE(c.text);
    const Bytes b = bytesOf(c.text);
    EXPECT_EQ(crc16(0, b), c.crc);
    EXPECT_EQ(referenceCrc(0, b), c.crc);  // the reference itself meets the check values
    Crc16 running;
    running.start();
    running.update(b);
    EXPECT_EQ(running.value(), c.crc);
  }
}

TEST(Crc16, TablesAreTheRuleWorkedOutAgain) {
  const auto& t = internal::kCrcTables;
  // Row 0 is the CRC of one byte from 0; row k that byte followed by k zero
  // bytes.
  for (size_t k = 0; k < kCrcSlices; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      Bytes b(1 + k, 0);
      b[0] = static_cast<uint8_t>(i);
      ASSERT_EQ(t[k][i], referenceCrc(0, b)) << "row " << k << ", entry " << i;
    }
  }
  EXPECT_EQ(t[0][1], 0xC0C1);
  EXPECT_EQ(t[0][128], 0xA001);
  EXPECT_EQ(t[0][255], 0x4040);
}

TEST(Crc16, EveryLengthAndAlignmentMatchesTheReference) {
  const Bytes data = testing::makeRandom(400, 7);
  for (uint16_t from : {uint16_t{0}, uint16_t{0x1D0F}, uint16_t{0xFFFF}}) {
    for (size_t align = 0; align < kCrcSlices; ++align) {
      for (size_t len = 0; len + align <= 300; ++len) {
        const std::span<const uint8_t> part(data.data() + align, len);
        ASSERT_EQ(crc16(from, part), referenceCrc(from, part))
            << "from " << from << ", alignment " << align << ", length " << len;
      }
    }
  }
}

TEST(Crc16, RunningValueDoesNotDependOnTheCutting) {
  const Bytes data = testing::makeBinary(700, 3);
  const uint16_t expected = referenceCrc(0, data);
  Crc16 running;
  // A member before leaves a value behind that start() must drop.
  running.update(bytesOf("a member before"));
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    running.start();
    running.update(std::span<const uint8_t>(data.data(), cut));
    running.update(std::span<const uint8_t>(data.data() + cut, data.size() - cut));
    ASSERT_EQ(running.value(), expected) << "cut at " << cut;
  }
  running.start();
  for (uint8_t b : data) running.update(std::span<const uint8_t>(&b, 1));
  EXPECT_EQ(running.value(), expected);
  running.start();
  EXPECT_EQ(running.value(), 0);  // a member with no bytes
}

}  // namespace
}  // namespace brimle::decoders
