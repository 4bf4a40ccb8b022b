// Sliding-window decoder of method 10: the Decode stage.
//
// The entry's bits (bitio) are literal-or-length symbols (huf2) and, behind
// each length, a position (huf1).  A literal is one output byte; a match
// repeats 3 to 59 bytes from 1 to 4096 bytes back.  Output collects in an
// 8192-byte ring at the start of the TableArea; each full ring goes to the
// WorkBuffer and each full WorkBuffer to run.Expand (the run-length
// expansion), so what this stage hands on is still run-length coded.
//
// Between two runs the decoder always waits for a new literal-or-length
// symbol: a run stops only between symbols, and the bit reader keeps the few
// bytes of the chunk's tail that the next symbol needs for the next chunk.
// The state that lives from one run to the next is the bit reader's buffer,
// the tree, the ring with `windowPos`, and `ended`:
//
//   start ──► decoding ──(end symbol)──► ended ──► finish
//                │  ▲
//                └──┘ run stops between symbols (refill)
#pragma once

#include <cstdint>

namespace brimle::sl {

inline constexpr unsigned kWindowSize = 8192;  // bytes in the ring
inline constexpr unsigned kMinMatch = 3;       // bytes
inline constexpr unsigned kMaxMatch = 59;      // bytes
inline constexpr unsigned kMaxDistance = 4096; // bytes back
// A match that starts at ring position 8191 runs at most this far past the
// ring's end; those bytes go to the overhang directly behind it.
inline constexpr unsigned kOverhang = kMaxMatch - 1;  // 58
// The last ring positions are spaces at the start of an entry, so the output
// is preceded by that many spaces.
inline constexpr unsigned kPrefilled = 58;
inline constexpr uint8_t kPrefillByte = 0x20;
// Length of a match symbol: symbol - kLengthOffset.
inline constexpr unsigned kLengthOffset = 254;

// State between runs, one instance (`sliding`).
struct SlidingState {
  uint8_t* window;     // the ring: the start of the TableArea
  uint16_t windowPos;  // ring position the next byte goes to, 0 to 8191 between runs
  bool ended;          // the end symbol came: the rest of the entry's data is ignored
};

extern SlidingState sliding;

// start.Decode: prepares the bit reader and the tree, clears the ring
// (positions 0 to 8133 to zero, so no output depends on what an earlier
// member left in the TableArea; 8134 to 8191 to spaces), sets windowPos to
// 0, then calls start.Expand.
void slidingStart();

// run.Decode: decodes symbols from the current chunk's part of the entry
// until the bit reader raises its stop flag (chunk nearly used up, or the
// data exhausted) or the end symbol comes.  Each full ring goes to the
// WorkBuffer (run.Expand whenever that is full); the bytes of a partly
// filled ring stay for a later run.  Does nothing when compressedSize is 0 or
// the end symbol has come.  Leaves keptCount as the carry-over needs it.
void slidingRun();

// finish.Decode: moves what is left in the ring into the WorkBuffer, calls
// run.Expand once (also with an empty WorkBuffer), then finish.Expand.
void slidingFinish();

// Resets the decoder's state for a new run in the process.
void resetSliding();

namespace internal {

// Moves `count` bytes from the start of the ring into the WorkBuffer, calling
// run.Expand whenever the WorkBuffer cannot take the next piece.
void flushWindow(unsigned count);

}  // namespace internal

}  // namespace brimle::sl
