// The decoding pipeline: the input buffer, the buffers between the stages,
// the StageSet dispatch and the stages that handle plain bytes.
//
// Every member file runs through five stages in a fixed order: Unscramble,
// Decode, Expand, Checksum, Emit.  They run in three rows: the start row once,
// the run row once per chunk of the entry's data in the InputBuffer, the
// finish row once.  A method's choice of entry point for each of the fifteen
// (row, stage) slots is its StageSet.  Entry points take no arguments: data
// passes only through the buffers below and their fill counts.
#pragma once

#include <array>
#include <cstdint>

#include "driver/archive.h"

namespace brimle::pipeline {

// ---- Buffer sizes (bytes) -------------------------------------------------

inline constexpr uint16_t kInputCapacityLarge = 20000;
inline constexpr uint16_t kInputCapacitySmall = 5500;  // when memory is short
inline constexpr uint16_t kWorkCapacity = 20000;
inline constexpr uint16_t kOutputCapacityLarge = 40000;
inline constexpr uint16_t kOutputCapacitySmall = 5500;  // when memory is short
inline constexpr uint32_t kTableAreaSize = 40977;
// Spare bytes behind each buffer's storage: a decoder that loads whole words
// near the end of a buffer never reaches past its block.
inline constexpr uint32_t kBlockSlack = 16;

// ---- Buffers ---------------------------------------------------------------

// Raw archive bytes.  Valid bytes are at offsets 0 to fill - 1.
struct InputBuffer {
  uint8_t* storage;         // capacity bytes, followed by the WorkBuffer
  uint16_t capacity;        // 20000, or 5500 when memory is short
  uint16_t fill;            // valid bytes
  uint16_t readPos;         // next byte to hand out
  uint16_t unscrambleMark;  // first byte of the chunk not yet unscrambled
  uint16_t keptCount;       // bytes at the front that survive the next refill
  bool atEnd;               // a refill left the buffer empty; never cleared
};

// A buffer between two stages.
struct StageBuffer {
  uint8_t* storage;
  uint16_t capacity;
  uint16_t fill;
};

extern InputBuffer input;
extern StageBuffer work;    // Decode -> Expand, 20000 bytes
extern StageBuffer output;  // Expand (or stored Decode) -> Checksum -> Emit
extern uint8_t* tableArea;  // kTableAreaSize bytes, owned by the current decoder

// Points the buffers at their static storage with the given capacities and
// empties them.  Called by the memory plan once per run.
void setupBuffers(uint16_t inputCapacity, uint16_t outputCapacity);

// The archive's handle, used by every refill and seek.
extern int archiveHandle;

// Length of the run span: the part of the current entry's data that lies in
// the buffer from readPos, min(fill - readPos, compressedSize).
[[nodiscard]] inline uint16_t runSpanLength() {
  const uint16_t inBuffer = static_cast<uint16_t>(input.fill - input.readPos);
  const uint32_t remaining = driver::currentEntry.compressedSize;
  return remaining < inBuffer ? static_cast<uint16_t>(remaining) : inBuffer;
}

// Reads the next chunk from the archive behind the kept bytes.  Gives true,
// or false at the end of the input (and sets atEnd when nothing was kept and
// nothing read).  A failed read ends the run with "Unable to read compressed
// file".
[[nodiscard]] bool refillInput();

// After a run row: counts the bytes handed out off compressedSize and either
// ends the entry (false, readPos behind its data) or refills (true: run
// again).  Also false when the archive ended, or when a refill brought no new
// bytes and the run before it consumed none of the kept ones.
[[nodiscard]] bool advanceAfterRun();

// ---- Stage dispatch ----------------------------------------------------------

// Slot k belongs to row k / 5 and stage k % 5.
enum Slot : uint8_t {
  kStartUnscramble, kStartDecode, kStartExpand, kStartChecksum, kStartEmit,
  kRunUnscramble, kRunDecode, kRunExpand, kRunChecksum, kRunEmit,
  kFinishUnscramble, kFinishDecode, kFinishExpand, kFinishChecksum, kFinishEmit,
  kSlotCount
};

using StageEntry = void (*)();
using StageSet = std::array<StageEntry, kSlotCount>;

// The set in force for the current entry.
extern StageSet activeSet;

// Calls the entry in `slot` of activeSet.
inline void callStage(Slot slot) { activeSet[slot](); }

// A pass entry: does nothing but call the entry of slot `Next`.
template <Slot Next>
void passTo() {
  callStage(Next);
}

// The end-of-row entry: returns at once.
void endOfRow();

// methodStageSets: the set of method 0 to 10, or nullptr.
inline constexpr unsigned kMethodTableSize = 11;
[[nodiscard]] const StageSet* methodStageSet(uint8_t method);

// ---- Byte stages ----------------------------------------------------------

// The password (NUL-terminated, letters a-z stored as A-Z), set by the
// command line; empty when no /g option was given.
inline constexpr unsigned kPasswordRoom = 4096;
extern char passwordBuffer[kPasswordRoom];

extern uint16_t entryCrc;  // CRC-16 of the member's extracted bytes

void unscrambleStart();  // start.Unscramble: password cursor to its start
void unscrambleRun();    // run.Unscramble: XOR the new part of the span
void storedCopy();       // run.Decode of method 2: span -> OutputBuffer
void copyToWork();       // run.Decode of method 3: span -> WorkBuffer
void workToOutput();     // run.Expand of method 9: WorkBuffer -> OutputBuffer
void checksumStart();    // start.Checksum: CRC = 0
void checksumRun();      // run.Checksum: CRC over the OutputBuffer
void emitBlock();        // Emit: write the OutputBuffer to the output file

// The output file's handle, set by the output step before the start row.
extern int outputHandle;

// CRC-16 (reflected polynomial 0xA001, initial value 0) of `size` bytes
// continued from `crc`.
[[nodiscard]] uint16_t crc16(uint16_t crc, const uint8_t* data, uint32_t size);

// Resets the module's state (buffers, dispatch, password cursor, CRC) for a
// new run in the same process.
void resetPipeline();

}  // namespace brimle::pipeline
