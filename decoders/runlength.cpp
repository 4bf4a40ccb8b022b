// Run-length expansion: stretches of literals move as block copies up to the
// next escape byte, and a run is one fill.
#include "decoders/runlength.h"

#include <algorithm>
#include <cstring>

namespace brimle::decoders {

void RunLengthExpander::start() {
  escapePending_ = false;
  runLeft_ = 0;
}

Step RunLengthExpander::run(std::span<const uint8_t> in, bool moreFollows, std::span<uint8_t> out) {
  const uint8_t* p = in.data();
  const uint8_t* const end = p + in.size();
  uint8_t* const base = out.data();
  const size_t room = out.size();
  size_t fill = 0;
  uint8_t repeat = repeatByte_;
  bool escape = escapePending_;
  unsigned runLeft = runLeft_;
  Status status;

  for (;;) {
    // What is left of a run, as far as the slice takes it.
    if (runLeft != 0) {
      const size_t n = std::min<size_t>(runLeft, room - fill);
      if (n != 0) std::memset(base + fill, repeat, n);
      fill += n;
      runLeft -= static_cast<unsigned>(n);
      if (runLeft != 0) {
        status = Status::outputFull;
        break;
      }
    }
    if (p == end) {
      // At the end an escape with no count writes nothing; start() drops it.
      status = moreFollows ? Status::needInput : Status::end;
      break;
    }
    if (escape) {
      // The count byte of an escape.
      const uint8_t count = *p++;
      escape = false;
      if (count == 0) {
        repeat = kRunEscape;  // an escaped 0x90: one 0x90, which a run may repeat
        runLeft = 1;
      } else {
        runLeft = count - 1u;  // one of the count copies is already out
      }
      continue;
    }
    if (fill == room) {
      status = Status::outputFull;
      break;
    }
    // The literals up to the next escape byte, as far as the slice takes them.
    const size_t span = std::min(static_cast<size_t>(end - p), room - fill);
    const void* found = std::memchr(p, kRunEscape, span);
    const size_t n = found ? static_cast<size_t>(static_cast<const uint8_t*>(found) - p) : span;
    if (n != 0) {
      std::memcpy(base + fill, p, n);
      fill += n;
      p += n;
      repeat = p[-1];
    }
    if (found) {
      ++p;  // the escape byte; its count may come with the next piece
      escape = true;
    }
  }

  repeatByte_ = repeat;
  escapePending_ = escape;
  runLeft_ = static_cast<uint8_t>(runLeft);
  return {status, static_cast<size_t>(p - in.data()), fill};
}

}  // namespace brimle::decoders
