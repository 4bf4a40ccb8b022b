// The 24-byte settings block that the brimle program carries in its data and
// that the self-extract builder finds by its markers and patches in the
// program file.  Multi-byte fields are little-endian.  Constants only.
#pragma once

#include <cstdint>

namespace brimle::layouts::block {

inline constexpr unsigned kSize = 24;
inline constexpr unsigned kOpenOffset = 0;         // '{'
inline constexpr unsigned kQuietOffset = 1;        // quiet default
inline constexpr unsigned kOverwriteOffset = 2;    // overwrite default
inline constexpr unsigned kSelfExtractOffset = 3;  // non-zero: self-extract mode
inline constexpr unsigned kArchiveOffset = 4;      // 16 bits: the archive's first byte in the program file
// Two reserved words, 0x0480 and 0x0199, that the extractor never reads; the
// builder and brimle-tool take them as the block's signature.
inline constexpr unsigned kReservedOffset = 6;
inline constexpr uint8_t kReservedBytes[4] = {0x80, 0x04, 0x99, 0x01};
inline constexpr unsigned kCloseOffset = 10;  // '}'
inline constexpr unsigned kNameOffset = 11;   // the own file name, NUL-terminated
inline constexpr unsigned kNameSize = 13;
inline constexpr uint8_t kOpen = '{';
inline constexpr uint8_t kClose = '}';

}  // namespace brimle::layouts::block
