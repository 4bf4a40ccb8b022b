// Small helpers of the sliding-window tests: decode a stream with a fresh
// decoder through the decoder harness, or by hand in one call, and write
// bits given as text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "decoders/m10/sliding_window_decoder.h"
#include "tests/models/decoder_harness.h"
#include "tests/models/m10_encoder.h"

namespace brimle::testing::method10 {

// Decodes `data` with a fresh decoder under `cuts`; a broken contract of the
// harness (too many kept bytes, no progress) fails the test.
inline Decoded decodeCut(const Bytes& data, const Cuts& cuts = {}) {
  auto decoder = std::make_unique<decoders::m10::SlidingWindowDecoder>();
  Decoded d = decodeWith(*decoder, std::span<const uint8_t>(data), cuts, decoders::m10::kMaxKeptBytes);
  EXPECT_EQ(d.fault, "");
  return d;
}

// A string of '0' and '1' as the bytes of an entry, for a BitReader: the
// first bit the highest of the first byte, the last byte padded with zero
// bits (as BitWriter writes them).
inline Bytes bytesOf(const std::string& bits) {
  BitWriter w;
  for (char c : bits) w.bit(c == '1' ? 1 : 0);
  return w.finish();
}

}  // namespace brimle::testing::method10
