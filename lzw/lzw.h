// LZW decoder of methods 8 and 9: the Decode stage that turns an entry's
// codes into bytes in the WorkBuffer.
//
// Codes are packed least significant bit first and come in groups of eight
// codes of one width; a group of width w is exactly w bytes and starts on a
// byte boundary.  The width starts at 9 bits and grows up to the entry's
// maximum width (9 to 13); code 256 clears the string table.  Method 8 data
// begins with a byte that gives the maximum width, method 9 always uses 13.
//
// The decoder is resumable: a run span may end anywhere (inside a code,
// inside a group, right after the width byte) and the next span continues
// exactly there.  Everything a run leaves for the next one is in `lzwState`
// and the string table; nothing is kept in the InputBuffer.
#pragma once

#include <cstdint>

#include "pipeline/pipeline.h"

namespace brimle::lzw {

// ---- Codes and widths ---------------------------------------------------------

inline constexpr uint16_t kMinCodeWidth = 9;    // bits; also the width after a reset
inline constexpr uint16_t kMaxCodeWidth = 13;   // bits; the widest table that fits
inline constexpr uint16_t kMethod9Width = 13;   // bits; method 9 takes no width byte
inline constexpr uint16_t kGroupCodes = 8;      // codes per group
inline constexpr uint16_t kSingleByteCodes = 256;
inline constexpr uint16_t kClearCode = 256;
inline constexpr uint16_t kFirstFreeCode = 257;  // first code defined after a reset
inline constexpr uint16_t kNoCode = 0xFFFF;      // previousCode: none
inline constexpr uint16_t kChainEnd = 0xFFFF;    // prefixLink of a single-byte code
inline constexpr uint16_t kChainEndBit = 0x8000; // a link with this bit ends a chain

// ---- The string table in the TableArea --------------------------------------------

// Entries, indexed by code: one per code of a 13-bit table.
inline constexpr uint16_t kTableCodes = 1u << kMaxCodeWidth;
// Three arrays in this order: lastByte (8 bits), stringLength (16 bits),
// prefixLink (16 bits); offsets in bytes from the start of the TableArea.
inline constexpr uint32_t kLastByteOffset = 0;
inline constexpr uint32_t kStringLengthOffset = kLastByteOffset + kTableCodes * sizeof(uint8_t);
inline constexpr uint32_t kPrefixLinkOffset = kStringLengthOffset + kTableCodes * sizeof(uint16_t);
inline constexpr uint32_t kStringTableBytes = kPrefixLinkOffset + kTableCodes * sizeof(uint16_t);
static_assert(kStringTableBytes == 40960);
static_assert(kStringTableBytes <= pipeline::kTableAreaSize);

// The three arrays where they lie in pipeline::tableArea (which must be
// 2-byte aligned).
[[nodiscard]] uint8_t* lastByteTable();       // last byte of each code's string
[[nodiscard]] uint16_t* stringLengthTable();  // length of each code's string
[[nodiscard]] uint16_t* prefixLinkTable();    // code of the string without its last byte

// ---- Decoder state ------------------------------------------------------------------

// Where the next run continues.
enum class LzwPhase : uint8_t {
  awaitingWidth,   // waiting for the first data byte (the width byte of method 8)
  skippingGroup,   // counting off the rest of a group before a width change
  readingCode,     // before or inside a code
  widthRejected,   // the maximum width was outside 9 to 13: consume and ignore
};

struct LzwState {
  uint16_t maxWidth;      // the entry's maximum code width, 9 to 13
  uint16_t tableLimit;    // 2^maxWidth; codes are defined only below it
  uint16_t codeWidth;     // width of the next code; 0 before the maximum is known
  uint16_t widthLimit;    // 2^codeWidth - 1, or 2^codeWidth at maxWidth; growth when nextCode exceeds it
  uint16_t nextCode;      // next code to be defined; 257 after a reset
  uint16_t previousCode;  // code read before the current one; kNoCode = none
  uint16_t groupCount;    // codes already read in the current group, 0 to 8
  uint32_t heldBits;      // input bits taken but not yet used, least significant first
  uint16_t heldBitCount;  // number of heldBits: at most 7 between codes, 12 inside one
  uint16_t clearPending;  // the last code read was the clear code
  uint16_t badCode;       // a code above nextCode was met in this entry
  uint16_t badWidth;      // the entry's maximum width was outside 9 to 13
  uint8_t firstByte;      // first byte of the string most recently written
  LzwPhase phase;         // where the next run continues
};

// The one decoder instance, kept between runs of an entry.
extern LzwState lzwState;

// Preset maximum code width, written by the run loop before every member:
// 13 for method 9, 0 (take the width from the first data byte) otherwise.
extern uint16_t presetMaxWidth;

// Test hook: when set, every code is read through the general bit-store
// reader, one code at a time; when clear (the default) whole groups are read
// at once where the span holds them, and width 12 uses its pair reader.
extern bool forceGeneralReader;

// ---- Messages ---------------------------------------------------------------------

inline constexpr char kBadCodeText[] =
    "\r\nDecompression errors: invalid, damaged or encrypted file.";
inline constexpr char kBadWidthText[] =
    "\r\nFile is compressed using more bits than I can handle.";
inline constexpr char kInvalidFileText[] = "\r\n   Invalid, damaged or encrypted file.";

// Prints `text` with driver::printMessage.
void decodeMessage(const char* text);

// Prints `text` with driver::printMessage, then, when `fatal`, sets
// driver::exitCode and driver::adviseFullProgram to 1 (so the quiet rule of
// the printer sees exitCode as it was before).
void decodeFailure(const char* text, bool fatal);

// ---- Stage entries -------------------------------------------------------------------

// start.Decode of methods 8 and 9.  Needs pipeline::tableArea.  Clears
// badCode, badWidth and clearPending, sets codeWidth to 0 and the phase to
// awaitingWidth, resets the string table, then calls start.Expand.
void lzwStart();

// run.Decode.  Decodes the whole run span (pipeline::runSpanLength() bytes
// from input.readPos) and changes no field of the InputBuffer.  Appends
// strings to the WorkBuffer at its fill and calls run.Expand (which must
// return with the WorkBuffer empty) whenever the next string would bring the
// fill to capacity - 1 or more; leaves the rest in the WorkBuffer.
void lzwRun();

// finish.Decode.  Calls run.Expand once if the WorkBuffer holds bytes, prints
// the reports for a bad code or a bad width (the latter also sets exitCode
// and adviseFullProgram), then calls finish.Expand.
void lzwFinish();

// Sets the 256 single-byte entries of the string table, nextCode to 257 and
// previousCode to none.  Used by lzwStart and for every clear code.
void resetStringTable();

// Resets the decoder's state, presetMaxWidth and forceGeneralReader to their
// program-start values, for a new run in the same process.
void resetLzw();

}  // namespace brimle::lzw
