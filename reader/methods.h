// The member methods: one row per method, and the decoders a reader holds
// for them.
//
// A row gives a method's type byte, its short name, how its data flow
// through the reader's buffers, the decoder of its Decode stage, the stage
// behind it and what the decoder is told when a member starts.  Everything
// in the reader and the front ends that depends on a member's method asks
// its row; a new method is one row here, its decoder in decoders/, and the
// slot the decoder lives in (Decoders).
//
// The reader calls a decoder through its row once per run over a span or a
// piece of output, never per byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "decoders/decoder.h"
#include "decoders/lzw.h"
#include "decoders/m10/sliding_window_decoder.h"
#include "decoders/runlength.h"
#include "layouts/archive_layout.h"

namespace brimle::reader {

// The decoders one reader holds.  A decoder that keeps state across members
// (the run-length repeat byte, the LZW decoder's first byte) is shared by
// every method that uses it.  The two large ones are made in place when the
// first member that needs them starts, so a reader that meets none pays
// nothing for them; they live inside the reader, nothing is allocated.
struct Decoders {
  decoders::RunLengthExpander runLength;                       // methods 3, 8 and 10
  std::optional<decoders::LzwDecoder> lzw;                     // methods 8 and 9
  std::optional<decoders::m10::SlidingWindowDecoder> sliding;  // method 10
};

// One decoder of Decoders, as the reader drives it.  start makes the
// decoder in its slot when it is not there yet; the other calls need it
// started.
struct DecoderFace {
  void (*start)(Decoders&, const decoders::StartParameters&);
  decoders::Step (*run)(Decoders&, std::span<const uint8_t> in, bool moreFollows, std::span<uint8_t> out);
  decoders::Step (*finish)(Decoders&, std::span<uint8_t> out);
  decoders::Faults (*report)(const Decoders&);
};

// How a method's data flow through the reader's buffers.
enum class Flow : uint8_t {
  inPlace,   // the data are the member's bytes, handed out where they lie (no decoder)
  toOutput,  // the decoder writes into the OutputBuffer, handed out whenever it is full
  toWork,    // the decoder writes into the WorkBuffer, which the expand stage passes on
};

struct Method {
  uint8_t type;                          // the type byte
  const char* name;                      // short name, as brimle-tool shows it
  Flow flow;
  const DecoderFace* decoder;            // the Decode stage; nullptr for inPlace
  const DecoderFace* expand;             // toWork: the stage behind the decoder, into the
                                         // OutputBuffer; nullptr: the WorkBuffer is handed out
  decoders::StartParameters parameters;  // given to the decoder's start
};

// Every method, in the order of their type bytes.
[[nodiscard]] std::span<const Method> methods();

// The row of the member method `type`, or nullptr when it is none.
[[nodiscard]] const Method* methodOf(uint8_t type);

// The short name of the member method `type`, or "?" when it is none.
[[nodiscard]] const char* methodName(uint8_t type);

}  // namespace brimle::reader
