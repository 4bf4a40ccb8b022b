// Sliding-window decoder of method 10: compressed bytes in, the bytes the
// run-length expansion takes out (what this decoder hands on is still
// run-length coded).
//
// The entry's bits (BitReader) are literal-or-length symbols
// (AdaptiveCoder) and, behind each length, a position (PositionCode).  A
// literal is one byte; a match repeats 3 to 59 bytes from 1 to 4096 bytes
// back.  Decoded bytes collect in an 8192-byte ring; each full ring is
// handed on into the caller's output, and the last, partly filled ring by
// finish.
//
// A call stops only between two symbols.  When the entry's data goes on
// beyond the input span, a call decodes every symbol that lies whole in the
// span and leaves the bytes of the first one that does not unconsumed, at
// most kMaxKeptBytes (the kept tail), which the caller puts in front of the
// next span; no symbol is ever decoded from bits that are not there.  When
// the data ends with the span, decoding goes on to its end: past it the
// reader gives zero bits, and the symbol during which a fetch first found
// the data used up is the last one.  Where the input is cut and the output
// sliced therefore never changes the result.
//
//   start ──► waiting ──(a byte taken)──► decoding ──(end symbol)──► ended
//                                            │  ▲  └──(data used up)──► dataEnded
//                                            └──┘ call stops between symbols:
//                                                 for input, or with a full ring
//                                                 and no room in the output
//
// finish, after the last run, hands on what the ring still holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "decoders/m10/adaptive_coder.h"
#include "decoders/m10/bit_reader.h"
#include "decoders/m10/position_code.h"
#include "decoders/decoder.h"
#include "decoders/status.h"

namespace brimle::decoders::m10 {

inline constexpr unsigned kWindowSize = 8192;   // bytes in the ring
inline constexpr unsigned kMinMatch = 3;        // bytes
inline constexpr unsigned kMaxMatch = 59;       // bytes
inline constexpr unsigned kMaxDistance = 4096;  // bytes back
// A match that starts at ring position 8191 runs at most this far past the
// ring's end; those bytes go to the overhang directly behind it.
inline constexpr unsigned kOverhang = kMaxMatch - 1;  // 58 bytes
// The last ring positions are spaces at the start of an entry, so the output
// is preceded by that many spaces.
inline constexpr unsigned kPrefilled = 58;  // bytes
inline constexpr uint8_t kPrefillByte = 0x20;
// Length of a match symbol: symbol - kLengthOffset.
inline constexpr unsigned kLengthOffset = 254;
// Bytes that an 8-byte copy of a match may write behind it.
inline constexpr unsigned kCopyOverrun = 7;
inline constexpr unsigned kWindowArea = kWindowSize + kOverhang + kCopyOverrun;  // bytes

class SlidingWindowDecoder : public DecoderDefaults {
 public:
  SlidingWindowDecoder() { start(); }
  SlidingWindowDecoder(const SlidingWindowDecoder&) = delete;
  SlidingWindowDecoder& operator=(const SlidingWindowDecoder&) = delete;

  // Prepares a new entry: empty bit buffer, the initial tree, the ring
  // cleared (positions 0 to 8133 to zero, so no output depends on an
  // earlier entry; 8134 to 8191 to spaces), windowPos 0.
  void start();
  // The same; the method takes no parameters.
  void start(const StartParameters&) { start(); }

  // Decodes from `in`, the entry's data available now (beginning with the
  // bytes the previous call left unconsumed); `moreFollows` says whether the
  // entry's data goes on beyond `in`.  Full rings go into `out` (any size of
  // at least 1).  Returns:
  //   needInput   every usable byte was used.  With moreFollows, at most
  //               kMaxKeptBytes of `in` are left unconsumed: call again with
  //               them in front of the next data.  Without, all of `in` is
  //               consumed and the data is decoded to its end: call finish.
  //               (An entry cut short, whose data ends although more should
  //               follow, is best closed by calling finish instead of a
  //               further run: the output is then exactly the symbols that
  //               lay whole in the data.)
  //   outputFull  `out` is full and a full ring waits: call again with the
  //               unconsumed input and new room.
  //   end         the end symbol was decoded; the bytes behind it are not
  //               consumed and no further run decodes anything: call finish.
  // Changes the bit reader, the tree, the ring and windowPos.
  [[nodiscard]] Step run(std::span<const uint8_t> in, bool moreFollows, std::span<uint8_t> out);

  // Hands on what the ring still holds into `out` (any size of at least 1),
  // after the last run: returns outputFull while more remains (call again
  // with new room), end when everything has been handed on.  consumed is
  // always 0.  A later run decodes nothing.
  [[nodiscard]] Step finish(std::span<uint8_t> out);

  // For tests: the ring position the next byte goes to, the parts.
  [[nodiscard]] unsigned windowPosition() const { return windowPos; }
  [[nodiscard]] const BitReader& bitReader() const { return bits; }
  [[nodiscard]] const AdaptiveCoder& adaptiveCoder() const { return coder; }

 private:
  enum class Mode : uint8_t {
    waiting,    // no byte of the entry taken yet
    decoding,   // between two symbols
    dataEnded,  // the data was decoded to its end; nothing more to decode
    ended,      // the end symbol came, or finish ran
  };

  // The fast loop: symbols that begin well before the end of the span, with
  // no check but one per symbol.  Gives the ring position behind the last
  // symbol; stops after a symbol that fills the ring.  Leaves the bit reader
  // holding the bits not yet consumed, as few as it can, which leads the
  // exact loop to the same symbols and the same stop as its own reading.
  unsigned decodeFast(unsigned d);
  // The exact loop, up to the stop (a symbol taken back, or the data's
  // last symbol), the end symbol or a full ring.
  unsigned decodeExact(unsigned d);
  // Hands on the full ring from flushPos into out at `produced`; when all of
  // it went, moves the overhang to the ring's start.  Gives whether all went.
  bool handOnRing(std::span<uint8_t> out, size_t& produced);

  BitReader bits;            // the entry's bits
  AdaptiveCoder coder;       // literal-or-length symbols
  PositionCode positions;    // match positions
  uint8_t window[kWindowArea];  // the ring, its overhang and room for copy overruns
  uint16_t windowPos = 0;    // ring position the next byte goes to; 8192 and beyond: a full ring waits
  uint16_t flushPos = 0;     // ring position of the next byte to hand on
  Mode mode = Mode::waiting; // where the entry stands
};

}  // namespace brimle::decoders::m10
