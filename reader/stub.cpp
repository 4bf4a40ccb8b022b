// Finding the archive in a file that may start with a program: our
// settings block, another program's executable, and the length of a source
// for the scan that finds an archive behind such a program.
#include "reader/stub.h"

#include <algorithm>
#include <cstring>

#include "layouts/settings_block.h"
#include "reader/archive.h"
#include "reader/bytes.h"

namespace brimle::reader {

namespace {

namespace block = layouts::block;

// True when a settings block marked self-extracting starts at `bytes`
// (block::kCloseOffset + 1 of them at least).
bool selfExtractBlock(const uint8_t* bytes) {
  return bytes[block::kOpenOffset] == block::kOpen && bytes[block::kCloseOffset] == block::kClose &&
         std::memcmp(bytes + block::kReservedOffset, block::kReservedBytes, sizeof block::kReservedBytes) == 0 &&
         bytes[block::kSelfExtractOffset] != 0;  // a stub not made self-extracting has its archive elsewhere
}

}  // namespace

uint64_t selfExtractOffset(const uint8_t* bytes, size_t size) {
  const size_t room = std::min(size, kStubRoom);
  for (size_t i = 0; i + block::kCloseOffset < room; ++i) {
    if (!selfExtractBlock(bytes + i)) continue;
    const uint64_t offset = read16(bytes + i + block::kArchiveOffset);
    if (offset == 0 || offset >= size || bytes[offset] != kEntryMarker) continue;
    return offset;
  }
  return 0;
}

bool executableStub(const uint8_t* bytes, size_t size) {
  return (size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') ||
         (size >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F');
}

ArchiveStart StartFinder::find(Source& from, uint64_t length) {
  CheckedSource source(from);
  const bool forward = source.forwardOnly();
  uint64_t at = 0;  // where the source stands, from where it stood
  // Puts a source that moves back where it stood; gives `kind` then.
  auto back = [&](StartKind kind, uint64_t offset = 0) {
    if (!forward && at != 0 && !source.seekRelative(-static_cast<int64_t>(at))) return ArchiveStart{StartKind::moveFailed, 0};
    return ArchiveStart{kind, offset};
  };
  // The first byte alone: a source read forward only holds it for the reader.
  const long first = source.read(piece_.data(), 1);
  if (first < 0) return ArchiveStart{StartKind::readFailed, 0};
  if (first == 0) return ArchiveStart{StartKind::empty, 0};
  at = 1;
  held_ = {};
  if (piece_[0] == kEntryMarker) {
    if (forward) held_ = std::span<const uint8_t>(piece_.data(), 1);
    return back(StartKind::archive);
  }

  uint64_t pieceBase = 0;  // the offset of piece_[0]
  size_t fill = 1;
  bool ended = false;
  StartKind otherwise = StartKind::other;
  for (bool firstPiece = true;; firstPiece = false) {
    while (!ended && fill < kPiece && pieceBase + fill < kStubRoom) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece - fill, kStubRoom - (pieceBase + fill)));
      const long n = source.read(piece_.data() + fill, want);
      if (n < 0) return back(StartKind::readFailed);
      if (n == 0) ended = true;
      fill += static_cast<size_t>(n);
      at += static_cast<uint64_t>(n);
    }
    if (firstPiece && executableStub(piece_.data(), fill)) otherwise = StartKind::executable;
    for (size_t i = 0; i + block::kCloseOffset < fill; ++i) {
      if (!selfExtractBlock(piece_.data() + i)) continue;
      const uint64_t offset = read16(piece_.data() + i + block::kArchiveOffset);
      if (offset == 0 || offset >= length) continue;
      if (offset < at) {
        if (offset >= pieceBase) {
          // Below `at`, so inside the piece's `fill` bytes.
          const size_t inPiece = static_cast<size_t>(offset - pieceBase);
          if (piece_[inPiece] != kEntryMarker) continue;
          // The archive's first bytes are in this piece.
          if (forward) held_ = std::span<const uint8_t>(piece_.data() + inPiece, fill - inPiece);
          return back(StartKind::selfExtract, offset);
        }
        // Read and gone from a source read forward only.
        if (forward) continue;
      } else if (forward) {
        // Read up to the archive and drop what lies before it.
        while (at < offset) {
          const long n = source.read(piece_.data(), static_cast<size_t>(std::min<uint64_t>(kPiece, offset - at)));
          if (n < 0) return ArchiveStart{StartKind::readFailed, 0};
          if (n == 0) return ArchiveStart{otherwise, 0};
          at += static_cast<uint64_t>(n);
        }
        return ArchiveStart{StartKind::selfExtract, offset};
      }
      // The byte at the offset, read where it lies; then back to `at`.
      uint8_t marker = 0;
      if (!source.seekRelative(static_cast<int64_t>(offset) - static_cast<int64_t>(at)))
        return ArchiveStart{StartKind::moveFailed, 0};
      const long n = source.read(&marker, 1);
      if (n < 0) {
        at = offset;
        return back(StartKind::readFailed);
      }
      const uint64_t there = offset + static_cast<uint64_t>(n);
      if (!source.seekRelative(static_cast<int64_t>(at) - static_cast<int64_t>(there)))
        return ArchiveStart{StartKind::moveFailed, 0};
      if (n == 1 && marker == kEntryMarker) return back(StartKind::selfExtract, offset);
    }
    if (ended || pieceBase + fill >= kStubRoom) break;
    // A block may start in the last bytes of this piece.
    const size_t keep = std::min<size_t>(fill, block::kCloseOffset);
    std::memmove(piece_.data(), piece_.data() + fill - keep, keep);
    pieceBase += fill - keep;
    fill = keep;
  }
  return back(otherwise);
}

long HeldSource::read(uint8_t* buffer, size_t size) {
  if (held_.empty()) return inner_->read(buffer, size);
  const size_t n = std::min(size, held_.size());
  std::memcpy(buffer, held_.data(), n);
  held_ = held_.subspan(n);
  return static_cast<long>(n);
}

bool measureLength(Source& from, uint64_t& length) {
  CheckedSource source(from);
  length = kUnknownLength;
  uint64_t at = 0;  // where the source stands, from where it stood
  bool failed = false;
  // True when the source holds a byte at `x`.
  auto holds = [&](uint64_t x) {
    if (failed) return false;
    uint8_t byte = 0;
    if (!source.seekRelative(static_cast<int64_t>(x) - static_cast<int64_t>(at))) {
      failed = true;
      return false;
    }
    const long n = source.read(&byte, 1);
    if (n < 0) {
      failed = true;
      at = x;
      return false;
    }
    at = x + static_cast<uint64_t>(n);
    return n == 1;
  };
  uint64_t end = 0;
  if (holds(0)) {
    // The end lies in [low, high].
    uint64_t low = 1;
    uint64_t step = 1;
    bool endless = false;
    while (holds(step)) {
      low = step + 1;
      if (step >= kLongestMeasured) {
        endless = true;
        break;
      }
      step *= 2;
    }
    uint64_t high = step;
    while (!endless && low < high) {
      const uint64_t middle = low + (high - low) / 2;
      if (holds(middle)) low = middle + 1;
      else high = middle;
    }
    end = endless ? kUnknownLength : low;
  }
  if (failed) return false;
  if (at != 0 && !source.seekRelative(-static_cast<int64_t>(at))) return false;
  length = end;
  return true;
}

}  // namespace brimle::reader
