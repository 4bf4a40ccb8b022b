// The look-ahead after a problem: finds the next plausible entry so that a
// walk can go on past damaged or foreign bytes.
#include <algorithm>
#include <cstring>

#include "reader/reader.h"

namespace brimle::reader {

namespace {

uint32_t read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A byte a stored name may hold: printable ASCII or a code page 437
// character above 0x7F.
bool printableNameByte(uint8_t b) { return (b >= 0x20 && b < 0x7F) || b >= 0x80; }

// Length of the name in a header's name field, or -1 when the field holds
// no NUL or a byte that is not printable before it.
int nameLengthOf(const uint8_t* header) {
  for (unsigned i = 0; i < kNameSize; ++i) {
    if (header[kNameOffset + i] == 0) return static_cast<int>(i);
    if (!printableNameByte(header[kNameOffset + i])) return -1;
  }
  return -1;
}

// Entries that have no header of their own.
bool headless(uint8_t type) { return type == kTypeEndOfArchive || type == kTypeDirectoryEnd; }

}  // namespace

long Reader::readAt(uint64_t at, uint8_t* out, size_t size) {
  // position_ is where the source stands.
  (void)source_.seekRelative(static_cast<int64_t>(at) - static_cast<int64_t>(position_));
  position_ = at;
  size_t got = 0;
  while (got < size) {
    const long n = source_.read(out + got, size - got);
    if (n < 0) {
      readFailed_ = true;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  position_ += got;
  return static_cast<long>(got);
}

bool Reader::plausibleAt(uint64_t at, const uint8_t* bytes, size_t have, uint64_t length, bool follow) {
  if (have < kEntryHeadSize || bytes[0] != kEntryMarker) return false;
  const uint8_t type = bytes[1];
  uint64_t next = 0;
  if (type == kTypeEndOfArchive) return at + kEntryHeadSize == length;
  if (type == kTypeDirectoryEnd) {
    if (depth_ == 0) return false;
    next = at + kEntryHeadSize;
  } else {
    if (methodClassOf(type) == MethodClass::Problem || have < kEntryHeadSize + kHeaderSize) return false;
    const uint8_t* header = bytes + kEntryHeadSize;
    const int name = nameLengthOf(header);
    // Members and directories have names; informational and passed-over
    // entries may have none.
    const bool named = methodClassOf(type) == MethodClass::Extract;
    if (name < 0 || (named && name == 0)) return false;
    const uint64_t dataStart = at + kEntryHeadSize + kHeaderSize;
    const uint64_t end = dataStart + read32(header + kCompressedSizeOffset);
    if (end > length) return false;
    next = type == kTypeDirectoryBegin ? dataStart : end;
  }
  if (!follow || next == length) return true;
  // The entry behind it must be plausible as well (looked at alone).
  std::array<uint8_t, kScanLook> behind{};
  const uint64_t back = position_;
  const long n = readAt(next, behind.data(), behind.size());
  (void)readAt(back, behind.data(), 0);
  if (n < static_cast<long>(kEntryHeadSize) || behind[0] != kEntryMarker) return false;
  if (headless(behind[1])) return behind[1] == kTypeDirectoryEnd || next + kEntryHeadSize == length;
  return plausibleAt(next, behind.data(), static_cast<size_t>(n), length, false);
}

void Reader::resumeAt(uint64_t at) {
  (void)source_.seekRelative(static_cast<int64_t>(at) - static_cast<int64_t>(position_));
  position_ = at;
  const uint16_t capacity = input_.capacity;
  input_ = InputBuffer{};
  input_.capacity = capacity;
  sourceEnded_ = false;
  walk_ = Walk::atEntry;
  phase_ = Phase::idle;
  event_ = Event{};
}

ScanResult Reader::scanAfterProblem(uint64_t sourceLength) {
  ScanResult result;
  if (walk_ != Walk::over || event_.type != EventType::problem) return result;
  switch (event_.problem) {
    case Problem::badMarker:
    case Problem::problemType:
    case Problem::headerCutShort:
    case Problem::badName:
      break;
    default:
      return result;
  }
  result.from = entryStart_;
  result.to = sourceLength;

  // The window: bytes [base, base + fill) of the source, in the InputBuffer's
  // and the WorkBuffer's storage.
  uint8_t* window = inputAndWork_.data();
  const size_t room = input_.capacity + kWorkCapacity;

  // An entry of a type the reader cannot handle is passed over whole when
  // its header is plausible.
  if (event_.problem == Problem::problemType) {
    const long n = readAt(entryStart_, window, kScanLook);
    if (n < 0) return result;
    const uint8_t* header = window + kEntryHeadSize;
    const int name = n >= static_cast<long>(kEntryHeadSize + kHeaderSize) ? nameLengthOf(header) : -1;
    if (name > 0) {
      const uint64_t end = entryStart_ + kEntryHeadSize + kHeaderSize + read32(header + kCompressedSizeOffset);
      if (end <= sourceLength) {
        result.entryType = window[1];
        std::memcpy(result.header.name.data(), header + kNameOffset, kNameSize);
        result.header.compressedSize = read32(header + kCompressedSizeOffset);
        result.header.date = read16(header + kDateOffset);
        result.header.time = read16(header + kTimeOffset);
        result.header.crc = read16(header + kCrcOffset);
        result.header.uncompressedSize = read32(header + kUncompressedSizeOffset);
        result.nameLength = static_cast<uint8_t>(name);
        const long m = end < sourceLength ? readAt(end, window, kScanLook) : 0;
        if (m < 0) return result;
        const bool endsThere = end == sourceLength ||
                               (m >= static_cast<long>(kEntryHeadSize) && window[0] == kEntryMarker &&
                                headless(window[1]) && (window[1] == kTypeDirectoryEnd || end + 2 == sourceLength)) ||
                               plausibleAt(end, window, static_cast<size_t>(m), sourceLength, false);
        if (endsThere) {
          result.wholeEntry = true;
          result.to = end;
          if (end < sourceLength) {
            result.found = true;
            resumeAt(end);
          }
          return result;
        }
      }
    }
  }

  uint64_t base = entryStart_ + 1;
  size_t fill = 0;
  for (;;) {
    // Fill the window behind what it keeps.
    const uint64_t wanted = std::min<uint64_t>(room - fill, sourceLength - std::min(sourceLength, base + fill));
    if (wanted > 0) {
      const long n = readAt(base + fill, window + fill, static_cast<size_t>(wanted));
      if (n < 0) {
        event_.problem = Problem::readFailed;
        return result;
      }
      fill += static_cast<size_t>(n);
      if (n == 0) sourceLength = base + fill;  // the source is shorter than it was said to be
    }
    const bool last = base + fill >= sourceLength;
    size_t i = 0;
    for (; i < fill; ++i) {
      if (window[i] != kEntryMarker) continue;
      const size_t have = fill - i;
      // A candidate is judged only with all the bytes it needs in the window.
      if (have < kScanLook && !last) break;
      // plausibleAt may read elsewhere; the window stays as it is.
      if (plausibleAt(base + i, window + i, std::min<size_t>(have, kScanLook), sourceLength, true)) {
        result.found = true;
        result.to = base + i;
        resumeAt(base + i);
        return result;
      }
    }
    if (last && i >= fill) return result;
    // Keep the undecided tail and read on.
    std::memmove(window, window + i, fill - i);
    base += i;
    fill -= i;
  }
}

}  // namespace brimle::reader
