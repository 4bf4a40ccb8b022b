// The look-ahead after a problem: finds the next plausible entry so that a
// walk can go on past damaged or foreign bytes.
//
// The scan reads the source forward once, in windows as large as the
// reader's InputBuffer and WorkBuffer together, and judges every marker in
// the window from the bytes there.  A candidate whose header holds up is
// also judged by the entry behind it, which may lie anywhere further on:
// those bytes come from the window when they lie in it, or else from one of
// a few look-ahead slots in the OutputBuffer's storage.  A slot is read where
// a candidate points and read again, twice as long, where a later candidate
// points just past it, so that candidates whose ends march on through the
// file (a repeated header, a run of fake entries) cost one read for many of
// them, and a handful of such marches at once each keep a slot of their own.
#include <algorithm>
#include <array>
#include <cstring>

#include "reader/bytes.h"
#include "reader/reader.h"

namespace brimle::reader {

namespace {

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

// What a type byte's entry needs of its name, as the scan judges headers.
enum class NameRule : uint8_t {
  refused,   // a type the reader cannot handle, or a headless one
  mayBeEmpty,  // informational and passed-over entries
  named,     // members and directories
};
using NameRules = std::array<NameRule, 256>;

// The rule of every type byte, from the reader's method classes.
NameRules nameRules() {
  NameRules rules{};
  for (unsigned type = 0; type < rules.size(); ++type) {
    const MethodClass kind = methodClassOf(static_cast<uint8_t>(type));
    rules[type] = kind == MethodClass::Extract ? NameRule::named
                  : kind == MethodClass::Skip  ? NameRule::mayBeEmpty
                                               : NameRule::refused;
  }
  rules[kTypeEndOfArchive] = NameRule::refused;
  rules[kTypeDirectoryEnd] = NameRule::refused;
  return rules;
}

// True when `bytes` (the `have` bytes at `at`, all the source holds there
// when fewer than a marker, a type and a header) hold an entry with a
// header that is plausible on its own: a type the reader knows, a name of
// printable bytes ended by a NUL (not empty for members and directories),
// and data that ends within `length`.  `next` is then where the entry behind
// it is due: behind the header for a directory, behind the data otherwise.
// Headless types are refused.
[[gnu::always_inline]] inline bool headerPlausible(const NameRules& rules, const uint8_t* bytes, size_t have,
                                                   uint64_t at, uint64_t length, uint64_t& next) {
  if (have < kEntryHeadSize + kHeaderSize) return false;
  const uint8_t type = bytes[1];
  const NameRule rule = rules[type];
  if (rule == NameRule::refused) return false;
  const uint8_t* header = bytes + kEntryHeadSize;
  const int name = nameLengthOf(header);
  if (name < 0 || (rule == NameRule::named && name == 0)) return false;
  const uint64_t dataStart = at + kEntryHeadSize + kHeaderSize;
  const uint64_t end = dataStart + read32(header + kCompressedSizeOffset);
  if (end > length) return false;
  next = type == kTypeDirectoryBegin ? dataStart : end;
  return true;
}

// True when the `have` bytes at `at` (all the source holds there when fewer
// than kScanLook) begin a plausible entry as the one behind a candidate: a
// directory end, the end of the archive right at the end of the source, or
// an entry whose header is plausible on its own.
[[gnu::always_inline]] inline bool behindPlausible(const NameRules& rules, const uint8_t* bytes, size_t have,
                                                   uint64_t at, uint64_t length) {
  if (have < kEntryHeadSize || bytes[0] != kEntryMarker) return false;
  if (headless(bytes[1])) return bytes[1] == kTypeDirectoryEnd || at + kEntryHeadSize == length;
  uint64_t next = 0;
  return headerPlausible(rules, bytes, have, at, length, next);
}

// The first marker in bytes [from, fill), or fill when there is none.  Markers
// that stand close together are found without a call.
inline constexpr size_t kMarkerLookInline = 8;  // bytes looked at before memchr takes over
size_t nextMarker(const uint8_t* window, size_t from, size_t fill) {
  const size_t near = std::min(fill, from + kMarkerLookInline);
  for (size_t i = from; i < near; ++i)
    if (window[i] == kEntryMarker) return i;
  if (near == fill) return fill;
  const void* marker = std::memchr(window + near, kEntryMarker, fill - near);
  return marker == nullptr ? fill : static_cast<size_t>(static_cast<const uint8_t*>(marker) - window);
}

// One look-ahead slot: bytes [base, base + fill) of the source.
struct Slot {
  uint64_t base = 0;
  uint32_t fill = 0;
  uint32_t size = 0;   // bytes asked for when it was read last; 0: never read
  bool toEnd = false;  // the source holds nothing behind base + fill
};

// The slots and their storage.
inline constexpr unsigned kScanSlots = 8;
inline constexpr uint32_t kScanSlotSize = 4096;        // bytes, the most a slot holds
inline constexpr uint32_t kScanSlotFirstRead = 256;    // bytes read where a slot is first placed
static_assert(kScanSlots * kScanSlotSize <= kOutputCapacityLarge, "the slots live in the OutputBuffer");
static_assert(kScanSlotFirstRead >= kScanLook, "a slot holds a whole candidate");

}  // namespace

long Reader::readAt(uint64_t at, uint8_t* out, size_t size) {
  // position_ is where the source stands.
  if (at != position_ && !moveSource(static_cast<int64_t>(at) - static_cast<int64_t>(position_))) return -1;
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

bool Reader::resumeAt(uint64_t at) {
  if (at != position_ && !moveSource(static_cast<int64_t>(at) - static_cast<int64_t>(position_))) {
    event_.problem = failure();
    return false;
  }
  position_ = at;
  const uint16_t capacity = input_.capacity;
  input_ = InputBuffer{};
  input_.capacity = capacity;
  sourceEnded_ = false;
  walk_ = Walk::atEntry;
  phase_ = Phase::idle;
  event_ = Event{};
  return true;
}

ScanResult Reader::scanAfterProblem(uint64_t sourceLength) {
  ScanResult result;
  if (walk_ != Walk::over || event_.type != EventType::problem) return result;
  if (!scannable(event_.problem)) return result;
  result.from = entryStart_;
  if (forwardOnly_) {
    result.needsSeek = true;
    return result;
  }
  result.to = sourceLength;
  const NameRules rules = nameRules();

  // The window: bytes [base, base + fill) of the source, in the InputBuffer's
  // and the WorkBuffer's storage.
  uint8_t* window = inputAndWork_.data();
  const size_t room = input_.capacity + kWorkCapacity;

  // An entry of a type the reader cannot handle is passed over whole when
  // its header is plausible.
  if (event_.problem == Problem::problemType) {
    const long n = readAt(entryStart_, window, kScanLook);
    if (n < 0) {
      event_.problem = failure();
      return result;
    }
    const uint8_t* header = window + kEntryHeadSize;
    const int name = n >= static_cast<long>(kEntryHeadSize + kHeaderSize) ? nameLengthOf(header) : -1;
    if (name > 0) {
      const uint64_t end = entryStart_ + kEntryHeadSize + kHeaderSize + read32(header + kCompressedSizeOffset);
      if (end <= sourceLength) {
        result.entryType = window[1];
        result.header = decodeHeader(header);
        result.nameLength = static_cast<uint8_t>(name);
        const long m = end < sourceLength ? readAt(end, window, kScanLook) : 0;
        if (m < 0) {
          event_.problem = failure();
          return result;
        }
        if (end == sourceLength || behindPlausible(rules, window, static_cast<size_t>(m), end, sourceLength)) {
          result.wholeEntry = true;
          result.to = end;
          if (end < sourceLength) result.found = resumeAt(end);
          return result;
        }
      }
    }
  }

  std::array<Slot, kScanSlots> slots{};
  unsigned victim = 0;    // the slot placed anew next
  unsigned lastSlot = 0;  // the slot the last candidate's entry behind came from
  uint64_t base = entryStart_ + 1;
  size_t fill = 0;
  for (;;) {
    // Fill the window behind what it keeps.
    const uint64_t wanted = std::min<uint64_t>(room - fill, sourceLength - std::min(sourceLength, base + fill));
    if (wanted > 0) {
      const long n = readAt(base + fill, window + fill, static_cast<size_t>(wanted));
      if (n < 0) {
        event_.problem = failure();
        return result;
      }
      fill += static_cast<size_t>(n);
      if (n == 0) sourceLength = base + fill;  // the source is shorter than it was said to be
    }
    const bool last = base + fill >= sourceLength;
    const uint64_t windowEnd = base + fill;
    size_t i = 0;
    while (i < fill) {
      i = nextMarker(window, i, fill);
      if (i == fill) break;
      const size_t have = fill - i;
      // A candidate is judged only with all the bytes it needs in the window.
      if (have < kScanLook && !last) break;
      const uint8_t* bytes = window + i;
      const uint64_t at = base + i;
      ++i;
      if (have < kEntryHeadSize) continue;
      const uint8_t type = bytes[1];
      uint64_t next = 0;
      // Most garbage fails at the first name byte: refused here, before the
      // other tests.
      if (have > kEntryHeadSize && !headless(type) && bytes[kEntryHeadSize] != 0 &&
          !printableNameByte(bytes[kEntryHeadSize]))
        continue;
      if (type == kTypeEndOfArchive) {
        if (at + kEntryHeadSize != sourceLength) continue;
        next = sourceLength;
      } else if (type == kTypeDirectoryEnd) {
        if (depth_ == 0) continue;
        next = at + kEntryHeadSize;
      } else if (!headerPlausible(rules, bytes, std::min<size_t>(have, kScanLook), at, sourceLength, next)) {
        continue;
      }
      if (next != sourceLength) {
        // The entry behind it, from the window or a slot.
        const uint8_t* behind = nullptr;
        size_t behindHave = 0;
        if (next < windowEnd && (windowEnd - next >= kScanLook || last)) {
          behind = window + (next - base);
          behindHave = static_cast<size_t>(std::min<uint64_t>(windowEnd - next, kScanLook));
        } else {
          Slot* slot = nullptr;
          Slot* behindEnd = nullptr;  // a slot that ends just before `next`
          // The slot used last is the likeliest.
          if (const Slot& s = slots[lastSlot]; s.size != 0 && next >= s.base && next < s.base + s.fill &&
                                               (s.base + s.fill - next >= kScanLook || s.toEnd))
            slot = &slots[lastSlot];
          for (Slot& s : slots) {
            if (slot != nullptr) break;
            if (s.size == 0 || next < s.base) continue;
            const uint64_t slotEnd = s.base + s.fill;
            if (next < slotEnd && (slotEnd - next >= kScanLook || s.toEnd)) {
              slot = &s;
              break;
            }
            if (s.toEnd && next >= slotEnd) {
              slot = &s;  // nothing there: the source ends first
              break;
            }
            if (next - s.base < s.size + kScanSlotFirstRead) behindEnd = &s;
          }
          if (slot == nullptr) {
            uint32_t size = kScanSlotFirstRead;
            if (behindEnd != nullptr) {
              slot = behindEnd;
              size = std::min(2 * behindEnd->size, kScanSlotSize);
            } else {
              slot = &slots[victim];
              victim = (victim + 1) % kScanSlots;
            }
            uint8_t* storage = output_.data() + static_cast<size_t>(slot - slots.data()) * kScanSlotSize;
            const uint32_t ask = static_cast<uint32_t>(std::min<uint64_t>(size, sourceLength - next));
            const long n = readAt(next, storage, ask);
            if (n < 0) {
              event_.problem = failure();
              return result;
            }
            slot->base = next;
            slot->fill = static_cast<uint32_t>(n);
            slot->size = size;
            slot->toEnd = static_cast<uint32_t>(n) < size;
          }
          lastSlot = static_cast<unsigned>(slot - slots.data());
          const uint64_t slotEnd = slot->base + slot->fill;
          if (next < slotEnd) {
            behind = output_.data() + static_cast<size_t>(slot - slots.data()) * kScanSlotSize + (next - slot->base);
            behindHave = static_cast<size_t>(std::min<uint64_t>(slotEnd - next, kScanLook));
          }
        }
        if (!behindPlausible(rules, behind, behindHave, next, sourceLength)) continue;
      }
      result.to = at;
      result.found = resumeAt(at);
      return result;
    }
    if (last && i >= fill) return result;
    // Keep the undecided tail and read on.
    std::memmove(window, window + i, fill - i);
    base += i;
    fill -= i;
  }
}

}  // namespace brimle::reader
