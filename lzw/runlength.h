// Run-length expansion: the Expand stage of methods 3, 8 and 10.
//
// The coding: a byte b other than 0x90 is itself; 0x90 0x00 is one 0x90;
// 0x90 n (n from 1 to 255) repeats the previous byte so that it stands n times
// in a row.  The state lives across WorkBuffer loads, so a run cut between two
// loads expands as if it were whole.
#pragma once

#include <cstdint>

namespace brimle::lzw {

inline constexpr uint8_t kRunEscape = 0x90;
// The OutputBuffer is handed on before a write would reach capacity - 4.
inline constexpr uint16_t kOutputLimitMargin = 4;

struct RunLengthState {
  uint8_t repeatByte;     // byte a run repeats; 0 at program start, kept across entries
  bool escapePending;     // 0x90 read, its count byte not yet
  bool expandRan;         // runLengthRun ran for the current entry
};

extern RunLengthState runLength;

// start.Expand: clears escapePending and expandRan (not repeatByte), then
// calls start.Checksum.
void runLengthStart();

// run.Expand: expands the whole WorkBuffer into the OutputBuffer, handing the
// OutputBuffer to run.Checksum whenever the next write could reach the output
// limit; leaves the WorkBuffer empty.
void runLengthRun();

// finish.Expand: hands on what is left in the OutputBuffer (when the run entry
// ran), then calls finish.Checksum.  A pending escape is dropped.
void runLengthFinish();

// Resets the state to its program-start value.
void resetRunLength();

}  // namespace brimle::lzw
