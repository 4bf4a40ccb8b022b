// LZW decoder of methods 8 and 9.
//
// Phases of an entry:
//
//   awaitingWidth --(first data byte, or the preset)--> readingCode
//         |                                              ^     |
//         +--(width outside 9..13)--> widthRejected      |     v
//                                                      skippingGroup
//
// readingCode and skippingGroup alternate: before each code, a clear code
// just read or a table that outgrew the current width makes the decoder
// count off the rest of the group and start a new one at the new width.
//
// A run loads the state into locals, decodes until the span is used up and
// stores the state back at one place.  Anything a loop runs over (the bit
// store, the group count, the codes of the table) lives in the saved state,
// so the span may end at any byte.
//
// Strings are written straight into the WorkBuffer from their last byte to
// their first, following prefixLink; no string is copied a second time.
#include "lzw/lzw.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "driver/archive.h"
#include "driver/driver.h"
#include "pipeline/pipeline.h"

namespace brimle::lzw {

LzwState lzwState{};
uint16_t presetMaxWidth = 0;
bool forceGeneralReader = false;

namespace {

// A whole group at the widest width is 13 bytes; the group reader loads two
// 8-byte words, the second one at byte codeWidth / 2 (at most 6), so it needs
// 6 + 8 bytes of the span.  16 keeps a margin and is still tiny against a
// span of thousands of bytes.
inline constexpr ptrdiff_t kGroupReaderBytes = 16;

// Strings of up to this many bytes are written with a fixed number of chain
// steps, gathered in a 4-byte word.
inline constexpr unsigned kShortString = 4;
// Keeps a chain step inside the table once the chain has ended (the link of
// a single-byte code is 0xFFFF).
inline constexpr uint16_t kCodeMask = kTableCodes - 1;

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

uint8_t* lastByteTable() { return pipeline::tableArea + kLastByteOffset; }
uint16_t* stringLengthTable() {
  return reinterpret_cast<uint16_t*>(pipeline::tableArea + kStringLengthOffset);
}
uint16_t* prefixLinkTable() {
  return reinterpret_cast<uint16_t*>(pipeline::tableArea + kPrefixLinkOffset);
}

void resetStringTable() {
  uint8_t* const last = lastByteTable();
  uint16_t* const length = stringLengthTable();
  uint16_t* const link = prefixLinkTable();
  for (uint16_t code = 0; code < kSingleByteCodes; ++code) {
    last[code] = static_cast<uint8_t>(code);
    length[code] = 1;
    link[code] = kChainEnd;
  }
  lzwState.nextCode = kFirstFreeCode;
  lzwState.previousCode = kNoCode;
}

void decodeMessage(const char* text) { driver::printMessage(text); }

void decodeFailure(const char* text, bool fatal) {
  driver::printMessage(text);
  if (fatal) {
    driver::exitCode = 1;
    driver::adviseFullProgram = 1;
  }
}

void lzwStart() {
  lzwState.badCode = 0;
  lzwState.badWidth = 0;
  // A clear code read at the very end of the previous entry must not make
  // this entry skip a group.
  lzwState.clearPending = 0;
  lzwState.codeWidth = 0;
  lzwState.phase = LzwPhase::awaitingWidth;
  resetStringTable();
  pipeline::callStage(pipeline::kStartExpand);
}

namespace {

// Takes the maximum width from the preset or from the span's first byte.
// Gives the bytes consumed (0 or 1).
unsigned takeMaxWidth(const uint8_t* p, const uint8_t* end) {
  LzwState& s = lzwState;
  unsigned taken = 0;
  uint16_t width = presetMaxWidth;
  if (width == 0) {
    if (p == end) return 0;  // no data yet: wait for a run that has some
    width = *p;
    taken = 1;
  }
  if (width < kMinCodeWidth || width > kMaxCodeWidth) {
    s.badWidth = 1;
    s.phase = LzwPhase::widthRejected;
    return taken;
  }
  s.maxWidth = width;
  s.tableLimit = static_cast<uint16_t>(1u << width);
  s.codeWidth = kMinCodeWidth;
  s.widthLimit = widthLimitFor(kMinCodeWidth, width);
  s.groupCount = 0;
  s.heldBits = 0;
  s.heldBitCount = 0;
  s.phase = LzwPhase::readingCode;
  return taken;
}

// Decodes the codes in [p, end).  The state is in lzwState on entry and is
// stored back there before returning.
void decodeCodes(const uint8_t* p, const uint8_t* const end) {
  LzwState& s = lzwState;

  // The string table.
  uint8_t* const last = lastByteTable();
  uint16_t* const length = stringLengthTable();
  uint16_t* const link = prefixLinkTable();

  // The WorkBuffer.
  uint8_t* const out = pipeline::work.storage;
  const uint32_t capacity = pipeline::work.capacity;
  uint32_t fill = pipeline::work.fill;

  // The state, in locals.
  const uint16_t maxWidth = s.maxWidth;
  const uint16_t tableLimit = s.tableLimit;
  uint16_t width = s.codeWidth;
  uint16_t widthLimit = s.widthLimit;
  uint16_t nextCode = s.nextCode;
  uint16_t previous = s.previousCode;
  uint16_t groupCount = s.groupCount;
  uint32_t bits = s.heldBits;
  uint16_t held = s.heldBitCount;
  bool clearPending = s.clearPending != 0;
  bool badCode = s.badCode != 0;
  uint8_t firstByte = s.firstByte;
  LzwPhase phase = LzwPhase::readingCode;
  // Length of previousCode's string (any value while there is none).
  uint16_t previousLength = previous == kNoCode ? 0 : length[previous];
  const bool groupReader = !forceGeneralReader;

  // Passes the WorkBuffer on to run.Expand, which empties it.
  auto handOver = [&]() {
    pipeline::work.fill = static_cast<uint16_t>(fill);
    pipeline::callStage(pipeline::kRunExpand);
    fill = pipeline::work.fill;  // 0
  };

  // Writes the string of `code` at the WorkBuffer's fill, handing the buffer
  // on first when the string would bring fill to capacity - 1 or more.
  // Gives the string's length.
  auto writeString = [&](uint16_t code) -> uint16_t {
    const uint16_t stringLength = length[code];
    if constexpr (std::endian::native == std::endian::little) {
      // Strings of up to kShortString bytes, most of those in text, take a
      // fixed number of chain steps with no branch that depends on the
      // length, so the work on consecutive codes overlaps.  Steps past the
      // chain's end are masked into the table and their bytes shifted out.
      // The 4-byte store may reach past the string into the free part of the
      // buffer, which fill + 8 < capacity keeps inside it (and which also
      // means no hand-over is due).  Measured: a separate path for
      // single-byte codes gained nothing over this; 8 steps were slower for
      // text and binary alike; 3 steps were 10% faster on binary data and
      // 12% slower on text.
      if (stringLength <= kShortString && fill + 8 < capacity) {
        uint32_t word = last[code];
        uint16_t c = link[code] & kCodeMask;
        for (unsigned step = 1; step < kShortString; ++step) {
          word = (word << 8) | last[c];
          c = link[c] & kCodeMask;
        }
        word >>= 8 * (kShortString - stringLength);
        std::memcpy(out + fill, &word, sizeof word);
        firstByte = static_cast<uint8_t>(word);
        fill += stringLength;
        return stringLength;
      }
    }
    if (fill + stringLength + 1 >= capacity) handOver();
    // From the last byte back to the first along prefixLink.
    uint8_t* const dst = out + fill;
    uint16_t remaining = stringLength;
    uint8_t byte;
    do {
      byte = last[code];
      dst[--remaining] = byte;
      code = link[code];
    } while (remaining != 0);
    firstByte = byte;
    fill += stringLength;
    return stringLength;
  };

  // Defines entry nextCode as previousCode's string plus firstByte.
  auto defineNext = [&]() {
    last[nextCode] = firstByte;
    length[nextCode] = static_cast<uint16_t>(previousLength + 1);
    link[nextCode] = previous;
  };

  // Handles one code that has been read (the clear code included).
  auto handleCode = [&](uint16_t code) {
    uint16_t current = code;
    uint16_t currentLength;
    if (code < nextCode) [[likely]] {
      if (code == kClearCode) [[unlikely]] {
        resetStringTable();
        nextCode = kFirstFreeCode;
        previous = kNoCode;
        return;
      }
      currentLength = writeString(code);
    } else if (code == nextCode && previous != kNoCode) {
      // The code being defined by this very code: the previous string plus
      // its own first byte.
      defineNext();
      currentLength = writeString(code);
    } else {
      // Above nextCode, or nextCode with no previous code: nothing is
      // written and 0 stands in as the previous code.
      badCode = true;
      current = 0;
      currentLength = 1;
    }
    if (previous != kNoCode && nextCode < tableLimit) {
      defineNext();
      ++nextCode;
    }
    previous = current;
    previousLength = currentLength;
  };

  for (;;) {
    // Before each code: a clear code or a grown table ends the group.
    if (clearPending || nextCode > widthLimit) {
      // Count off the codes of the group not yet read, then drop the bits
      // left in the store.
      while (groupCount < kGroupCodes) {
        while (held < width) {
          if (p == end) {
            phase = LzwPhase::skippingGroup;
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

    // A whole group in the span: read its eight codes at once.  A group
    // starts on a byte boundary; the bit store holds bits here only when the
    // previous span ended inside the group's first code.
    if (groupCount == 0 && held == 0 && groupReader && end - p >= kGroupReaderBytes) {
      uint16_t codes[kGroupCodes];
      if (width == 12) {
        readGroupPairs(p, codes);
      } else {
        readGroupGeneral(p, width, codes);
      }
      p += width;
      for (uint16_t i = 0; i < kGroupCodes; ++i) {
        handleCode(codes[i]);
        if (codes[i] == kClearCode) {
          clearPending = true;
          break;
        }
        if (nextCode > widthLimit) break;
      }
      // Whatever codes of the group are left were counted off with its bytes.
      groupCount = kGroupCodes;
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
    }
  }

suspend:
  pipeline::work.fill = static_cast<uint16_t>(fill);
  s.codeWidth = width;
  s.widthLimit = widthLimit;
  s.nextCode = nextCode;
  s.previousCode = previous;
  s.groupCount = groupCount;
  s.heldBits = bits;
  s.heldBitCount = held;
  s.clearPending = clearPending ? 1 : 0;
  s.badCode = badCode ? 1 : 0;
  s.firstByte = firstByte;
  s.phase = phase;
}

}  // namespace

void lzwRun() {
  const uint8_t* p = pipeline::input.storage + pipeline::input.readPos;
  const uint8_t* const end = p + pipeline::runSpanLength();
  if (p == end) return;  // an empty span changes nothing
  if (lzwState.phase == LzwPhase::awaitingWidth) p += takeMaxWidth(p, end);
  // A rejected width consumes the spans and writes nothing; a span used up
  // by the width byte has nothing more to decode.
  if (lzwState.phase == LzwPhase::awaitingWidth || lzwState.phase == LzwPhase::widthRejected) {
    return;
  }
  decodeCodes(p, end);
}

void lzwFinish() {
  if (pipeline::work.fill != 0) pipeline::callStage(pipeline::kRunExpand);
  if (lzwState.badCode) decodeMessage(kBadCodeText);
  if (lzwState.badWidth) {
    decodeFailure(kBadWidthText, true);
    if (!lzwState.badCode) decodeMessage(kInvalidFileText);
  }
  pipeline::callStage(pipeline::kFinishExpand);
}

void resetLzw() {
  lzwState = LzwState{};
  lzwState.previousCode = kNoCode;
  lzwState.phase = LzwPhase::awaitingWidth;
  presetMaxWidth = 0;
  forceGeneralReader = false;
}

}  // namespace brimle::lzw
