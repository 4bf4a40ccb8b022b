// Run-length expansion of the WorkBuffer into the OutputBuffer.
#include "lzw/runlength.h"

#include <cstring>

#include "pipeline/pipeline.h"

namespace brimle::lzw {

RunLengthState runLength{};

void runLengthStart() {
  runLength.escapePending = false;
  runLength.expandRan = false;
  pipeline::callStage(pipeline::kStartChecksum);
}

void runLengthRun() {
  using pipeline::output;
  using pipeline::work;
  const unsigned limit = output.capacity - kOutputLimitMargin;
  const uint8_t* in = work.storage;
  const uint8_t* const end = in + work.fill;
  uint8_t* const base = output.storage;
  unsigned fill = output.fill;
  uint8_t repeat = runLength.repeatByte;
  bool escape = runLength.escapePending;

  // Hands the OutputBuffer to the Checksum stage, which empties it.
  auto handOn = [&] {
    output.fill = static_cast<uint16_t>(fill);
    pipeline::callStage(pipeline::kRunChecksum);
    fill = output.fill;
  };

  // fill stays below the limit between steps: every write that reaches it
  // hands the block on.
  while (in < end) {
    if (!escape) {
      // The literals up to the next escape byte, copied in pieces that end at
      // the output limit.
      const void* found = std::memchr(in, kRunEscape, static_cast<size_t>(end - in));
      const uint8_t* const stop = found ? static_cast<const uint8_t*>(found) : end;
      while (in < stop) {
        unsigned n = static_cast<unsigned>(stop - in);
        if (n > limit - fill) n = limit - fill;
        std::memcpy(base + fill, in, n);
        fill += n;
        in += n;
        repeat = in[-1];
        if (fill >= limit) handOn();
      }
      if (in == end) break;
      ++in;  // the escape byte; its count may come in the next load
      escape = true;
      continue;
    }
    const uint8_t x = *in++;
    escape = false;
    if (x == 0) {
      // An escaped 0x90.
      repeat = kRunEscape;
      if (fill + 2 >= limit) handOn();
      base[fill++] = kRunEscape;
    } else {
      // x copies of repeatByte in a row, one of them already written.
      if (fill + x + 1 >= limit) handOn();
      std::memset(base + fill, repeat, x - 1u);
      fill += x - 1u;
    }
  }
  output.fill = static_cast<uint16_t>(fill);
  runLength.repeatByte = repeat;
  runLength.escapePending = escape;
  work.fill = 0;
  runLength.expandRan = true;
}

void runLengthFinish() {
  if (runLength.expandRan && pipeline::output.fill != 0) pipeline::callStage(pipeline::kRunChecksum);
  pipeline::callStage(pipeline::kFinishChecksum);
}

void resetRunLength() { runLength = RunLengthState{}; }

}  // namespace brimle::lzw
