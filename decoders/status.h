// What a decoder step reports.  Every decoder of this folder is a resumable
// state machine with one entry that takes an input span and an output span
// and returns a Step: how many input bytes it used, how many output bytes it
// wrote, and why it stopped.  A decoder never prints, exits or allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brimle::decoders {

enum class Status : uint8_t {
  needInput,   // every usable input byte was taken; call again with more
  outputFull,  // the output span is full; call again with new room
  end,         // the stream's own end was met; nothing more will come out
  badData,     // the input cannot be decoded; what it means is in the decoder's report
};

struct Step {
  Status status;
  std::size_t consumed;  // input bytes used, from the span's start
  std::size_t produced;  // output bytes written, from the span's start
};

}  // namespace brimle::decoders
