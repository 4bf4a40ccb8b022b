// Reading the archive's little-endian fields and its entry header from raw
// bytes, the one way every part of the reader and the front ends does it.
#pragma once

#include <cstdint>
#include <cstring>

#include "layouts/archive_layout.h"

namespace brimle::reader {

// The 16-bit little-endian value at `p` (two bytes).
[[nodiscard]] inline uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The 32-bit little-endian value at `p` (four bytes).
[[nodiscard]] inline uint32_t read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The fields of the layouts::kHeaderSize header bytes at `p`, the name field
// copied whole as it stands.
[[nodiscard]] inline layouts::EntryHeader decodeHeader(const uint8_t* p) {
  layouts::EntryHeader h;
  std::memcpy(h.name.data(), p + layouts::kNameOffset, layouts::kNameSize);
  h.compressedSize = read32(p + layouts::kCompressedSizeOffset);
  h.date = read16(p + layouts::kDateOffset);
  h.time = read16(p + layouts::kTimeOffset);
  h.crc = read16(p + layouts::kCrcOffset);
  h.uncompressedSize = read32(p + layouts::kUncompressedSizeOffset);
  return h;
}

}  // namespace brimle::reader
