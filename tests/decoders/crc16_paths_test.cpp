// Both ways of computing the CRC-16 (folding with carry-less multiplies and
// slicing by sixteen) against the rule worked out bit by bit, for every
// length across the folding's thresholds and every alignment of the data.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "decoders/crc16.h"
#include "models/generated_data.h"

namespace brimle::decoders {
namespace {

using testing::Bytes;

// The reflected rule one bit at a time: shift right, XOR 0xA001 when the bit
// shifted out differs from the data bit.
uint16_t bitwiseCrc(uint16_t crc, std::span<const uint8_t> data) {
  for (uint8_t byte : data)
    for (int bit = 0; bit < 8; ++bit) {
      const bool out = ((crc ^ (byte >> bit)) & 1u) != 0;
      crc = static_cast<uint16_t>(crc >> 1);
      if (out) crc = static_cast<uint16_t>(crc ^ 0xA001u);
    }
  return crc;
}

struct Path {
  const char* name;
  uint16_t (*crc)(uint16_t, std::span<const uint8_t>);
};

// The lengths that matter to the folding: below its minimum, one full step,
// steps with 0 to 3 whole remainders behind them, and any tail of 0 to 15
// bytes.  Every length up to five steps past the minimum covers them all.
constexpr size_t kLongest = internal::kFoldMinimum + 5 * internal::kFoldStride + internal::kFoldBlock;

TEST(Crc16Paths, EveryLengthAndAlignmentMatchesTheBitwiseRule) {
  if (!internal::haveFoldingCrc()) GTEST_LOG_(INFO) << "no carry-less multiply here: folding runs the tables";
  const Bytes data = testing::makeRandom(kLongest + 2 * internal::kFoldBlock, 11);
  const Path paths[] = {{"folded", internal::crc16Folded}, {"sliced", internal::crc16Sliced}};
  for (const Path& path : paths) {
    for (uint16_t from : {uint16_t{0}, uint16_t{0x8001}, uint16_t{0xFFFF}}) {
      for (size_t align = 0; align < internal::kFoldBlock; ++align) {
        for (size_t len = 0; len <= kLongest; ++len) {
          const std::span<const uint8_t> part(data.data() + align, len);
          ASSERT_EQ(path.crc(from, part), bitwiseCrc(from, part))
              << path.name << ", from " << from << ", alignment " << align << ", length " << len;
        }
      }
    }
  }
}

// A long span whose bytes are all 0xFF, or all 0: a register or a remainder
// that loses a carried bit shows here where random data might hide it.
TEST(Crc16Paths, UniformLongSpans) {
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x90}}) {
    const Bytes data(40000, fill);
    for (uint16_t from : {uint16_t{0}, uint16_t{0xFFFF}}) {
      const uint16_t expected = bitwiseCrc(from, data);
      EXPECT_EQ(internal::crc16Folded(from, data), expected) << int{fill};
      EXPECT_EQ(internal::crc16Sliced(from, data), expected) << int{fill};
    }
  }
}

// x^(n-1) mod P is the CRC of the one-byte message 0x01 (whose only bit is
// the first sent, x^(8k-1) for k bytes) followed by k - 1 zero bytes, since
// the CRC is the message times x^16 modulo P: n = 8k + 16.  The register
// keeps x^15 in bit 0, as the constant does in bit 48.
TEST(Crc16Paths, FoldingConstantsAreTheRuleWorkedOutAgain) {
  struct Case {
    uint64_t constant;
    unsigned n;
  };
  for (const Case& c : {Case{internal::kFold128High, 128}, Case{internal::kFold128Low, 192},
                        Case{internal::kFold512High, 512}, Case{internal::kFold512Low, 576}}) {
    Bytes message((c.n - 16) / 8, 0);
    message[0] = 0x01;
    EXPECT_EQ(c.constant, uint64_t{bitwiseCrc(0, message)} << 48) << "n = " << c.n;
  }
}

}  // namespace
}  // namespace brimle::decoders
