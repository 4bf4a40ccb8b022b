// The archive's byte layout: entries, their 27-byte header and the records
// of an informational entry.  Constants and plain structs only.
//
// An archive is a sequence of entries, each beginning with the marker 0x1A
// and a type byte.  Types 0 (end of archive) and 31 (end of directory) are
// those two bytes alone; every other entry continues with a 27-byte header
// and `compressedSize` data bytes.  Multi-byte fields are little-endian.
#pragma once

#include <array>
#include <cstdint>

namespace brimle::layouts {

inline constexpr uint8_t kEntryMarker = 0x1A;
inline constexpr unsigned kEntryHeadSize = 2;  // marker and type byte

// Type bytes with a meaning of their own.
inline constexpr uint8_t kTypeEndOfArchive = 0;
inline constexpr uint8_t kTypeStored = 2;
inline constexpr uint8_t kTypeRunLength = 3;
inline constexpr uint8_t kTypeLzwRunLength = 8;
inline constexpr uint8_t kTypeLzw = 9;
inline constexpr uint8_t kTypeSliding = 10;
inline constexpr uint8_t kTypeInfoFlush = 20;     // description flush left
inline constexpr uint8_t kTypeInfoIndented = 21;  // description indented
inline constexpr uint8_t kTypeInfoLast = 29;      // types 20 to 29 are informational
inline constexpr uint8_t kTypeDirectoryBegin = 30;
inline constexpr uint8_t kTypeDirectoryEnd = 31;
inline constexpr uint8_t kTypePassedOver = 34;    // an entry with a header that is passed over
inline constexpr uint8_t kHighestKnownType = 34;

// Layout of the 27-byte header, offsets from its first byte.
inline constexpr unsigned kHeaderSize = 27;
inline constexpr unsigned kNameOffset = 0;
inline constexpr unsigned kNameSize = 13;  // 12 characters and a NUL
inline constexpr unsigned kCompressedSizeOffset = 13;
inline constexpr unsigned kDateOffset = 17;
inline constexpr unsigned kTimeOffset = 19;
inline constexpr unsigned kCrcOffset = 21;
inline constexpr unsigned kUncompressedSizeOffset = 23;

// An informational entry's data is a list of records: a 16-bit length that
// counts the whole record, a type byte (0: the description), then the text.
inline constexpr unsigned kInfoRecordHead = 3;
inline constexpr uint8_t kDescriptionRecord = 0;

// The header of an entry, its fields decoded.
struct EntryHeader {
  std::array<uint8_t, kNameSize> name;  // NUL-terminated within the field
  uint32_t compressedSize;    // data bytes behind the header
  uint16_t date;              // DOS date word
  uint16_t time;              // DOS time word
  uint16_t crc;               // CRC-16 of the member's bytes
  uint32_t uncompressedSize;  // the member's size before compression
};

}  // namespace brimle::layouts
