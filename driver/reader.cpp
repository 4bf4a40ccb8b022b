// The entry reader: takes entries from the InputBuffer one at a time.
#include <cstring>

#include "driver/archive.h"
#include "driver/driver.h"
#include "driver/messages.h"
#include "host/host.h"
#include "pipeline/pipeline.h"
#include "writer/writer.h"

namespace brimle::driver {

EntryHeader currentEntry{};

namespace {

using pipeline::input;

constexpr std::array<MethodClass, kHighestKnownType + 1> makeMethodClasses() {
  std::array<MethodClass, kHighestKnownType + 1> t{};
  for (auto& c : t) c = MethodClass::Problem;
  for (unsigned type : {2u, 3u, 8u, 9u, 10u, 30u, 31u}) t[type] = MethodClass::Extract;
  for (unsigned type = 20; type <= 29; ++type) t[type] = MethodClass::Skip;
  t[0] = MethodClass::Skip;   // never looked up: type 0 ends the archive first
  t[34] = MethodClass::Skip;
  return t;
}

constexpr auto kMethodClasses = makeMethodClasses();

// A description shows at most this many bytes of its text, less one.
constexpr unsigned kDescriptionRoom = 60;
// A header is taken only with one more byte behind it in the buffer.
constexpr unsigned kHeaderAndOne = kHeaderSize + 1;

constexpr unsigned kInfoRecordHead = 3;  // length word and type byte
constexpr uint8_t kDescriptionRecord = 0;

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Shows the description of an informational entry whose header starts at
// readPos.  Reads nothing outside the entry or the buffer: an entry that does
// not lie whole in the buffer, or malformed records, show nothing.  Gives
// false when the archive is cut short inside the header.
bool showDescription(uint8_t type) {
  const uint32_t size = read32(input.storage + input.readPos + kCompressedSizeOffset);
  const unsigned low = size & 0xFFFF;
  if (input.readPos + kHeaderSize + low > 0xFFFF || input.readPos + kHeaderSize + low >= input.fill) {
    if (!makeRoomForHeader()) return false;
  }
  // The walk needs the whole entry in the buffer.  The refill above brought
  // one more byte whenever more of the archive follows the entry.
  if (size >= 0x8000 || input.readPos + kHeaderSize + size > input.fill) return true;

  const uint8_t* pos = input.storage + input.readPos + kHeaderSize;
  uint32_t remaining = size;
  while (remaining >= kInfoRecordHead) {
    const uint16_t length = read16(pos);
    if (length < kInfoRecordHead || length > remaining) return true;
    if (pos[2] == kDescriptionRecord) {
      const unsigned n = length - kInfoRecordHead;
      if (n == 0) return true;
      descriptionShown = static_cast<uint16_t>(n);
      const unsigned shown = (n < kDescriptionRoom ? n : kDescriptionRoom) - 1;
      char text[kDescriptionRoom * 3 + 1];
      (void)writer::cp437ToUtf8(pos + kInfoRecordHead, shown, text, sizeof text);
      printMessage(type == kTypeInfoFlush ? text::kExtractingInfo : text::kExtractingInfoIndented);
      printArchiveText(text);
      return true;
    }
    pos += length;
    remaining -= length;
  }
  return true;
}

// Refills when the buffer is used up; gives false at the end of the archive.
bool ensureByte() { return input.readPos < input.fill || pipeline::refillInput(); }

}  // namespace

MethodClass methodClassOf(uint8_t type) {
  return type < kMethodClasses.size() ? kMethodClasses[type] : MethodClass::Problem;
}

void problemReport() {
  adviseFullProgram = 1;
  printMessage(text::kProblem);
}

bool makeRoomForHeader() {
  if (input.readPos < input.fill) host::seekRelative(pipeline::archiveHandle, -static_cast<int64_t>(input.fill - input.readPos));
  if (!pipeline::refillInput()) finishRun();
  if (input.fill < kHeaderAndOne) {
    problemReport();
    return false;
  }
  return true;
}

int readNextEntry() {
  for (;;) {
    if (!ensureByte()) return kReadFailed;
    if (input.storage[input.readPos++] != kEntryMarker) {
      problemReport();
      return kReadFailed;
    }
    if (!ensureByte()) return kReadFailed;
    const uint8_t type = input.storage[input.readPos++];
    if (type == kTypeEndOfArchive || type == kTypeDirectoryEnd) return type;

    if (static_cast<unsigned>(input.fill - input.readPos) < kHeaderAndOne && !makeRoomForHeader()) return kReadFailed;

    const uint8_t* header = input.storage + input.readPos;
    switch (methodClassOf(type)) {
      case MethodClass::Problem:
        problemReport();
        return kReadFailed;
      case MethodClass::Extract:
        // A name with no NUL in its field is a damaged header.
        if (std::memchr(header + kNameOffset, 0, kNameSize) == nullptr) {
          problemReport();
          return kReadFailed;
        }
        std::memcpy(currentEntry.name.data(), header + kNameOffset, kNameSize);
        currentEntry.compressedSize = read32(header + kCompressedSizeOffset);
        currentEntry.date = read16(header + kDateOffset);
        currentEntry.time = read16(header + kTimeOffset);
        currentEntry.crc = read16(header + kCrcOffset);
        currentEntry.uncompressedSize = read32(header + kUncompressedSizeOffset);
        input.readPos = static_cast<uint16_t>(input.readPos + kHeaderSize);
        return type;
      case MethodClass::Skip:
        break;
    }
    if ((type == kTypeInfoFlush || type == kTypeInfoIndented) && !showDescription(type)) return kReadFailed;
    const uint32_t size = read32(input.storage + input.readPos + kCompressedSizeOffset);
    const uint32_t available = input.fill - (input.readPos + kHeaderSize);
    if (size <= available) {
      input.readPos = static_cast<uint16_t>(input.readPos + kHeaderSize + size);
    } else {
      // The distance is unsigned: a huge size moves forward, never back.
      host::seekRelative(pipeline::archiveHandle, static_cast<int64_t>(size - available));
      (void)pipeline::refillInput();
    }
  }
}

}  // namespace brimle::driver
