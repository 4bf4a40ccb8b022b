// LZW decoder of methods 8 and 9.
//
// Phases of a member:
//
//   awaitingWidth --(first data byte, or the preset)--> readingCode <--> skippingGroup
//         |                                               ^    |
//         +--(width outside 9..13)--> widthRejected       |    v
//                                                      handlingGroup
//
// Before each code a clear code just read, or a table that outgrew the
// current width, makes the decoder count off the rest of the group and start
// a new one at the new width (skippingGroup).  Where the input holds a whole
// group at a byte boundary, its eight codes are read at once and handled one
// by one (handlingGroup); if the output slice fills up in the middle, the
// codes not yet handled wait in the state.  readingCode and skippingGroup
// both resume at the top of the loop, whose tests find the same answer again
// from the saved state.
//
// A call loads the state into locals, decodes until the input is used up or
// the output slice is full, and stores the state back at one place.  Anything
// a loop runs over (the bit store, the group count, the codes of a group)
// lives in the saved state, so a call may end at any byte.
//
// Strings are written straight into the output from their last 4-byte piece
// to their first, following each entry's head; no string is copied a second
// time, except one that does not fit the output slice (with the up to 3
// bytes its last piece writes behind it), which is built whole in pending_
// and handed out from there.
#include "decoders/lzw.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace brimle::decoders {

namespace {

// A whole group at the widest width is 13 bytes; the group reader loads two
// 8-byte words, the second at byte codeWidth / 2 (at most 6), so it needs
// 6 + 8 bytes of the input.  16 keeps a margin.
inline constexpr ptrdiff_t kGroupReaderBytes = 16;

// Width limit of a code width: the width grows once nextCode exceeds it.  At
// the maximum width it is the table size, which nextCode never exceeds.
constexpr uint16_t widthLimitFor(uint16_t width, uint16_t maxWidth) {
  const uint16_t codes = static_cast<uint16_t>(1u << width);
  return width == maxWidth ? codes : static_cast<uint16_t>(codes - 1);
}

inline uint64_t load64le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Reads the eight codes of a whole group of `width` bytes at `p`; needs
// kGroupReaderBytes bytes at `p`.  Codes 0 to 3 lie in the first 4 * width
// bits, codes 4 to 7 start 4 * width bits in, which is byte width / 2 plus 4
// bits when width is odd.
inline void readGroupGeneral(const uint8_t* p, uint16_t width, uint16_t* codes) {
  const uint64_t mask = (uint64_t{1} << width) - 1;
  const uint64_t low = load64le(p);
  const uint64_t high = load64le(p + width / 2) >> ((width & 1u) * 4u);
  for (unsigned i = 0; i < 4; ++i) {
    codes[i] = static_cast<uint16_t>((low >> (i * width)) & mask);
    codes[i + 4] = static_cast<uint16_t>((high >> (i * width)) & mask);
  }
}

// Width 12: codes come in pairs from three bytes b0 b1 b2, the first code
// being b0 + (b1 mod 16) * 256 and the second (b1 div 16) + b2 * 16.
inline void readGroupPairs(const uint8_t* p, uint16_t* codes) {
  for (unsigned pair = 0; pair < 4; ++pair, p += 3) {
    codes[2 * pair] = static_cast<uint16_t>(p[0] | ((p[1] & 0x0Fu) << 8));
    codes[2 * pair + 1] = static_cast<uint16_t>((p[1] >> 4) | (p[2] << 4));
  }
}

}  // namespace

LzwDecoder::LzwDecoder() { start(0); }

// Writes the string of `code` at `to`, its last piece first; each piece is
// stored as 4 bytes, so up to 3 bytes past the string's end are written
// too.  Pieces are whole behind the first, so no store reaches a byte
// written before it.  Gives the string's first byte.
inline uint8_t LzwDecoder::writePieces(uint16_t code, uint8_t* to) const {
  Entry e = table_[code];
  unsigned at = (e.length - 1u) & ~(kPieceBytes - 1);
  for (;;) {
    std::memcpy(to + at, &e.lastPiece, kPieceBytes);
    if (at == 0) return static_cast<uint8_t>(e.lastPiece);
    at -= kPieceBytes;
    e = table_[e.head];
  }
}

void LzwDecoder::resetStringTable() {
  for (uint16_t code = 0; code < kSingleByteCodes; ++code) {
    table_[code] = Entry{code, 1, kChainEnd};
  }
  nextCode_ = kFirstFreeCode;
  previousCode_ = kNoCode;
}

void LzwDecoder::start(uint16_t presetMaxWidth) {
  presetMaxWidth_ = presetMaxWidth;
  badCode_ = false;
  badWidth_ = false;
  // A clear code read at the very end of the previous member must not make
  // this member skip a group.
  clearPending_ = false;
  codeWidth_ = 0;
  phase_ = Phase::awaitingWidth;
  groupNext_ = 0;
  pendingLength_ = 0;
  pendingDone_ = 0;
  resetStringTable();
}

size_t LzwDecoder::takeMaxWidth(uint8_t firstDataByte) {
  size_t taken = 0;
  uint16_t width = presetMaxWidth_;
  if (width == 0) {
    width = firstDataByte;
    taken = 1;
  }
  if (width < kMinCodeWidth || width > kMaxCodeWidth) {
    badWidth_ = true;
    phase_ = Phase::widthRejected;
    return taken;
  }
  maxWidth_ = width;
  tableLimit_ = static_cast<uint16_t>(1u << width);
  codeWidth_ = kMinCodeWidth;
  widthLimit_ = widthLimitFor(kMinCodeWidth, width);
  groupCount_ = 0;
  heldBits_ = 0;
  heldBitCount_ = 0;
  phase_ = Phase::readingCode;
  return taken;
}

Step LzwDecoder::run(std::span<const uint8_t> in, bool moreFollows, std::span<uint8_t> out) {
  size_t produced = 0;
  // The rest of a string that did not fit the last slice goes out first.
  if (pendingDone_ != pendingLength_) {
    const size_t n = std::min<size_t>(pendingLength_ - pendingDone_, out.size());
    if (n != 0) std::memcpy(out.data(), pending_.data() + pendingDone_, n);
    pendingDone_ = static_cast<uint16_t>(pendingDone_ + n);
    produced = n;
    if (pendingDone_ != pendingLength_) return {Status::outputFull, 0, produced};
  }
  const Status inputUsed = moreFollows ? Status::needInput : Status::end;
  // The maximum width waits for a call that brings data, also when preset.
  if (phase_ == Phase::awaitingWidth) {
    if (in.empty()) return {inputUsed, 0, produced};
    const size_t taken = takeMaxWidth(in[0]);
    if (phase_ == Phase::readingCode) return decodeCodes(in, in.data() + taken, moreFollows, out, produced);
  }
  if (phase_ == Phase::widthRejected) return {inputUsed, in.size(), produced};
  return decodeCodes(in, in.data(), moreFollows, out, produced);
}

uint8_t LzwDecoder::spillString(uint16_t code, uint8_t* out, size_t room) {
  const uint16_t stringLength = table_[code].length;
  writePieces(code, pending_.data());
  if (room != 0) std::memcpy(out, pending_.data(), room);
  pendingLength_ = stringLength;
  pendingDone_ = static_cast<uint16_t>(room);
  return pending_[0];
}

Step LzwDecoder::decodeCodes(std::span<const uint8_t> in, const uint8_t* p, bool moreFollows, std::span<uint8_t> out,
                             size_t produced) {
  // The input and the output slice.  (The string table is used straight
  // from the members, so one base register serves all three arrays.)
  const uint8_t* const end = in.data() + in.size();
  uint8_t* cursor = out.data() + produced;  // where the next byte goes
  uint8_t* const outEnd = out.data() + out.size();

  // The state, in locals.
  const uint16_t maxWidth = maxWidth_;
  const uint16_t tableLimit = tableLimit_;
  uint16_t width = codeWidth_;
  uint16_t widthLimit = widthLimit_;
  uint16_t nextCode = nextCode_;
  uint16_t previous = previousCode_;
  uint16_t groupCount = groupCount_;
  uint32_t bits = heldBits_;
  uint16_t held = heldBitCount_;
  bool clearPending = clearPending_;
  bool badCode = badCode_;
  uint8_t firstByte = firstByte_;
  // The codes of a group read at once: codes[codeAt] to codes[7] are still
  // to handle; codeAt = kGroupCodes when there are none.
  uint16_t codes[kGroupCodes] = {};
  unsigned codeAt = kGroupCodes;
  if (phase_ == Phase::handlingGroup) {
    std::copy(groupCodes_.begin(), groupCodes_.end(), codes);
    codeAt = groupNext_;
  }
  Phase phase = Phase::readingCode;
  Status status = Status::needInput;
  // Writes the string of `code` at the cursor, or, when it does not fit
  // whole with the 3 bytes its last piece may write behind it, what fits of
  // it (the slice is then full; the rest waits in pending_).  Gives the
  // string's length.
  //
  // Measured before: strings kept as a chain of single bytes (last byte,
  // link to the string one shorter), written one dependent load per byte,
  // strings up to 4 bytes with a fixed 4 steps: 72 ms whole-process on 20 MB
  // of header text.  Also measured slower:
  // keeping each code's output position and copying its string from
  // where it was last written in the slice, in 16-byte pieces, instead
  // of walking the chain (for every string: text 53 -> 70 ms, binary
  // 62 -> 100 ms on 20 MB; for strings longer than 4 bytes only: text
  // 53 -> 57 ms, binary no change).  The copy loads bytes stored a few
  // cycles before by differently sized stores, which stalls it.  A
  // prefetch of the next code's entry while a group's code is handled:
  // no difference beyond the noise (decoders_bench, 7 runs each, text
  // 31-36 ms either way, binary 43-56 against 43-48 ms).
  auto writeString = [&](uint16_t code) __attribute__((always_inline)) -> uint16_t {
    const uint16_t stringLength = table_[code].length;
    if (stringLength + (kPieceBytes - 1) > static_cast<size_t>(outEnd - cursor)) [[unlikely]] {
      if (stringLength <= outEnd - cursor) {
        // It fits, but not the last piece's overrun: through pending_.
        firstByte = writePieces(code, pending_.data());
        std::memcpy(cursor, pending_.data(), stringLength);
        cursor += stringLength;
        return stringLength;
      }
      firstByte = spillString(code, cursor, static_cast<size_t>(outEnd - cursor));
      cursor = outEnd;
      return stringLength;
    }
    firstByte = writePieces(code, cursor);
    cursor += stringLength;
    return stringLength;
  };

  // Defines entry nextCode as previousCode's string plus firstByte: a new
  // piece when the previous string ends with a whole one.
  auto defineNext = [&]() __attribute__((always_inline)) {
    const Entry before = table_[previous];
    const unsigned used = before.length % kPieceBytes;  // bytes of its last piece, 0 for a whole one
    Entry e;
    e.length = static_cast<uint16_t>(before.length + 1);
    if (used == 0) {
      e.lastPiece = firstByte;
      e.head = previous;
    } else {
      e.lastPiece = before.lastPiece | (static_cast<uint32_t>(firstByte) << (8 * used));
      e.head = before.head;
    }
    table_[nextCode] = e;
  };

  // Handles one code that has been read (the clear code included).
  auto handleCode = [&](uint16_t code) __attribute__((always_inline)) {
    uint16_t current = code;
    if (code < nextCode) [[likely]] {
      if (code == kClearCode) [[unlikely]] {
        // The single-byte entries are never written after start(), so a
        // reset only forgets the defined codes.
        nextCode = kFirstFreeCode;
        previous = kNoCode;
        return;
      }
      (void)writeString(code);
    } else if (code == nextCode && previous != kNoCode) {
      // The code being defined by this very code: the previous string plus
      // its own first byte.
      defineNext();
      (void)writeString(code);
    } else {
      // Above nextCode, or nextCode with no previous code: nothing is
      // written and 0 stands in as the previous code.
      badCode = true;
      current = 0;
    }
    if (previous != kNoCode && nextCode < tableLimit) {
      defineNext();
      ++nextCode;
    }
    previous = current;
  };

  // Handles codes[from] to codes[7] of a group read at once; stops early at
  // a clear code or a grown table (whatever codes of the group are left were
  // counted off with its bytes) and when the slice is full.  Gives false
  // when it stopped on a full slice.  Leaves codeAt on the next code to
  // handle, kGroupCodes when none is left.  (Growth falls on a group's last code,
  // since groups after a reset are counted from the reset; the test keeps
  // the group path from relying on that.)
  auto handleGroup = [&](unsigned from) __attribute__((always_inline)) -> bool {
    for (unsigned i = from; i < kGroupCodes; ++i) {
      const uint16_t code = codes[i];
      handleCode(code);
      bool last = i + 1 == kGroupCodes;
      if (code == kClearCode) {
        clearPending = true;
        last = true;
      } else if (nextCode > widthLimit) {
        last = true;
      }
      if (cursor == outEnd) {
        codeAt = last ? kGroupCodes : i + 1;
        return false;
      }
      if (last) break;
    }
    codeAt = kGroupCodes;
    return true;
  };

  // A full slice stops the decoder before the next code; every string that
  // does not fit leaves the slice full.
  if (cursor == outEnd || (codeAt < kGroupCodes && !handleGroup(codeAt))) {
    status = Status::outputFull;
    phase = codeAt < kGroupCodes ? Phase::handlingGroup : Phase::readingCode;
    goto suspend;
  }
  for (;;) {
    // Before each code: a clear code or a grown table ends the group.
    if (clearPending || nextCode > widthLimit) {
      // Count off the codes of the group not yet read, then drop the bits
      // left in the store.
      while (groupCount < kGroupCodes) {
        while (held < width) {
          if (p == end) {
            phase = Phase::skippingGroup;
            goto suspend;
          }
          bits |= static_cast<uint32_t>(*p++) << held;
          held = static_cast<uint16_t>(held + 8);
        }
        bits >>= width;
        held = static_cast<uint16_t>(held - width);
        ++groupCount;
      }
      // A group is a whole number of bytes, so no bits are left here from a
      // well-formed group; dropping the store keeps the rule exact anyway.
      bits = 0;
      held = 0;
      if (clearPending) {
        width = kMinCodeWidth;
        clearPending = false;
      } else {
        ++width;
      }
      widthLimit = widthLimitFor(width, maxWidth);
      groupCount = 0;
    }
    if (groupCount == kGroupCodes) groupCount = 0;

    // A whole group in the input: read its eight codes at once.  A group
    // starts on a byte boundary; the bit store holds bits here only when the
    // previous call ended inside the group's first code.
    if (groupCount == 0 && held == 0 && end - p >= kGroupReaderBytes) {
      if (width == 12) {
        readGroupPairs(p, codes);
      } else {
        readGroupGeneral(p, width, codes);
      }
      p += width;
      groupCount = kGroupCodes;
      if (!handleGroup(0)) {
        status = Status::outputFull;
        phase = codeAt < kGroupCodes ? Phase::handlingGroup : Phase::readingCode;
        goto suspend;
      }
      continue;
    }

    // One code through the bit store.
    while (held < width) {
      if (p == end) goto suspend;
      bits |= static_cast<uint32_t>(*p++) << held;
      held = static_cast<uint16_t>(held + 8);
    }
    {
      const uint16_t code = static_cast<uint16_t>(bits & ((1u << width) - 1));
      bits >>= width;
      held = static_cast<uint16_t>(held - width);
      ++groupCount;
      clearPending = code == kClearCode;
      handleCode(code);
      if (cursor == outEnd) {
        status = Status::outputFull;
        goto suspend;
      }
    }
  }

suspend:
  if (status == Status::needInput && !moreFollows) status = Status::end;
  codeWidth_ = width;
  widthLimit_ = widthLimit;
  nextCode_ = nextCode;
  previousCode_ = previous;
  groupCount_ = groupCount;
  heldBits_ = bits;
  heldBitCount_ = held;
  clearPending_ = clearPending;
  badCode_ = badCode;
  firstByte_ = firstByte;
  phase_ = phase;
  if (phase == Phase::handlingGroup) {
    std::copy(codes, codes + kGroupCodes, groupCodes_.begin());
    groupNext_ = static_cast<uint8_t>(codeAt);
  }
  return {status, static_cast<size_t>(p - in.data()), static_cast<size_t>(cursor - out.data())};
}

}  // namespace brimle::decoders
