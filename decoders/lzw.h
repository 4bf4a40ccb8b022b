// LZW decoder of methods 8 and 9.
//
// Codes are packed least significant bit first and come in groups of eight
// codes of one width; a group of width w is exactly w bytes and starts on a
// byte boundary.  The width starts at 9 bits and grows up to the member's
// maximum width (9 to 13); code 256 clears the string table.  Method 8 data
// begin with a byte that gives the maximum width, method 9 always uses 13.
//
// The decoder is resumable at any input byte (inside a code, inside a group,
// right after the width byte) and at any output byte (a string that does not
// fit the output slice goes out in parts over the next calls).  It keeps
// nothing of the input: every byte of a call is taken when it gives
// needInput.  Damaged data do not stop it: a bad code or a bad width is
// flagged in report(), and decoding goes on as the format's rules say.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "decoders/decoder.h"
#include "decoders/status.h"

namespace brimle::decoders {

inline constexpr uint16_t kMinCodeWidth = 9;     // bits; also the width after a clear code
inline constexpr uint16_t kMaxCodeWidth = 13;    // bits; the widest table there is room for
inline constexpr uint16_t kMethod9Width = 13;    // bits; method 9 takes no width byte
inline constexpr uint16_t kGroupCodes = 8;       // codes per group
inline constexpr uint16_t kSingleByteCodes = 256;
inline constexpr uint16_t kClearCode = 256;
inline constexpr uint16_t kFirstFreeCode = 257;  // first code defined after a reset
inline constexpr uint16_t kNoCode = 0xFFFF;      // previousCode: none
inline constexpr uint16_t kChainEnd = 0xFFFF;    // prefixLink of a single-byte code
inline constexpr uint16_t kTableCodes = 1u << kMaxCodeWidth;  // entries of the string table
// The longest string: a single byte plus one byte for each definable code.
inline constexpr uint16_t kLongestString = 1 + (kTableCodes - kFirstFreeCode);  // bytes

class LzwDecoder : public DecoderDefaults {
 public:
  // What the member's data held that the format does not allow: badCode (a
  // code above nextCode, or nextCode with no previous code) and badWidth (the
  // maximum width was outside 9 to 13: nothing was decoded).
  using Report = Faults;

  // A new decoder is as after start(0).
  LzwDecoder();
  LzwDecoder(const LzwDecoder&) = delete;
  LzwDecoder& operator=(const LzwDecoder&) = delete;

  // Begins a member.  `presetMaxWidth` is the maximum code width, or 0 to
  // take it from the first data byte (method 8; method 9 passes 13).  Clears
  // both report flags, resets the string table and drops whatever the last
  // member left (unfinished code, string not yet handed out).  Keeps
  // firstByte, the byte a bad first code defines its entry with.
  void start(uint16_t presetMaxWidth);
  // The same, with the preset width from the parameters.
  void start(const StartParameters& p) { start(p.presetMaxWidth); }

  // Decodes `in` into `out`.  Gives
  //   outputFull  when `out` is full, or the next string did not fit whole
  //               (its first part is in `out`); call again with new room and
  //               the input not consumed;
  //   needInput   when every byte of `in` was taken (an unfinished code is
  //               kept inside), or end when !moreFollows.
  // Never gives badData: see report().  A rejected width makes every call
  // take its whole input and write nothing.  Needs `out` of at least one
  // byte to make progress on output.
  [[nodiscard]] Step run(std::span<const uint8_t> in, bool moreFollows, std::span<uint8_t> out);

  // What was met since start().
  [[nodiscard]] Report report() const { return {.badCode = badCode_, .badWidth = badWidth_}; }

  // The first byte the next member takes over, and setting it, for a walk
  // that resumes at a member without decoding the ones before it.
  [[nodiscard]] uint8_t firstByte() const { return firstByte_; }
  void setFirstByte(uint8_t b) { firstByte_ = b; }

 private:
  // Where the next call continues.
  enum class Phase : uint8_t {
    awaitingWidth,  // waiting for the first data byte (the width byte of method 8)
    readingCode,    // before or inside a code
    skippingGroup,  // counting off the rest of a group before a width change
    handlingGroup,  // a whole group was read at once; its codes from groupNext_ on are still to handle
    widthRejected,  // the maximum width was outside 9 to 13: take the input, write nothing
  };

  // Sets the 256 single-byte entries, nextCode to 257 and previousCode to
  // none.
  void resetStringTable();
  // Takes the maximum width from the preset, or from `firstDataByte`; gives
  // the input bytes used (0 or 1).  Moves the phase to readingCode or
  // widthRejected.
  size_t takeMaxWidth(uint8_t firstDataByte);
  // Builds the string of `code` whole in pending_ and puts its first `room`
  // bytes (fewer than its length) at `out`; the rest goes out with the next
  // calls.  Gives the string's first byte.
  uint8_t spillString(uint16_t code, uint8_t* out, size_t room);
  // Writes the string of `code` at `to` piece by piece, up to 3 bytes past
  // its end; gives its first byte.
  uint8_t writePieces(uint16_t code, uint8_t* to) const;
  // Decodes codes from `p` on, in the phases readingCode, skippingGroup and
  // handlingGroup; `produced` bytes of `out` are already written.
  Step decodeCodes(std::span<const uint8_t> in, const uint8_t* p, bool moreFollows, std::span<uint8_t> out,
                   size_t produced);

  // One string of the table, cut into pieces of kPieceBytes from its first
  // byte on: the entry holds the last piece (1 to 4 bytes) and the code of
  // the string before it, whose length is a multiple of kPieceBytes, so a
  // string of L bytes is written with ceil(L / 4) steps.
  struct Entry {
    uint32_t lastPiece;  // the last piece's bytes, the first in the low byte; zeros above them
    uint16_t length;     // the string's length in bytes
    uint16_t head;       // the code of the string without its last piece; kChainEnd when it is the only piece
  };
  static constexpr unsigned kPieceBytes = 4;

  // The string table, indexed by code.  Codes 0 to 255 are the single bytes;
  // 256 (the clear code) has no entry; codes from 257 up are defined while
  // decoding, each as an earlier code's string plus one byte.
  std::array<Entry, kTableCodes> table_{};

  uint16_t presetMaxWidth_ = 0;  // the maximum width given to start(), 0 = from the first data byte
  uint16_t maxWidth_ = 0;        // the member's maximum code width, 9 to 13
  uint16_t tableLimit_ = 0;      // 2^maxWidth; codes are defined only below it
  uint16_t codeWidth_ = 0;       // width of the next code, 9 to maxWidth; 0 before the maximum is known
  uint16_t widthLimit_ = 0;      // 2^codeWidth - 1, or 2^codeWidth at maxWidth; the width grows when nextCode exceeds it
  uint16_t nextCode_ = kFirstFreeCode;  // the next code to be defined; 257 after a reset
  uint16_t previousCode_ = kNoCode;     // the code read before the current one; kNoCode = none
  uint16_t groupCount_ = 0;      // codes already read (or counted off) in the current group, 0 to 8
  uint32_t heldBits_ = 0;        // input bits taken but not used, least significant first
  uint16_t heldBitCount_ = 0;    // number of heldBits_: at most 7 between codes, 12 inside one
  bool clearPending_ = false;    // the last code read was the clear code
  bool badCode_ = false;         // a bad code was met since start()
  bool badWidth_ = false;        // the maximum width was outside 9 to 13
  uint8_t firstByte_ = 0;        // the first byte of the string most recently written; kept across members
  Phase phase_ = Phase::awaitingWidth;  // where the next call continues

  std::array<uint16_t, kGroupCodes> groupCodes_{};  // the codes of a group read at once (phase handlingGroup)
  uint8_t groupNext_ = 0;                           // the next of groupCodes_ to handle
  // A string that did not fit the output slice, whole; its last piece may
  // reach 3 bytes past its end.
  std::array<uint8_t, kLongestString + kPieceBytes - 1> pending_{};
  uint16_t pendingLength_ = 0;   // bytes of pending_ in use
  uint16_t pendingDone_ = 0;     // bytes of pending_ already handed out
};

}  // namespace brimle::decoders
