// Run-length expansion, the stage behind the decoders of methods 3, 8 and 10.
//
// The coding:
//   b (any byte but 0x90)   -> b; b becomes the repeat byte
//   0x90 0x00               -> one 0x90; 0x90 becomes the repeat byte
//   0x90 n (n from 1 to 255) -> n - 1 copies of the repeat byte, so that after
//                              a literal b the output holds n copies of b
//
// The expander is resumable at any input byte and any output slice size: an
// escape byte may end one input piece and its count begin the next, and a
// run may be split over any number of output slices.  The result does not
// depend on either cutting.
#pragma once

#include <cstdint>
#include <span>

#include "decoders/decoder.h"
#include "decoders/status.h"

namespace brimle::decoders {

inline constexpr uint8_t kRunEscape = 0x90;  // marks a run or an escaped 0x90

class RunLengthExpander : public DecoderDefaults {
 public:
  RunLengthExpander() = default;
  RunLengthExpander(const RunLengthExpander&) = delete;
  RunLengthExpander& operator=(const RunLengthExpander&) = delete;

  // Begins a member: drops a pending escape and what is left of a run.  The
  // repeat byte is kept, so a run at the very start of a member repeats the
  // byte the previous member left (0 when there was none).
  void start();
  // The same; the expansion takes no parameters.
  void start(const StartParameters&) { start(); }

  // Expands `in` into `out`.  Gives outputFull when `out` is full while input
  // or a run is left (call again with new room and the input not consumed);
  // otherwise every input byte was taken and it gives needInput, or end when
  // !moreFollows (an escape still waiting for its count then writes
  // nothing).  Never gives badData: every byte sequence has a meaning.
  // Only the first `produced` bytes of `out` are output; the bytes after
  // them may have been written over (a block is stored whole before it is
  // known where its literals end), and nothing past the end of `out` is.
  [[nodiscard]] Step run(std::span<const uint8_t> in, bool moreFollows, std::span<uint8_t> out);

  // The repeat byte the next member takes over, and setting it, for a walk
  // that resumes at a member without decoding the ones before it.
  [[nodiscard]] uint8_t repeatByte() const { return repeatByte_; }
  void setRepeatByte(uint8_t b) { repeatByte_ = b; }

 private:
  uint8_t repeatByte_ = 0;      // the byte a run repeats: the last literal, or 0x90 after an escaped 0x90; kept across members
  bool escapePending_ = false;  // an escape byte was taken and its count byte not yet
  uint8_t runLeft_ = 0;         // copies of repeatByte_ still to be written for the run in hand (at most 254)
};

}  // namespace brimle::decoders
