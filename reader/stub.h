// Where an archive starts in a file that may hold a program in front of it:
// our own self-extracting files (the brimle program with its settings
// block marked self-extracting, the archive behind it at the offset the
// block holds) and files that start as another program's executable, whose
// archive only the scan after a problem can find.  Pure: over bytes in
// memory, or over a Source with a small buffer of the finder's own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "reader/source.h"

namespace brimle::reader {

// The settings block lies in the stub, and the stub ends within the first
// 64 KiB (the block's archive offset has 16 bits): these first bytes of a
// file tell whether it is one of our self-extracting files, and where its
// archive starts.
inline constexpr size_t kStubRoom = 0x10000;  // bytes

// The length of a source that has not been measured.
inline constexpr uint64_t kUnknownLength = UINT64_MAX;

// Finds our self-extract block in the first `size` bytes of a file (blocks
// are looked for in the first kStubRoom of them).  Gives the archive's
// offset: that of the first block whose self-extract flag is set and whose
// offset, not 0, lies inside the bytes given with an entry marker there; 0
// when there is none.  A file shorter than kStubRoom is given whole.
[[nodiscard]] uint64_t selfExtractOffset(const uint8_t* bytes, size_t size);

// True when the bytes start as an executable: a DOS program ("MZ") or an
// ELF file.
[[nodiscard]] bool executableStub(const uint8_t* bytes, size_t size);

// What the first bytes of a source are (findArchiveStart).
enum class StartKind : uint8_t {
  archive,      // an entry marker at its first byte
  selfExtract,  // our self-extracting file; the archive at `offset`
  executable,   // another program's executable: only the scan finds an archive in it
  other,        // anything else
  empty,        // the source holds nothing
  readFailed,   // a read of the source failed
  moveFailed,   // a move of the source failed: where it stands is not known
};

struct ArchiveStart {
  StartKind kind = StartKind::other;
  uint64_t offset = 0;  // selfExtract: the archive's first byte, from where the source stood
};

// Looks at the first bytes of `source` from where it stands, reading up to
// kStubRoom of them in pieces.  A source that moves is left where it was
// (whatever the kind); the caller moves it to the archive.  A source read
// forward only cannot go back: after `archive` and `selfExtract` the bytes
// of the archive already read are in held() (the rest follow in the
// source), and the caller's reader checks the marker of a self-extracting
// file's archive; a block whose archive starts within bytes read and gone
// is passed over (it cannot be reached); after any other kind some of the
// source's bytes are gone.  `length` (kUnknownLength when not known) only
// rules out blocks that point past the end.
class StartFinder {
 public:
  [[nodiscard]] ArchiveStart find(Source& source, uint64_t length);
  // From a source read forward only: the archive's first bytes, read
  // already; valid while the finder lives.
  [[nodiscard]] std::span<const uint8_t> held() const { return held_; }

 private:
  // Bytes read in one piece; a block may run across the end of a piece, so
  // the last bytes of one are kept in front of the next.
  static constexpr size_t kPiece = 4096;
  std::array<uint8_t, kPiece> piece_{};
  std::span<const uint8_t> held_;
};

// A Source that gives bytes already read from a source read forward only
// and then that source's bytes: the reader after a look at its start.
class HeldSource final : public Source {
 public:
  void hold(Source& inner, std::span<const uint8_t> bytes) {
    inner_ = &inner;
    held_ = bytes;
  }
  [[nodiscard]] long read(uint8_t* buffer, size_t size) override;
  bool seekRelative(int64_t distance) override { return held_.empty() && inner_->seekRelative(distance); }
  [[nodiscard]] bool forwardOnly() const override { return inner_->forwardOnly(); }

 private:
  Source* inner_ = nullptr;
  std::span<const uint8_t> held_;
};

// Sets `length` to the length of `source` from where it stands, found
// without reading it through: a move past the end succeeds and a read there
// gives nothing, so a gallop and a halving of one-byte reads find the end in
// about twice the length's bit count of reads and moves.  The source is put
// back where it stood.  Gives false when a read or a move fails; `length`
// is kUnknownLength when the source seems to have no end (bytes beyond
// kLongestMeasured).
inline constexpr uint64_t kLongestMeasured = uint64_t{1} << 62;
[[nodiscard]] bool measureLength(Source& source, uint64_t& length);

}  // namespace brimle::reader
