// The archive format and the entry reader.
//
// An archive is a sequence of entries, each beginning with the marker 0x1A
// and a type byte.  Types 0 (end of archive) and 31 (end of directory) are
// those two bytes alone; every other entry continues with a 27-byte
// EntryHeader and `compressedSize` data bytes.
#pragma once

#include <array>
#include <cstdint>

namespace brimle::driver {

inline constexpr uint8_t kEntryMarker = 0x1A;

// Type bytes with a meaning of their own to the reader and the run loop.
inline constexpr uint8_t kTypeEndOfArchive = 0;
inline constexpr uint8_t kTypeInfoFlush = 20;     // description flush left
inline constexpr uint8_t kTypeInfoIndented = 21;  // description indented
inline constexpr uint8_t kTypeDirectoryBegin = 30;
inline constexpr uint8_t kTypeDirectoryEnd = 31;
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

// The decoded header of the entry being handled.  `compressedSize` counts
// down as the entry's data is handed out, so it is the number of data bytes
// not yet handed out.
struct EntryHeader {
  std::array<uint8_t, kNameSize> name;  // NUL-terminated within the field
  uint32_t compressedSize;
  uint16_t date;  // DOS date word
  uint16_t time;  // DOS time word
  uint16_t crc;   // CRC-16 of the member's bytes
  uint32_t uncompressedSize;  // never used by the extractor
};

// The current entry, overwritten by every entry the reader hands on.
extern EntryHeader currentEntry;

// What the reader does with an entry that has a header.
enum class MethodClass : uint8_t { Skip, Extract, Problem };

// Class of every type byte from 0 to 34; types above 34 are Problem.
[[nodiscard]] MethodClass methodClassOf(uint8_t type);

// Result of readNextEntry: the entry's type, or kReadFailed.
inline constexpr int kReadFailed = -1;

// Takes the next entry from the input buffer.  Shows descriptions, passes
// over entries to skip and reports damaged ones (the problem report).
// Gives kReadFailed, 0 (end of archive), 31 (end of directory) or an Extract
// type (2, 3, 8, 9, 10, 30) with `currentEntry` filled and the input buffer's
// readPos on the entry's first data byte.  May end the run itself when the
// archive ends right behind a type byte.
[[nodiscard]] int readNextEntry();

// The reader's report of a damaged archive: sets adviseFullProgram and prints
// "There is a problem with the compressed file" (before exitCode is set).
void problemReport();

// Re-reads the unread bytes of the input buffer from the archive so that they
// start at offset 0.  Ends the run when nothing more can be read; gives false
// (after the problem report) when fewer than a header and one byte came.
[[nodiscard]] bool makeRoomForHeader();

}  // namespace brimle::driver
