// Puts a string of bits into the InputBuffer as a whole entry and opens the
// bit reader on it, for the tests of the coders that read bits.
#pragma once

#include <cstring>
#include <string>

#include "bitio/bitio.h"
#include "driver/archive.h"
#include "pipeline/pipeline.h"
#include "sl/m10_encoder.h"

namespace brimle::testing::m10 {

// `bits` is a string of '0' and '1', first bit first.  Two bytes behind the
// entry lie in the chunk, so the entry ends inside it.
inline void feedBits(const std::string& bits) {
  BitWriter w;
  for (char c : bits) w.bit(c == '1' ? 1 : 0);
  const Bytes bytes = w.finish();
  pipeline::setupBuffers(pipeline::kInputCapacityLarge, pipeline::kOutputCapacityLarge);
  if (!bytes.empty()) std::memcpy(pipeline::input.storage, bytes.data(), bytes.size());
  pipeline::input.fill = static_cast<uint16_t>(bytes.size() + 2);
  pipeline::input.readPos = 0;
  driver::currentEntry.compressedSize = static_cast<uint32_t>(bytes.size());
  bitio::resetBits();
  bitio::openSpan();
}

}  // namespace brimle::testing::m10
