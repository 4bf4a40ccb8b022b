// Drives the sliding-window decoder the way the run loop does (start row, run
// rows with advanceAfterRun, finish row), reading the entry from a real file
// through the InputBuffer, with a StageSet that records what reaches
// run.Expand.  Optionally the real run-length expansion runs behind it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brimle::testing::m10 {

using Bytes = std::vector<uint8_t>;

struct HarnessOptions {
  uint16_t inputCapacity = 20000;
  uint16_t outputCapacity = 40000;
  size_t lead = 0;                        // bytes in the file before the entry's data (< inputCapacity)
  Bytes trailer{0x1A, 0x00};              // bytes in the file behind the entry's data
  std::optional<uint32_t> compressedSize; // default: the data's size
  int tableAreaByte = -1;                 // fill the TableArea with this byte first (-1: leave it)
  bool expand = false;                    // run the real run-length expansion behind the decoder
  unsigned maxRuns = 1u << 20;            // a run loop that goes on longer is reported as endless
};

struct HarnessResult {
  Bytes handedOn;                   // bytes handed to run.Expand (expand = false), or the
                                    // expanded bytes that reached run.Checksum (expand = true)
  std::vector<uint16_t> expandFills;  // WorkBuffer fill at each run.Expand call
  std::vector<uint16_t> keptAfterRun; // keptCount after each run row
  std::vector<uint16_t> windowPosAfterRun;
  std::vector<uint8_t> bitCountAfterRun;   // the bit reader's bitCount after each run row
  unsigned runs = 0;
  bool endless = false;             // maxRuns reached
  uint16_t readPosAfter = 0;        // InputBuffer readPos when the entry ended
  uint16_t fillAfter = 0;
};

HarnessResult decodeEntry(const Bytes& data, const HarnessOptions& options = {});

// The same with the data already in the InputBuffer as one chunk at offset
// 0, `fill` = data size + extra bytes behind it (no file, no refill).
HarnessResult decodeInMemory(const Bytes& data, size_t extraBehind = 2);

}  // namespace brimle::testing::m10
