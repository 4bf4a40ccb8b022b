// Static storage of the four buffers and the InputBuffer's refill logic.
#include "driver/driver.h"
#include "driver/messages.h"
#include "host/host.h"
#include "pipeline/pipeline.h"

namespace brimle::pipeline {
namespace {

// Storage sized for the largest case; the memory plan only picks capacities.
alignas(64) uint8_t inputAndWorkBlock[kInputCapacityLarge + kWorkCapacity + kBlockSlack];
alignas(64) uint8_t outputBlock[kOutputCapacityLarge + kBlockSlack];
alignas(64) uint8_t tableBlock[kTableAreaSize + kBlockSlack];

// Set when the last refill read no new bytes behind kept ones; together with
// a run that consumes none of them, it ends an entry that cannot progress.
bool lastRefillEmpty = false;

}  // namespace

InputBuffer input{};
StageBuffer work{};
StageBuffer output{};
uint8_t* tableArea = tableBlock;
int archiveHandle = -1;

void setupBuffers(uint16_t inputCapacity, uint16_t outputCapacity) {
  input = InputBuffer{inputAndWorkBlock, inputCapacity, 0, 0, 0, 0, false};
  // The WorkBuffer lies directly behind the InputBuffer in the same block.
  work = StageBuffer{inputAndWorkBlock + inputCapacity, kWorkCapacity, 0};
  output = StageBuffer{outputBlock, outputCapacity, 0};
  tableArea = tableBlock;
  lastRefillEmpty = false;
}

bool refillInput() {
  if (input.atEnd) return false;
  const uint16_t kept = input.keptCount;
  long got = 0;
  // Fill the chunk as far as the file allows; a short read of a regular file
  // means its end.
  while (kept + got < input.capacity) {
    const long n = host::readFile(archiveHandle, input.storage + kept + got,
                                  static_cast<unsigned>(input.capacity - kept - got));
    if (n < 0) driver::failRun(driver::text::kCannotRead);
    if (n == 0) break;
    got += n;
  }
  input.fill = static_cast<uint16_t>(kept + got);
  input.unscrambleMark = kept;
  input.readPos = 0;
  input.keptCount = 0;
  lastRefillEmpty = (got == 0);
  if (input.fill == 0) {
    input.atEnd = true;
    return false;
  }
  return true;
}

bool advanceAfterRun() {
  const uint16_t handed = static_cast<uint16_t>(input.fill - input.readPos - input.keptCount);
  uint32_t& remaining = driver::currentEntry.compressedSize;
  if (remaining <= handed) {
    input.readPos = static_cast<uint16_t>(input.readPos + remaining);
    remaining = 0;
    input.keptCount = 0;
    return false;
  }
  // Kept bytes behind a refill that brought nothing new, none of them
  // consumed: another run would see the same bytes and keep them again.
  // The entry ends there; the kept bytes are dropped, so the next header
  // read finds the end of the archive.
  if (lastRefillEmpty && handed == 0) {
    input.keptCount = 0;
    input.readPos = input.fill;
    return false;
  }
  remaining -= handed;
  return refillInput();
}

}  // namespace brimle::pipeline
