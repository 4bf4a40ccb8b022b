// The C API's private handle, shared by its memory core (capi/core.cpp) and
// its host part (capi/host.cpp).  Nothing here includes the host layer: the
// core is built alone where there is no operating system.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "brimle.h"
#include "reader/level_path.h"
#include "reader/reader.h"
#include "reader/stub.h"

namespace brimle::capi {

// Room for an entry's path: the names of the open directories (kMaxDepth
// of them) and its own, of up to twelve characters of three UTF-8 bytes
// each, joined by '/' (with a '/' and a NUL behind the last, as LevelPath
// keeps room for): every path fits.
constexpr size_t kMaxDepth = 1024;
constexpr size_t kPathRoom = (kMaxDepth + 1) * (3 * (brimle::reader::kNameSize - 1) + 1) + 1;  // bytes
// A name of 12 characters takes at most 36 bytes in UTF-8.
constexpr size_t kNameRoom = 3 * brimle::reader::kNameSize + 1;
constexpr size_t kDescriptionTextRoom = 3 * brimle::reader::kDescriptionRoom + 1;
constexpr size_t kPasswordRoom = 4096;  // bytes, with the NUL
// Room for the system's text of an errno, with the NUL.
constexpr size_t kSystemReasonRoom = 128;
// Room for brimle_error_string's text: an entry's path, its offset, the
// status's text, a cause and the system's reason.
constexpr size_t kErrorRoom = kPathRoom + 2 * kSystemReasonRoom + 128;

// A Source over a file descriptor; its functions are the host part's
// (capi/host.cpp), so the core holds its storage but never calls the host.
// `forwardOnly`: the descriptor cannot move (a pipe, a socket).
class DescriptorSource final : public brimle::reader::Source {
 public:
  DescriptorSource(int fd, bool owned, bool forwardOnly) : fd_(fd), owned_(owned), forwardOnly_(forwardOnly) {}
  ~DescriptorSource() override;
  DescriptorSource(const DescriptorSource&) = delete;
  DescriptorSource& operator=(const DescriptorSource&) = delete;
  long read(uint8_t* buffer, size_t size) override;
  bool seekRelative(int64_t distance) override;
  bool forwardOnly() const override { return forwardOnly_; }
  // The errno of the last read or move that failed, 0 when none has, and
  // the system's text for it ("" for 0).
  int error() const { return error_; }
  const char* errorText() const { return errorText_.data(); }

 private:
  void recordError(int errorNumber);

  int fd_;
  bool owned_;
  bool forwardOnly_;
  int error_ = 0;
  std::array<char, kSystemReasonRoom> errorText_{};
};

// `forwardOnly`: there is no seek, or it failed the move by 0 made when the
// archive was opened.
class CallbackSource final : public brimle::reader::Source {
 public:
  CallbackSource(const brimle_callbacks& callbacks, bool forwardOnly)
      : callbacks_(callbacks), forwardOnly_(forwardOnly) {}
  long read(uint8_t* buffer, size_t size) override { return callbacks_.read(callbacks_.user, buffer, size); }
  bool seekRelative(int64_t distance) override {
    return !forwardOnly_ && callbacks_.seek(callbacks_.user, distance) == 0;
  }
  bool forwardOnly() const override { return forwardOnly_; }

 private:
  brimle_callbacks callbacks_;
  bool forwardOnly_;
};

// The one Source a handle reads from, built in place.
union SourceStorage {
  SourceStorage() {}
  ~SourceStorage() {}
  DescriptorSource descriptor;
  CallbackSource callbacks;
  brimle::reader::MemorySource memory;
};

// The options of an open, from either form the caller gives.
struct OpenSettings {
  const char* password = nullptr;
  unsigned inputCapacity = 0;   // a request: see reader::capacitiesFor
  unsigned outputCapacity = 0;
  unsigned flags = 0;           // BRIMLE_OPEN_ flags
  uint64_t memberLimit = 0;     // 0: the header's size
  uint64_t totalLimit = 0;      // 0: none
};

// The BRIMLE_OPEN_ flags this library knows; any other bit is refused.
inline constexpr unsigned kKnownOpenFlags = BRIMLE_OPEN_SCAN;

// Takes a caller's growable struct (its first member its size in bytes,
// `givenSize`) into `ours`, this library's struct of `ourSize` bytes set to
// its defaults: the members both know are copied, the rest of `ours` keeps
// its defaults.  False when the caller's struct is shorter than `least`, or
// when a newer caller sets a member beyond ours (a byte past `ourSize` that
// is not zero): an option is never dropped unseen.
inline bool takeGrowable(const void* given, size_t givenSize, void* ours, size_t ourSize, size_t least) {
  if (givenSize < least) return false;
  const auto* bytes = static_cast<const unsigned char*>(given);
  for (size_t i = ourSize; i < givenSize; ++i)
    if (bytes[i] != 0) return false;
  std::memcpy(ours, given, givenSize < ourSize ? givenSize : ourSize);
  return true;
}

// Where the archive starts in its source, and the recovery scan's state
// (capi/scan.cpp).
struct ScanState {
  uint64_t base = 0;  // the archive's first byte, from where the reading began
  // The source's length from base, measured at the first scan.
  uint64_t length = brimle::reader::kUnknownLength;
  bool measured = false;
  // The range found at open is the first entry (from 0, `openTo` bytes).
  bool openSkip = false;
  bool openStub = false;  // that range is an executable in front of the archive
  uint64_t openTo = 0;
  // What ends the walk behind the skipped range just given; BRIMLE_OK
  // while it goes on.  `endAt`: where (the range's end, in the reader's
  // offsets), which brimle_error_offset gives.
  int endAfter = BRIMLE_OK;
  uint64_t endAt = 0;
  // A source read forward only, behind the bytes of it the finder read.
  brimle::reader::StartFinder finder;
  brimle::reader::HeldSource held;
  brimle::reader::EntryHeader whole{};  // a whole entry passed over: its header

  // Back to the state before an archive's start is found (the finder's
  // buffer is left: it is written before it is read).
  void reset() {
    base = 0;
    length = brimle::reader::kUnknownLength;
    measured = false;
    openSkip = false;
    openStub = false;
    openTo = 0;
    endAfter = BRIMLE_OK;
    endAt = 0;
  }
};

// Random access (capi/seek.cpp): what the walk knows of the state decoding
// hands from member to member, the current entry's token and the markers
// of the open directories.
struct SeekState {
  // The BRIMLE_CARRIED_ bits of what the reader's decoders hold right now:
  // the state every member before the reader's position, decoded whole,
  // would have left.
  unsigned known = BRIMLE_CARRIED_REPEAT | BRIMLE_CARRIED_LZW;
  uint64_t lastCarrier = BRIMLE_POSITION_NONE;  // the last member passed whose method hands state on
  // The current member.
  bool started = false;       // its data were begun (memberDataStarts ran)
  bool decodedWhole = false;  // the reader gave the end of its bytes
  unsigned knownAfter = 0;    // the bits its whole decoding leaves right
  bool hasToken = false;      // token is the current entry's
  brimle_position token{};
  std::array<uint64_t, kMaxDepth> levelOffsets;  // markers of the open directories, outermost first
  size_t levelCount = 0;
};

// A directory level open around the current entry, as the extraction
// (capi/extract.cpp) enters it on disk: its stored name (NUL-terminated),
// its DOS date and time, and the number of its directory begin on the
// handle, counted from 1 and never reused (not even by
// brimle_reopen_memory), which tells one level from another at the same
// depth.
struct LevelRecord {
  std::array<uint8_t, brimle::reader::kNameSize> name;
  uint16_t date;
  uint16_t time;
  uint64_t serial;
};

// The local midnights of recent DOS date words, kept so that most entries
// of a walk need no mktime (which reads the zone's rules anew at every
// call: 2 microseconds an entry when TZ is not set).  A date's slot is its
// word's lowest bits, so the dates of nearby days each keep their own.
struct DateCache {
  enum class State : uint8_t {
    empty,      // no date in the slot
    seenOnce,   // `date` met once, converted by mktime alone
    linear,     // no change of the clock's offset within 33 hours of its midnight
    irregular,  // a change within them: each time goes through mktime
  };
  struct Slot {
    State state = State::empty;
    uint16_t date = 0;
    int64_t midnight = 0;  // the moment of its 00:00:00 (fields rolled over), when linear
  };
  static constexpr size_t kSlots = 16;
  std::array<Slot, kSlots> slots{};
};

}  // namespace brimle::capi

struct brimle_archive {
  brimle::capi::SourceStorage storage;
  brimle::reader::Source* source = nullptr;
  brimle::reader::Reader* reader = nullptr;
  alignas(brimle::reader::Reader) unsigned char readerStorage[sizeof(brimle::reader::Reader)];
  std::array<uint8_t, brimle::capi::kPasswordRoom> password{};
  brimle::reader::Options readerOptions;  // as opened, kept for brimle_reopen_memory
  brimle::capi::OpenSettings settings;      // as opened; its password pointer is cleared

  brimle_entry entry{};
  bool inMember = false;     // the last entry was a member
  bool dataDone = false;     // its bytes are all out
  int memberStatus = BRIMLE_ERR_STATE;
  uint64_t handedOut = 0;    // bytes of the member taken from the reader, at most its header's size
  uint64_t memberRoom = UINT64_MAX;  // the member's cap: its limit, or no more than the header's size
  uint64_t totalRoom = UINT64_MAX;   // bytes all later members together may still give
  std::span<const uint8_t> pending;  // decoded bytes not yet handed to the caller
  int lastError = BRIMLE_OK;
  // The cause of lastError when its status text does not say it; null
  // otherwise.  Static storage.  (errorText holds the whole text; code that
  // clears lastError by hand may clear this too: brimle_error_string and
  // brimle_errno read nothing else once lastError is BRIMLE_OK.)
  const char* lastReason = nullptr;
  // The errno behind lastError when a descriptor's read or move caused it;
  // 0 otherwise.
  int lastErrno = 0;
  // Where lastError happened (as entry offsets count), or
  // BRIMLE_POSITION_NONE when it has no place.
  uint64_t lastOffset = BRIMLE_POSITION_NONE;
  // The descriptor source the handle reads, or null for the other kinds:
  // where a failed read's errno is found.
  const brimle::capi::DescriptorSource* descriptor = nullptr;
  // What ended the walk (BRIMLE_END or an error), given again by every later
  // brimle_next_entry(); BRIMLE_OK while it goes on.  The reader repeats its
  // own ends, but not one the handle decides (a nesting too deep for it).
  int walkEnd = BRIMLE_OK;
  // The depth of the outermost open level whose name is unsafe (the levels'
  // depth once it is open), or 0 when every open level's name is safe.
  size_t unsafeFrom = 0;
  brimle::capi::ScanState scan;

  std::array<char, brimle::capi::kNameRoom> name{};
  std::array<char, brimle::capi::kDescriptionTextRoom> description{};
  // The open levels and the current entry's path.
  brimle::reader::LevelPath<brimle::capi::kPathRoom, brimle::capi::kMaxDepth> levels;
  brimle::capi::SeekState seek;
  // The open levels for the extraction, levelRecords[i] for the level at
  // depth i + 1 (not zeroed: each is written when its level opens).
  std::array<brimle::capi::LevelRecord, brimle::capi::kMaxDepth> levelRecords;
  uint64_t directoriesBegun = 0;
  // The archive file's identity (device, inode) when it was opened from a
  // path or a descriptor (capi/host.cpp), which the extraction never writes;
  // both zero for memory and callbacks.
  uint64_t fileDevice = 0;
  uint64_t fileInode = 0;
  // The extraction's state, made by its first call (capi/extract.cpp), and
  // the function that frees it with the handle.
  void* extraction = nullptr;
  void (*freeExtraction)(void*) = nullptr;
  brimle::capi::DateCache dates;  // for the entries' mtime
  // brimle_error_string's text for lastError (see describe in capi/detail.cpp),
  // last: it is written only on a failure.
  std::array<char, brimle::capi::kErrorRoom> errorText{};

  ~brimle_archive() {
    if (freeExtraction != nullptr) freeExtraction(extraction);
    if (reader != nullptr) reader->~Reader();
    if (source != nullptr) source->~Source();
  }

  // Records `status` (BRIMLE_OK clears the record) as the last error, with
  // its `reason` when its status text does not say it; gives `status`.
  int fail(int status, const char* reason = nullptr);
  // The same for a failure of the walk at `offset` (the entry that failed),
  // before any entry of it is taken.
  int failAt(int status, uint64_t offset, const char* reason = nullptr);
};

namespace brimle::capi {

// Makes the reader of `a` over its source with `settings` and hands the
// handle to `*out`.  Gives BRIMLE_OK, or BRIMLE_ERR_NOT_ARCHIVE (then `a` is
// freed).
int openWith(brimle_archive** out, brimle_archive* a, const OpenSettings& settings);

// The brimle_status of a problem the reader met.
int statusOfProblem(brimle::reader::Problem p);

// Builds the reader of `a` over its source (readerOptions and settings
// set) where the archive starts: at once for an archive, behind the stub
// of a self-extracting file, and with BRIMLE_OPEN_SCAN at the first entry
// found in any other file (the range before it given as the first entry).
// Gives BRIMLE_OK (the walk may have ended already: a read that failed),
// BRIMLE_ERR_NOT_ARCHIVE, BRIMLE_ERR_READ (a move of the source failed
// while its start was looked for: the reader may stand anywhere), or
// BRIMLE_ERR_STATE (the scan on a source read forward only, refused before
// any read, the reader null) (capi/scan.cpp).
int startArchive(brimle_archive* a);

// Called by brimle_next_entry before it asks the reader: gives true with
// `status` when the scan decides the step (the range found at open, or the
// end behind a skipped range given last).
bool scanDecides(brimle_archive* a, int& status);

// After the reader's problem `e` (takeEvent gave its status): true when
// the scan looks past it (BRIMLE_OPEN_SCAN set and a problem it passes
// over).  scanPast then fills the handle's entry with the skipped range
// and gives BRIMLE_OK, or gives BRIMLE_ERR_READ (a read or a move failed),
// or BRIMLE_ERR_TOO_DEEP (a whole entry's path has no room).
bool scans(const brimle_archive* a, const brimle::reader::Event& e);
int scanPast(brimle_archive* a);

// Reads a caller's options (null: the defaults) into `settings`.  Gives
// false when they are not valid: capacities the reader does not have, an
// unknown flag, or (the growable form) a size too small for its first
// members or members beyond the library's own that are not zero.
bool readOptions(const brimle_options* options, OpenSettings& settings);
bool readOptions(const brimle_open_options* options, OpenSettings& settings);

// Fills the handle's entry from a reader event (as brimle_next_entry does,
// the open levels and the path included); gives its status.
int takeEntry(brimle_archive* a, const brimle::reader::Event& e);

// Fills the fields of the handle's entry that an entry header gives: the
// raw name (pointing into `header`, which must outlive the entry), the
// sizes, the DOS date and time, the CRC, the unsafe-name flag (added to the
// flags set) and the name as UTF-8.  The path and mtime are the caller's.
void takeHeaderFields(brimle_archive* a, const brimle::reader::EntryHeader& header, uint8_t nameLength);

// The walk's hooks of random access (capi/seek.cpp).
// Before the next entry is taken: the member left hands its state on, or
// makes it unknown when it was not decoded whole (over a Source read
// forward only its rest is decoded then, as nothing can be read again).
void leaveMember(brimle_archive* a);
// After an entry was taken: its token, and the open directories' markers.
void noteEntry(brimle_archive* a, const brimle::reader::Event& e);
// Before the current member's first block: when what the members before
// left is unknown and its data need it, decodes them to find it.  Gives
// BRIMLE_OK or the error that ends the walk.
int memberDataStarts(brimle_archive* a);
// The reader gave the end of the current member's bytes.
inline void memberDataEnded(brimle_archive* a) { a->seek.decodedWhole = true; }

// The moment of DOS `date` and `time` words taken as local time, in seconds
// since 1970, as the DOS program stamps a file it writes: mktime with the
// fields as the words give them (out-of-range ones roll over) and daylight
// saving time left to it; -1 when mktime cannot represent it.  A time word
// reaches at most 32 hours and 5 minutes past midnight (hour 31, minute
// 63, 62 seconds), so on a date whose clock keeps one offset from its
// midnight for 33 hours the moment is its midnight plus the time's
// seconds.  The first time of a date goes through mktime alone (an
// archive of dates all different costs no more than one mktime an entry);
// at the second, `cache` learns the date's midnight and whether the offset
// holds, and from then on mktime is called again only on a date whose
// offset changes.
int64_t dosMoment(DateCache& cache, uint16_t date, uint16_t time);

// A new handle with no source yet, or null when there is no memory.
// Default-initialised: the reader's storage and the path's text are not
// zeroed first (they are written before they are read).
brimle_archive* newArchive();

}  // namespace brimle::capi
