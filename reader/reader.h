// The archive reader: walks one archive's entries over a Source and decodes
// its members, with no I/O of its own beyond the Source and no global state.
//
// A Reader yields events one at a time (next): a member, a directory begin
// or end, a description, the end of the archive, or a problem.  After a
// member event the member's decoded bytes come out block by block
// (readBlock), and at their end memberReport() gives the CRC verdict and
// what the decoder found.  A caller that does not want a member's bytes
// simply asks for the next event: the reader passes over the rest of the
// member's data, found by its compressedSize, so the walk can go on after a
// member that failed.
//
// Every buffer lives inside the Reader object, which is made once per
// archive; nothing is allocated per entry or per byte.  Readers share
// nothing, so any number can run at once in any threads.
//
// How the bytes flow for one member (the row of its method, reader/methods.h):
//
//   Source --refill--> InputBuffer --Unscramble in place--> run span
//     method 2:  run span ------------------------------> block
//                (without a password, data beyond the first chunk comes
//                straight from the Source when it lends it: Source --> block)
//     method 3:  run span --RunLength--> OutputBuffer --> block
//     method 8:  run span --Lzw--> WorkBuffer --RunLength--> OutputBuffer --> block
//     method 9:  run span --Lzw--> WorkBuffer ------------------------------> block
//     method 10: run span --Sliding--> WorkBuffer --RunLength--> OutputBuffer --> block
//
// Every block passes the CRC-16 once, in order, before it is handed out.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "decoders/crc16.h"
#include "decoders/decoder.h"
#include "decoders/unscramble.h"
#include "reader/archive.h"
#include "reader/methods.h"
#include "reader/source.h"

namespace brimle::reader {

// ---- Buffer sizes (bytes) ---------------------------------------------------

inline constexpr uint16_t kInputCapacityLarge = 20000;
inline constexpr uint16_t kInputCapacitySmall = 5500;  // when memory is short
inline constexpr uint16_t kWorkCapacity = 20000;
inline constexpr uint16_t kOutputCapacityLarge = 40000;
inline constexpr uint16_t kOutputCapacitySmall = 5500;  // when memory is short
// The run-length expansion leaves this many bytes of the OutputBuffer free.
inline constexpr uint16_t kOutputSpare = 4;
// Spare bytes behind each buffer: a decoder that loads whole words near the
// end of a buffer never reaches past its storage.
inline constexpr size_t kBlockSlack = 16;
// Largest block of stored data lent by the source and handed out where it
// lies (bytes): large, so that the writes behind it are few.  brimle on a
// 100 MB stored member, medians of 25 runs: 256 KiB pieces 43-56 ms, 1 MiB
// 37.5, 4 MiB 35.3-35.8, 8 MiB 34.7-35.2, 16 MiB 35.4-36.3.
inline constexpr uint32_t kLendPiece = 1u << 22;

// The bytes the scan after a problem looks at to judge one candidate entry:
// its marker, type and header, or a directory end and the entry behind it.
inline constexpr unsigned kScanLook = kEntryHeadSize + kEntryHeadSize + kHeaderSize;

// Raw archive bytes.  Valid bytes are at offsets 0 to fill - 1.
struct InputBuffer {
  uint16_t capacity = kInputCapacityLarge;  // 20000, or 5500 when memory is short
  uint16_t fill = 0;                        // valid bytes
  uint16_t readPos = 0;                     // next byte to hand out
  uint16_t unscrambleMark = 0;              // first byte of the chunk not yet unscrambled
  uint16_t keptCount = 0;                   // bytes at the front that survive the next refill
  bool atEnd = false;                       // a refill left the buffer empty; never cleared
};

// The buffer capacities a reader works with.
struct Capacities {
  uint16_t input = kInputCapacityLarge;
  uint16_t output = kOutputCapacityLarge;
  bool valid = true;  // each request was its buffer's large or small capacity
};

// The capacities in force for the requested ones: each buffer's small
// capacity when exactly that is asked for, its large one for anything else.
[[nodiscard]] constexpr Capacities capacitiesFor(uint32_t input, uint32_t output) {
  Capacities c;
  c.input = input == kInputCapacitySmall ? kInputCapacitySmall : kInputCapacityLarge;
  c.output = output == kOutputCapacitySmall ? kOutputCapacitySmall : kOutputCapacityLarge;
  c.valid = (input == kInputCapacitySmall || input == kInputCapacityLarge) &&
            (output == kOutputCapacitySmall || output == kOutputCapacityLarge);
  return c;
}

// Writes the key the unscrambling takes for `password` into `key`: its bytes
// as given, letters a to z as A to Z, cut to key.size() bytes.  Gives the
// key's length.
inline size_t passwordKey(std::string_view password, std::span<uint8_t> key) {
  const size_t n = std::min(password.size(), key.size());
  for (size_t i = 0; i < n; ++i) {
    const char c = password[i];
    key[i] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  }
  return n;
}

struct Options {
  uint16_t inputCapacity = kInputCapacityLarge;    // kInputCapacityLarge or kInputCapacitySmall
  uint16_t outputCapacity = kOutputCapacityLarge;  // kOutputCapacityLarge or kOutputCapacitySmall
  std::span<const uint8_t> password;               // the key as the unscrambling uses it; empty: none
  // A header is taken only with one byte more behind it in the buffer, as
  // the DOS program's buffer needs: a whole header at the very end of the
  // archive is then a header cut short.  Off, a whole header is taken
  // wherever it ends (the C API).
  bool byteBehindHeader = true;
};

enum class EventType : uint8_t {
  member,          // a member file; its bytes come from readBlock
  directoryBegin,  // a directory; the entries inside it follow
  directoryEnd,    // the innermost open directory closes
  description,     // the description of an informational entry
  endOfArchive,    // the end-of-archive entry; the walk is over
  problem,         // the walk cannot go on; see Event::problem
};

enum class Problem : uint8_t {
  none,
  noEndEntry,      // the archive ends where a marker or type byte is due
  badMarker,       // a byte other than 0x1A where a marker is due
  problemType,     // a type this reader cannot handle
  headerCutShort,  // the archive ends inside a header
  badName,         // a name field without its NUL
  endsBehindType,  // the archive ends right behind a type byte other than 0 and 31
  readFailed,      // the Source failed to read
  seekFailed,      // the Source failed to move
};

struct Event {
  EventType type = EventType::problem;
  uint8_t entryType = 0;         // the type byte (the method of a member)
  Problem problem = Problem::none;
  uint32_t depth = 0;            // directories open around the entry, before it takes effect
  uint64_t offset = 0;           // the entry's marker (of a problem: the entry that failed), counted from the Source's first position
  EntryHeader header{};          // member and directory begin
  uint8_t nameLength = 0;        // name bytes before the NUL in header.name
  // A description: the bytes shown (code page 437, at most kDescriptionRoom
  // - 1), valid until the next call of next(), and the text's whole length.
  const uint8_t* text = nullptr;
  uint16_t textLength = 0;
  uint16_t descriptionLength = 0;
  // The description's whole bytes (descriptionLength of them) where the
  // reader holds them, valid until the next call of next().
  const uint8_t* rawText = nullptr;
};

// The byte a walk starts on (Reader::opening).
enum class Opening : uint8_t {
  marker,      // the entry marker
  other,       // any other byte: not an archive, or one behind a stub
  empty,       // the source holds nothing
  readFailed,  // the first read failed; next() gives the problem readFailed
};

enum class DataStatus : uint8_t {
  block,       // `block` holds the next decoded bytes, valid until the next call
  end,         // the member's bytes are all out; memberReport() is final
  readFailed,  // the Source failed to read; the walk is over
};

// What came of one member, final once readBlock has given end.
struct MemberReport {
  uint16_t crc = 0;          // CRC-16 of every byte handed out
  bool crcMatches = false;   // crc equals the header's CRC
  decoders::Faults faults;   // what the method's decoder found in the data
  bool cutShort = false;     // the archive ended inside the member's data
  uint64_t produced = 0;     // bytes handed out
};

// The state decoding one member leaves to the members after it: the
// run-length repeat byte (methods 3, 8 and 10: a member whose data begins
// with a run repeats it) and the LZW decoder's last first byte (methods 8
// and 9: a member whose first codes are bad defines its first strings with
// it).  Stored members, the password's key stream and the sliding window
// begin anew with every member.
struct Carried {
  uint8_t repeatByte = 0;
  uint8_t lzwFirstByte = 0;
};

// True for the problems after which Reader::scanAfterProblem can look for the
// next entry: badMarker, problemType, headerCutShort and badName.
[[nodiscard]] constexpr bool scannable(Problem p) {
  return p == Problem::badMarker || p == Problem::problemType || p == Problem::headerCutShort ||
         p == Problem::badName;
}

// Where the walk goes on after a problem (Reader::scanAfterProblem).
struct ScanResult {
  bool found = false;       // a plausible entry was found; next() gives it
  // The range is exactly one entry of a type this reader cannot handle,
  // passed over by its own size; its type and header are below.
  bool wholeEntry = false;
  uint64_t from = 0;        // first byte passed over: the start of the entry that failed
  uint64_t to = 0;          // the entry found, or the end of the source when none was
  uint8_t entryType = 0;    // wholeEntry: the type byte
  EntryHeader header{};     // wholeEntry: the header as it stands
  uint8_t nameLength = 0;   // wholeEntry: name bytes before the NUL
  // The source reads forward only: the scan, which reads back and ahead,
  // did not run, and the walk stays over.
  bool needsSeek = false;
};

class Reader {
 public:
  // Reads from `source`, which must outlive the Reader, from its position
  // now, with the capacities capacitiesFor gives for the options' ones; a
  // password longer than the unscrambling's room is cut.
  Reader(Source& source, const Options& options);
  ~Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Before the first next(): reads the first chunk of the source and tells
  // what byte the walk starts on.  Nothing is passed over: next() takes the
  // first entry from the same bytes.
  [[nodiscard]] Opening opening();

  // Takes the next entry.  Shows nothing and decides nothing: a description
  // and every problem are events.  After endOfArchive or a problem every
  // further call gives the same event again.  A member's bytes not yet read
  // are passed over.
  [[nodiscard]] const Event& next();

  // The next block of the current member's decoded bytes.  Needs the last
  // event to be a member; gives end at once otherwise.
  [[nodiscard]] DataStatus readBlock(std::span<const uint8_t>& block);

  // The current member's outcome (complete after readBlock gave end).
  [[nodiscard]] const MemberReport& memberReport() const { return report_; }

  // After a problem event of badMarker, problemType, headerCutShort or
  // badName: looks for the next plausible entry, starting at the byte behind
  // the start of the entry that failed.  `sourceLength` is the number of
  // bytes the Source holds from where the reader began.  An entry is
  // plausible when its marker, a known type, a NUL-terminated name of
  // printable bytes and sizes within the source stand there, and the bytes
  // at its end (behind the header for a directory) begin a plausible entry
  // too or are the end of the source.  An entry of a type the reader cannot
  // handle whose header is whole and plausible is passed over by its size.
  // When one is found the walk goes on there (the next call of next() gives
  // it) and the directory depth stays as it was; otherwise, and after any
  // other event, the walk stays over.  Uses the reader's buffers; moves the
  // Source.  Reads the source forward once, and beside that reads only
  // where a candidate whose header holds up points to the entry behind it
  // beyond what the scan holds in memory.  Over a Source read forward only
  // it does nothing and gives needsSeek; an archive behind another
  // program's stub, found by this scan, needs a Source that moves too.  A
  // move of the Source that fails ends the walk with seekFailed.
  [[nodiscard]] ScanResult scanAfterProblem(uint64_t sourceLength);

  // The Source's position behind the last byte the reader took from it,
  // counted from where it began: the bytes it has read, less any it moved
  // back over, plus any it moved past.  It runs ahead of the walk by up to
  // one chunk of the InputBuffer.  For a progress figure.
  [[nodiscard]] uint64_t sourcePosition() const { return position_; }

  // True when the reader reads its Source forward only (Source::forwardOnly).
  [[nodiscard]] bool forwardOnly() const { return forwardOnly_; }

  // The buffer capacities in force.
  [[nodiscard]] uint16_t inputCapacity() const { return input_.capacity; }
  [[nodiscard]] uint16_t outputCapacity() const { return outputCapacity_; }

  // ---- Random access (reader/resume.cpp) ----
  // The decoders' state now, as the next member takes it over.
  [[nodiscard]] Carried carried() const;
  // Puts the walk at the entry whose marker is at `at` (counted from the
  // Source's first position), with `depth` directories open around it and
  // the decoders holding `carried`, as if the walk had come there: the next
  // call of next() takes that entry.  The buffer starts empty; the password
  // and the capacities stay.  Needs a Source that moves; gives false when
  // the move fails (the walk then stays over with seekFailed).
  [[nodiscard]] bool resumeEntry(uint64_t at, uint32_t depth, const Carried& carried);
  // What the current member's decoder has found so far in its data (the
  // report's faults before the member's end).
  [[nodiscard]] decoders::Faults faultsSoFar() const;


 private:
  // Where the walk stands between calls of next().
  enum class Walk : uint8_t {
    atEntry,        // readPos on the next marker (or the buffer used up)
    inMember,       // a member event was given; its data starts at readPos
    skipInfo,       // a description was given; its entry is still to pass over
    over,           // endOfArchive or a problem was given
  };
  // Where the current member's decoding stands.
  enum class Phase : uint8_t {
    idle,       // no member, or its bytes not asked for yet
    running,    // run rows over the member's chunks
    finishing,  // the data is used up; the decoder and the buffers are flushed
    done,       // every byte is out and the report is final
  };
  // Refills the buffer behind the kept bytes.  Gives false at the end of the
  // input, or when the read fails (readFailed_ then set).
  [[nodiscard]] bool refillInput();
  // Puts the unread bytes at 0 and fills the chunk behind them: reads them
  // again after a move back, or, from a Source read forward only, keeps
  // them.  Gives false as refillInput does, or when the move fails.
  [[nodiscard]] bool makeRoomForHeader();
  // Passes over `size` data bytes that start `from` bytes behind readPos.
  void skipData(uint32_t from, uint32_t size);
  // Reads and drops the next `distance` bytes of a Source read forward only
  // (through the WorkBuffer); stops at its end.
  void dropForward(uint64_t distance);
  // Moves the Source; a failed move sets readFailed_ and seekFailed_.
  [[nodiscard]] bool moveSource(int64_t distance);
  // The problem a failed read or move ends the walk with.
  [[nodiscard]] Problem failure() const;
  [[nodiscard]] const Event& problem(Problem what);
  [[nodiscard]] bool describe();
  void passOverMember();

  // Member pipeline steps.
  void startMember();
  void openSpan();
  // Accounts for the span after a run; gives true when the entry goes on in
  // a refilled buffer.
  [[nodiscard]] bool advanceAfterRun(size_t kept);
  [[nodiscard]] bool decodeStep(std::span<const uint8_t>& block);
  [[nodiscard]] bool flushWork(std::span<const uint8_t>& block);
  [[nodiscard]] bool handOutOutput(std::span<const uint8_t>& block);
  [[nodiscard]] bool lendStored(std::span<const uint8_t>& block);
  void finishReport();

  CheckedSource source_;  // every read, move and lend of the Source goes through it
  uint64_t position_ = 0;     // source position behind the last byte read, from its start
  bool sourceEnded_ = false;  // a refill met the end of the source
  bool readFailed_ = false;   // a read or a move of the source failed
  bool seekFailed_ = false;   // it was a move
  bool forwardOnly_ = false;  // the source reads forward only: never moved
  bool lendStored_ = true;    // stored data may be lent by the source (no password)
  unsigned headerNeed_ = kHeaderAndOne;  // bytes behind the type byte a header is taken with

  InputBuffer input_{};
  uint16_t outputCapacity_ = kOutputCapacityLarge;
  // The InputBuffer and the WorkBuffer share one block, the WorkBuffer directly
  // behind the InputBuffer's capacity.
  // Not zeroed when the reader is made: the reader reads only bytes below a
  // fill it has written, and a decoder only the span it is given.
  alignas(64) std::array<uint8_t, kInputCapacityLarge + kWorkCapacity + kBlockSlack> inputAndWork_;
  alignas(64) std::array<uint8_t, kOutputCapacityLarge + kBlockSlack> output_;
  uint8_t* work_ = nullptr;  // the WorkBuffer inside inputAndWork_

  // Scan helpers (reader/scan.cpp).
  // Reads up to `size` bytes at `at` (from the source's first position) into
  // `out`; gives the number read, or -1 when the read fails.
  [[nodiscard]] long readAt(uint64_t at, uint8_t* out, size_t size);
  // Puts the walk at `at`, with an empty buffer.  Gives false when the move
  // fails; the walk then stays over.
  [[nodiscard]] bool resumeAt(uint64_t at);

  Walk walk_ = Walk::atEntry;
  uint64_t entryStart_ = 0;  // offset of the entry next() last began to read
  uint32_t depth_ = 0;  // directories open
  Event event_{};
  std::array<uint8_t, kDescriptionRoom> description_{};

  // The member being decoded.
  Phase phase_ = Phase::idle;
  const Method* method_ = nullptr;  // the row of the member's method
  uint32_t remaining_ = 0;     // the entry's data bytes not yet handed out (compressedSize)
  bool spanOpen_ = false;      // the run span of this chunk is unscrambled and measured
  uint16_t spanLength_ = 0;    // the run span's length from readPos
  uint16_t spanUsed_ = 0;      // bytes of the span the decoder took
  bool moreFollows_ = false;   // the entry's data goes on beyond the span
  bool decoderEnded_ = false;  // the decoder met its end; the rest of the data is passed over
  bool flushing_ = false;      // the WorkBuffer is being passed on
  bool expandHolds_ = false;   // the expansion filled its output and may hold more of a run
  bool decoderFinished_ = false;  // the decoder's own finish is done
  uint16_t workFill_ = 0;      // bytes in the WorkBuffer
  uint16_t workPos_ = 0;       // bytes of the WorkBuffer passed on
  uint16_t outFill_ = 0;       // bytes in the OutputBuffer
  MemberReport report_{};

  decoders::Unscramble unscramble_;
  decoders::Crc16 crc_;
  Decoders decoders_;  // the methods' decoders, each made when a member first needs it
};

}  // namespace brimle::reader
