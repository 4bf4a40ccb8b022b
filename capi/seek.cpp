// Random access: position tokens and the seek to an entry, part of the C
// API's memory core (no operating system: it moves the reader's Source
// only).
//
// Decoding one member can leave state to the next: the run-length repeat
// byte (a member of method 3, 8 or 10 whose run-length codes begin with a
// run repeats the byte the member before left) and the LZW decoder's last
// first byte (a member of method 8 or 9 whose first codes are bad defines
// its first strings with it).  The walk knows that state as long as every
// member that hands it on was decoded whole; one passed over makes it
// unknown, and a token taken then says so.  When a member is read while its
// state is unknown, it is first decoded on the side, from its start, with
// two different values of the unknown bytes: when its first bytes come out
// the same, they do not depend on them; otherwise the members before it
// are decoded to find them.  A member leaves a byte of its own (it is no
// longer the one it took over) as soon as it has any output, so this goes
// back one member as a rule, and further only past members that give
// nothing or only runs.
#include <algorithm>
#include <cstring>

#include "capi/handle.h"
#include "decoders/crc16.h"

namespace brimle::capi {

namespace {

using brimle::reader::Carried;
using brimle::reader::DataStatus;
using brimle::reader::Event;
using brimle::reader::EventType;

constexpr unsigned kCarriedAll = BRIMLE_CARRIED_REPEAT | BRIMLE_CARRIED_LZW;
// The two values the unknown bytes take in the decodings on the side.
constexpr uint8_t kTrialLow = 0x00;
constexpr uint8_t kTrialHigh = 0xFF;

// The carried bytes a member of `method` takes over and hands on.
unsigned carriedBy(unsigned method) {
  switch (method) {
    case brimle::reader::kTypeRunLength:
    case brimle::reader::kTypeSliding: return BRIMLE_CARRIED_REPEAT;
    case brimle::reader::kTypeLzwRunLength: return BRIMLE_CARRIED_REPEAT | BRIMLE_CARRIED_LZW;
    case brimle::reader::kTypeLzw: return BRIMLE_CARRIED_LZW;
    default: return 0;
  }
}

// `base` with the bytes of `bits` set to `value`.
Carried with(Carried base, unsigned bits, uint8_t value) {
  if ((bits & BRIMLE_CARRIED_REPEAT) != 0) base.repeatByte = value;
  if ((bits & BRIMLE_CARRIED_LZW) != 0) base.lzwFirstByte = value;
  return base;
}

// `base` with the bytes of `bits` taken from `from`.
Carried merged(Carried base, unsigned bits, const Carried& from) {
  if ((bits & BRIMLE_CARRIED_REPEAT) != 0) base.repeatByte = from.repeatByte;
  if ((bits & BRIMLE_CARRIED_LZW) != 0) base.lzwFirstByte = from.lzwFirstByte;
  return base;
}

// The bits of `bits` whose bytes differ between `a` and `b`.
unsigned differing(const Carried& a, const Carried& b, unsigned bits) {
  unsigned d = 0;
  if ((bits & BRIMLE_CARRIED_REPEAT) != 0 && a.repeatByte != b.repeatByte) d |= BRIMLE_CARRIED_REPEAT;
  if ((bits & BRIMLE_CARRIED_LZW) != 0 && a.lzwFirstByte != b.lzwFirstByte) d |= BRIMLE_CARRIED_LZW;
  return d;
}

// A check of what stands at an entry's offset: its type and header fields
// (a description: its text), so that a token of other bytes is refused.
// From the tables' CRC: a Crc16 object asks the processor for its folding
// instruction when it is made, which costs microseconds under a hypervisor.
uint16_t checkOfFields(uint8_t type, bool header, const uint8_t* name, size_t nameLength, uint32_t compressed,
                       uint16_t date, uint16_t time, uint16_t crcWord, uint32_t uncompressed, const uint8_t* text,
                       size_t textLength) {
  uint16_t crc = brimle::decoders::crc16(0, std::span<const uint8_t>(&type, 1));
  if (header) {
    uint8_t fields[brimle::reader::kNameSize + 14] = {};
    std::memcpy(fields, name, std::min<size_t>(nameLength, brimle::reader::kNameSize));
    uint8_t* p = fields + brimle::reader::kNameSize;
    const uint32_t words[] = {compressed, date, time, crcWord, uncompressed};
    const unsigned widths[] = {4, 2, 2, 2, 4};
    for (unsigned i = 0; i < 5; ++i)
      for (unsigned k = 0; k < widths[i]; ++k) *p++ = static_cast<uint8_t>(words[i] >> (8 * k));
    crc = brimle::decoders::crc16(crc, fields);
  } else if (text != nullptr) {
    crc = brimle::decoders::crc16(crc, std::span<const uint8_t>(text, textLength));
  }
  return crc;
}

uint16_t checkOf(const Event& e) {
  const bool header = e.type == EventType::member || e.type == EventType::directoryBegin;
  const bool text = e.type == EventType::description;
  const brimle::reader::EntryHeader& h = e.header;
  return checkOfFields(e.entryType, header, h.name.data(), e.nameLength, h.compressedSize, h.date, h.time, h.crc,
                       h.uncompressedSize, text ? e.rawText : nullptr, text ? e.descriptionLength : 0);
}

// The same check from the handle's entry, made when a token is asked for
// (the walk does not pay for it).
uint16_t checkOfEntry(const brimle_entry& e) {
  const bool header = e.type == BRIMLE_ENTRY_MEMBER || e.type == BRIMLE_ENTRY_DIRECTORY;
  const bool text = e.type == BRIMLE_ENTRY_DESCRIPTION;
  return checkOfFields(static_cast<uint8_t>(e.method), header, e.raw_name, e.raw_name_length, e.compressed_size,
                       e.dos_date, e.dos_time, e.crc, e.uncompressed_size, text ? e.raw_description : nullptr,
                       text ? e.raw_description_length : 0);
}

// Puts the reader at the entry at `at` and takes it; when the move fails
// the event is the reader's problem.
const Event& entryAt(brimle_archive* a, uint64_t at, uint32_t depth, const Carried& carried) {
  (void)a->reader->resumeEntry(at - a->scan.base, depth, carried);
  return a->reader->next();
}

// Decodes the member the reader stands at to its end; gives what it leaves
// in `out`, or false when the source failed.
bool decodeWhole(brimle_archive* a, Carried& out) {
  std::span<const uint8_t> block;
  for (;;) {
    const DataStatus s = a->reader->readBlock(block);
    if (s == DataStatus::end) break;
    if (s == DataStatus::readFailed) return false;
  }
  out = a->reader->carried();
  return true;
}

// The marker of the last member before `at` whose method hands state on,
// found by a walk over the headers from the archive's start; gives
// BRIMLE_OK with BRIMLE_POSITION_NONE when there is none.
int carrierBefore(brimle_archive* a, uint64_t at, uint64_t& found) {
  found = BRIMLE_POSITION_NONE;
  const uint64_t base = a->scan.base;
  const Event* e = &entryAt(a, base, 0, Carried{});
  for (;;) {
    if (base + e->offset >= at && e->type != EventType::problem) return BRIMLE_OK;
    if (e->type == EventType::problem || e->type == EventType::endOfArchive) return BRIMLE_ERR_BAD_MARKER;
    if (e->type == EventType::member && carriedBy(e->entryType) != 0) found = base + e->offset;
    e = &a->reader->next();
  }
}

// Finds the bytes of `wanted` that the members before the one whose last
// carrier is `from` leave, into `values`, by decoding them from the last
// back.  Gives BRIMLE_OK or an error.
int derive(brimle_archive* a, uint64_t from, unsigned wanted, Carried& values) {
  uint64_t at = from;
  while (wanted != 0) {
    if (at == BRIMLE_POSITION_NONE) {
      // Before the first such member the decoders hold their first state.
      values = merged(values, wanted, Carried{});
      return BRIMLE_OK;
    }
    const Carried low = with(values, wanted, kTrialLow);
    const Event& e = entryAt(a, at, 0, low);
    if (e.type == EventType::problem)
      return e.problem == brimle::reader::Problem::readFailed || e.problem == brimle::reader::Problem::seekFailed
                 ? BRIMLE_ERR_READ
                 : BRIMLE_ERR_BAD_MARKER;
    if (e.type != EventType::member || a->scan.base + e.offset != at) return BRIMLE_ERR_ARGUMENT;
    const unsigned touched = carriedBy(e.entryType) & wanted;
    if (touched != 0) {
      Carried outLow;
      if (!decodeWhole(a, outLow)) return BRIMLE_ERR_READ;
      // A byte that is not the one it took over is the member's own.
      unsigned resolved = differing(outLow, low, touched);
      const unsigned open = touched & ~resolved;
      if (open != 0) {
        const Carried high = with(values, wanted, kTrialHigh);
        (void)entryAt(a, at, 0, high);
        Carried outHigh;
        if (!decodeWhole(a, outHigh)) return BRIMLE_ERR_READ;
        // The same byte from either start is the member's own as well.
        resolved |= open & ~differing(outHigh, outLow, open);
      }
      values = merged(values, resolved, outLow);
      wanted &= ~resolved;
      if (wanted == 0) return BRIMLE_OK;
    }
    uint64_t before = BRIMLE_POSITION_NONE;
    if (const int status = carrierBefore(a, at, before); status != BRIMLE_OK) return status;
    at = before;
  }
  return BRIMLE_OK;
}

}  // namespace

void leaveMember(brimle_archive* a) {
  SeekState& s = a->seek;
  s.hasToken = false;
  if (!a->inMember) return;
  const unsigned touched = carriedBy(a->entry.method);
  if (touched == 0) return;
  if (!s.decodedWhole && a->reader->forwardOnly() && a->walkEnd == BRIMLE_OK) {
    // Nothing can be read again: the rest is decoded now, so that the
    // members behind it get what it leaves.
    if (!s.started && memberDataStarts(a) != BRIMLE_OK) return;
    Carried ignored;
    s.decodedWhole = decodeWhole(a, ignored);
  }
  s.known = s.decodedWhole ? (s.known & ~touched) | s.knownAfter : s.known & ~touched;
  s.lastCarrier = a->entry.offset;
}

void noteEntry(brimle_archive* a, const Event& e) {
  SeekState& s = a->seek;
  brimle_position& t = s.token;
  t = brimle_position{};
  t.size = sizeof t;
  t.offset = a->scan.base + e.offset;
  t.depth = static_cast<uint32_t>(s.levelCount);
  t.parent = s.levelCount > 0 ? s.levelOffsets[s.levelCount - 1] : BRIMLE_POSITION_NONE;
  t.previous = s.lastCarrier;
  t.type = e.entryType;
  t.carried = static_cast<uint8_t>(s.known);
  const Carried c = a->reader->carried();
  t.repeat_byte = c.repeatByte;
  t.lzw_byte = c.lzwFirstByte;
  s.hasToken = true;
  if (e.type == EventType::directoryBegin) {
    s.levelOffsets[s.levelCount++] = t.offset;  // the level was pushed: there is room
  } else if (e.type == EventType::directoryEnd) {
    if (s.levelCount > 0) --s.levelCount;
  } else if (e.type == EventType::member) {
    s.started = false;
    s.decodedWhole = false;
    s.knownAfter = carriedBy(e.entryType) & s.known;
  }
}

int memberDataStarts(brimle_archive* a) {
  SeekState& s = a->seek;
  s.started = true;
  const unsigned touched = carriedBy(a->entry.method);
  const unsigned unknown = touched & ~s.known;
  if (unknown == 0 || a->reader->forwardOnly()) return BRIMLE_OK;
  const uint64_t at = a->entry.offset;
  const uint32_t depth = static_cast<uint32_t>(s.levelCount);
  Carried values = a->reader->carried();

  // The member's first block from two starts that differ in the unknown
  // bytes.  A run-length stage whose first code is a run puts the repeat
  // byte first; otherwise the first byte is a literal, and the repeat byte
  // is the member's own from then on.  The LZW decoder's byte enters only
  // after a bad code before any string, and its first block shows that.
  std::span<const uint8_t> block;
  (void)entryAt(a, at, depth, with(values, unknown, kTrialLow));
  DataStatus got = a->reader->readBlock(block);
  if (got == DataStatus::readFailed) return BRIMLE_ERR_READ;
  unsigned needed = 0;
  if (got == DataStatus::block) {
    const uint8_t firstLow = block[0];
    if (a->reader->faultsSoFar().badCode) needed |= unknown & BRIMLE_CARRIED_LZW;
    if ((unknown & BRIMLE_CARRIED_REPEAT) != 0) {
      (void)entryAt(a, at, depth, with(values, unknown, kTrialHigh));
      got = a->reader->readBlock(block);
      if (got == DataStatus::readFailed) return BRIMLE_ERR_READ;
      if (got != DataStatus::block || block[0] != firstLow) needed |= BRIMLE_CARRIED_REPEAT;
    }
    // With any output the member leaves bytes of its own: right from here.
    s.knownAfter |= unknown;
  }
  if (needed != 0) {
    if (const int status = derive(a, s.lastCarrier, needed, values); status != BRIMLE_OK) return status;
    s.token.carried = static_cast<uint8_t>(s.token.carried | needed);
    s.token.repeat_byte = values.repeatByte;
    s.token.lzw_byte = values.lzwFirstByte;
  }
  // Back at the member's start, with what it needs.
  const Event& e = entryAt(a, at, depth, values);
  if (e.type != EventType::member || a->scan.base + e.offset != at) return BRIMLE_ERR_READ;
  return BRIMLE_OK;
}

}  // namespace brimle::capi

namespace {

using brimle::capi::SeekState;

// A token the caller gives is at least as large as ours.
bool wholeToken(const brimle_position* p) { return p != nullptr && p->size >= sizeof(brimle_position); }

// Puts the reader at `token`'s entry (depth `depth`) and checks that it is
// the one the token names; the event is in `*event`.
int checkedEntry(brimle_archive* a, const brimle_position& token, uint32_t depth, const brimle::reader::Event** event) {
  const brimle::reader::Event& e = brimle::capi::entryAt(a, token.offset, depth, a->reader->carried());
  *event = &e;
  if (e.type == brimle::reader::EventType::problem) {
    // A token's offset that fails to read, or holds no marker, says so;
    // anything else there is no entry of the archive.
    const int status = brimle::capi::takeEntry(a, e);
    return status == BRIMLE_ERR_READ || status == BRIMLE_ERR_BAD_MARKER ? status : BRIMLE_ERR_ARGUMENT;
  }
  if (e.type == brimle::reader::EventType::endOfArchive || a->scan.base + e.offset != token.offset ||
      e.entryType != token.type ||
      brimle::capi::checkOf(e) != token.check)
    return BRIMLE_ERR_ARGUMENT;
  return BRIMLE_OK;
}

int seekFailed(brimle_archive* a, int status) {
  a->entry = brimle_entry{};
  a->inMember = false;
  a->seek.hasToken = false;
  a->walkEnd = status;
  return a->fail(status);
}

}  // namespace

extern "C" {

int brimle_entry_position(brimle_archive* archive, brimle_position* position) {
  if (archive == nullptr || !wholeToken(position)) return BRIMLE_ERR_ARGUMENT;
  if (!archive->seek.hasToken || archive->walkEnd != BRIMLE_OK) return archive->fail(BRIMLE_ERR_STATE);
  const size_t size = position->size;
  // A newer caller's members beyond ours are left zero.
  std::memset(reinterpret_cast<unsigned char*>(position) + sizeof *position, 0, size - sizeof *position);
  *position = archive->seek.token;
  position->size = size;
  position->check = brimle::capi::checkOfEntry(archive->entry);
  return BRIMLE_OK;
}

int brimle_seek_entry(brimle_archive* archive, const brimle_position* token, const brimle_position* enclosing,
                      size_t enclosing_count) {
  if (archive == nullptr || !wholeToken(token) || (enclosing == nullptr && enclosing_count != 0))
    return BRIMLE_ERR_ARGUMENT;
  brimle_archive* a = archive;
  // The tokens must fit together before anything moves.
  if (token->depth != enclosing_count || enclosing_count > brimle::capi::kMaxDepth) return a->fail(BRIMLE_ERR_ARGUMENT);
  uint64_t parent = BRIMLE_POSITION_NONE;
  for (size_t i = 0; i < enclosing_count; ++i) {
    const brimle_position& d = enclosing[i];
    if (!wholeToken(&d) || d.depth != i || d.type != brimle::reader::kTypeDirectoryBegin || d.parent != parent ||
        (parent != BRIMLE_POSITION_NONE && d.offset <= parent) || d.offset < a->scan.base)
      return a->fail(BRIMLE_ERR_ARGUMENT);
    parent = d.offset;
  }
  if (token->parent != parent || (parent != BRIMLE_POSITION_NONE && token->offset <= parent) ||
      (token->previous != BRIMLE_POSITION_NONE && token->previous >= token->offset))
    return a->fail(BRIMLE_ERR_ARGUMENT);
  if (a->reader->forwardOnly()) return a->fail(BRIMLE_ERR_STATE);
  // Tokens count from the source's first byte, like entries: none lies
  // before the archive's.
  if (token->offset < a->scan.base) return a->fail(BRIMLE_ERR_ARGUMENT);

  // The walk as it stood is left.
  a->entry = brimle_entry{};
  a->inMember = false;
  a->dataDone = false;
  a->memberStatus = BRIMLE_ERR_STATE;
  a->pending = {};
  a->handedOut = 0;
  a->walkEnd = BRIMLE_OK;
  a->lastError = BRIMLE_OK;
  a->lastReason = nullptr;
  a->unsafeFrom = 0;
  a->levels.clear();
  SeekState& s = a->seek;
  s.levelCount = 0;
  s.hasToken = false;

  // The directories around it, each read back and opened as the walk opens it.
  for (size_t i = 0; i < enclosing_count; ++i) {
    const brimle::reader::Event* e = nullptr;
    int status = checkedEntry(a, enclosing[i], static_cast<uint32_t>(i), &e);
    if (status == BRIMLE_OK) status = brimle::capi::takeEntry(a, *e);
    if (status != BRIMLE_OK) return seekFailed(a, status);
    brimle::capi::noteEntry(a, *e);
  }
  const uint32_t depth = static_cast<uint32_t>(enclosing_count);
  const brimle::reader::Event* e = nullptr;
  if (const int status = checkedEntry(a, *token, depth, &e); status != BRIMLE_OK) return seekFailed(a, status);

  // What the members before it leave: the token's bytes where it knows
  // them; the others are found when a member's data need them.
  const unsigned known = token->carried & brimle::capi::kCarriedAll;
  brimle::reader::Carried carried = a->reader->carried();
  if ((known & BRIMLE_CARRIED_REPEAT) != 0) carried.repeatByte = token->repeat_byte;
  if ((known & BRIMLE_CARRIED_LZW) != 0) carried.lzwFirstByte = token->lzw_byte;
  s.known = known;
  s.lastCarrier = token->previous;
  a->entry = brimle_entry{};
  s.hasToken = false;
  // A walk the scan had ended goes on from the entry too.
  a->scan.endAfter = BRIMLE_OK;
  a->scan.openSkip = false;
  if (!a->reader->resumeEntry(token->offset - a->scan.base, depth, carried)) return seekFailed(a, BRIMLE_ERR_READ);
  return BRIMLE_OK;
}

}  // extern "C"
