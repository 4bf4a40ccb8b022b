// Helpers of the LZW decoder tests: a code-stream writer and an encoder that
// follow the decoder's group and width rules, a plain model of the code
// semantics, a run-length encoder, deterministic inputs, the `compress`
// producer and a harness that feeds a stream through the pipeline buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lzw/lzw.h"
#include "tests/support/run_length_code.h"

namespace lzwtest {

using Bytes = std::vector<uint8_t>;
using Codes = std::vector<uint16_t>;

// ---- Writing code streams -----------------------------------------------------

// Packs codes least significant bit first in groups of eight, at the width
// the decoder will read each one with: the width starts at 9, grows when the
// decoder's nextCode exceeds the width limit, and falls back to 9 behind a
// clear code; each change pads the rest of the group.  Padding bits are ones,
// so a decoder that failed to skip them would read codes that do not exist.
class CodeWriter {
 public:
  explicit CodeWriter(uint16_t maxWidth);

  // Packs one code (any value that fits the current width).
  void put(uint16_t code);
  void put(const Codes& codes);
  // The width the next code will be written with.
  [[nodiscard]] uint16_t nextWidth();
  // Where the next code will stand in its group (0 to 7).
  [[nodiscard]] uint16_t nextGroupPosition();
  // The decoder's nextCode after the codes so far.
  [[nodiscard]] uint16_t nextCode() const { return nextCode_; }
  // Whether the next code has a previous code (false right after a reset).
  [[nodiscard]] bool hasPrevious() const { return havePrevious_; }
  // The codes put so far.
  [[nodiscard]] const Codes& codes() const { return codes_; }
  // The bytes so far; a partial last byte is padded with ones.
  [[nodiscard]] Bytes bytes() const;

 private:
  void putBits(uint32_t value, uint16_t count);
  void startCodeIfNeeded();

  uint16_t maxWidth_;
  uint16_t width_ = brimle::lzw::kMinCodeWidth;
  uint16_t nextCode_ = brimle::lzw::kFirstFreeCode;
  bool havePrevious_ = false;
  bool clearPending_ = false;
  uint16_t groupCount_ = 0;
  Codes codes_;
  Bytes out_;
  uint32_t acc_ = 0;
  uint16_t accBits_ = 0;
};

// Greedy LZW over `data` with entries numbered as the decoder defines them.
// With clearEvery > 0 a clear code follows every clearEvery-th data code.
[[nodiscard]] Codes encodeCodes(const Bytes& data, uint16_t maxWidth, size_t clearEvery = 0);

// Appends a random code that the decoder accepts: mostly a defined code
// (never the clear code), sometimes nextCode itself when there is a previous
// code.
void putRandomValidCode(CodeWriter& writer, uint32_t& rngState);

// encodeCodes packed by a CodeWriter.
[[nodiscard]] Bytes encodeStream(const Bytes& data, uint16_t maxWidth, size_t clearEvery = 0);

// The decoder's output for a code sequence, worked out on plain strings from
// the rules of each code (no bit packing); also tells whether a bad code
// occurred.  `firstByte` is the byte in force before any string is written.
struct ModelResult {
  Bytes bytes;
  bool badCode = false;
};
[[nodiscard]] ModelResult modelDecode(const Codes& codes, uint16_t maxWidth, uint8_t firstByte = 0);

// Splits a code stream into its codes following the same group and width
// rules (a second, simple reader, used to look into producer streams).
[[nodiscard]] Codes listCodes(const Bytes& stream, uint16_t maxWidth);

// ---- Data ---------------------------------------------------------------------

// Run-length coding as the Expand stage reads it: 0x90 -> 0x90 0x00, runs of
// 3 to 255 equal bytes -> b 0x90 n.
using brimle::testing::runLengthEncode;

// Method-8 data: the width byte, then the code stream.
[[nodiscard]] Bytes withWidthByte(uint8_t width, const Bytes& stream);

// Deterministic inputs.
[[nodiscard]] Bytes makeText(size_t size, uint32_t seed);
[[nodiscard]] Bytes makeBinary(size_t size, uint32_t seed);   // structured binary, with runs
[[nodiscard]] Bytes makeRandom(size_t size, uint32_t seed);
[[nodiscard]] Bytes concat(const Bytes& a, const Bytes& b);

// ---- The independent producer ---------------------------------------------------

[[nodiscard]] bool haveCompress();
// The code stream that `compress -b bits -c` writes behind its 3-byte header,
// or nothing when compress fails or its header is not the expected one.
[[nodiscard]] std::optional<Bytes> compressStream(const Bytes& data, unsigned bits);

// ---- Feeding the decoder --------------------------------------------------------

// What the decoder handed on.
struct DecodeResult {
  Bytes bytes;                      // all bytes handed to run.Expand, in order
  std::vector<size_t> handOvers;    // WorkBuffer fill at each run.Expand call
  unsigned finishExpandCalls = 0;   // calls of finish.Expand
  std::string printed;              // console output of the finish
  brimle::lzw::LzwState state{};    // the decoder state after the finish
};

struct FeedOptions {
  uint16_t presetMaxWidth = 0;   // 13 for method 9
  size_t spanSize = 20000;       // bytes of the entry per run span
  bool generalReader = false;    // force the bit-store reader
  uint16_t readPosOffset = 7;    // the span starts this far into the chunk
  size_t trailingBytes = 5;      // bytes of a following entry behind the last span
};

// Resets the pipeline, the decoder and the run-wide flags (exitCode,
// adviseFullProgram, quietFlag = 0).
void resetAll();

// Runs one entry of `data` through a StageSet whose Decode slots are the LZW
// entries and whose Expand slots record what they are given: start row, one
// run row per span, finish row, as the run loop calls them.  Does not reset
// the decoder or the flags first (call resetAll() for a fresh start).
[[nodiscard]] DecodeResult feedEntry(const Bytes& data, const FeedOptions& options);

}  // namespace lzwtest
