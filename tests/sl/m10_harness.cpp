/*
 * Runs the sliding decoder over one entry's bytes inside the real pipeline and collects what it
 * hands on, together with the reader and window positions after each run. One path writes the
 * entry to a temporary file and lets the pipeline refill from it chunk by chunk; the other puts it
 * straight into the input buffer and runs the decoder once. Both set up the buffers first, then
 * the entry's size and the stage set, and only then call the start, run and finish stages.
 * Buffers, stage set, current entry and result pointer are globals, so decodes cannot overlap.
 */
#include "sl/m10_harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "bitio/bitio.h"
#include "driver/archive.h"
#include "lzw/runlength.h"
#include "pipeline/pipeline.h"
#include "sl/sl.h"

namespace brimle::testing::m10 {
namespace {

// Stages take no arguments, so the capture stages reach the result of the running decode through
// this pointer.
HarnessResult* current = nullptr;

void noStage() {}

// Takes the place of the expand stage when run lengths stay packed. Setting the fill to 0 marks
// the bytes as consumed; otherwise the next capture would append them again.
void captureWork() {
  pipeline::StageBuffer& work = pipeline::work;
  current->expandFills.push_back(work.fill);
  current->handedOn.insert(current->handedOn.end(), work.storage, work.storage + work.fill);
  work.fill = 0;
}

void captureOutput() {
  pipeline::StageBuffer& out = pipeline::output;
  current->handedOn.insert(current->handedOn.end(), out.storage, out.storage + out.fill);
  out.fill = 0;
}

// Every slot gets a stage that does nothing before the real ones go in, so no slot is left empty.
// With `expand` the bytes are captured one step later, from the output buffer instead of the work
// buffer.
void installStages(bool expand) {
  pipeline::StageSet set{};
  set.fill(noStage);
  set[pipeline::kStartDecode] = sl::slidingStart;
  set[pipeline::kRunDecode] = sl::slidingRun;
  set[pipeline::kFinishDecode] = sl::slidingFinish;
  if (expand) {
    lzw::resetRunLength();
    set[pipeline::kStartExpand] = lzw::runLengthStart;
    set[pipeline::kRunExpand] = lzw::runLengthRun;
    set[pipeline::kFinishExpand] = lzw::runLengthFinish;
    set[pipeline::kRunChecksum] = captureOutput;
  } else {
    set[pipeline::kRunExpand] = captureWork;
  }
  pipeline::activeSet = set;
}

}  // namespace

HarnessResult decodeEntry(const Bytes& data, const HarnessOptions& options) {
  // The read position starts at `lead` after a single refill, so that offset has to fall inside
  // the first chunk.
  if (options.lead >= options.inputCapacity) throw std::invalid_argument("lead must lie in the first chunk");
  HarnessResult result;
  current = &result;

  char path[] = "/tmp/brimle-m10-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  ::unlink(path);
  Bytes file(options.lead, 0xEE);
  file.insert(file.end(), data.begin(), data.end());
  file.insert(file.end(), options.trailer.begin(), options.trailer.end());
  if (::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
    ::close(fd);
    throw std::runtime_error("write");
  }
  ::lseek(fd, 0, SEEK_SET);

  pipeline::setupBuffers(options.inputCapacity, options.outputCapacity);
  // A negative value leaves the table area as the setup left it.
  if (options.tableAreaByte >= 0) {
    std::memset(pipeline::tableArea, options.tableAreaByte, pipeline::kTableAreaSize);
  }
  pipeline::archiveHandle = fd;
  if (!pipeline::refillInput()) {
    ::close(fd);
    throw std::runtime_error("empty file");
  }
  pipeline::input.readPos = static_cast<uint16_t>(options.lead);
  // A test may claim a size that differs from the data's real length.
  driver::currentEntry.compressedSize = options.compressedSize.value_or(static_cast<uint32_t>(data.size()));
  installStages(options.expand);

  pipeline::callStage(pipeline::kStartDecode);
  for (;;) {
    pipeline::callStage(pipeline::kRunDecode);
    ++result.runs;
    result.keptAfterRun.push_back(pipeline::input.keptCount);
    result.windowPosAfterRun.push_back(sl::sliding.windowPos);
    result.bitCountAfterRun.push_back(bitio::reader.bitCount);
    if (!pipeline::advanceAfterRun()) break;
    // Checked after the advance: with maxRuns 3, a decode that finishes on its third run is not
    // marked endless, one that wants a fourth is.
    if (result.runs >= options.maxRuns) {
      result.endless = true;
      break;
    }
  }
  pipeline::callStage(pipeline::kFinishDecode);
  result.readPosAfter = pipeline::input.readPos;
  result.fillAfter = pipeline::input.fill;
  ::close(fd);
  pipeline::archiveHandle = -1;
  current = nullptr;
  return result;
}

HarnessResult decodeInMemory(const Bytes& data, size_t extraBehind) {
  HarnessResult result;
  current = &result;
  pipeline::setupBuffers(pipeline::kInputCapacityLarge, pipeline::kOutputCapacityLarge);
  // There is no refill on this path, so data and extra bytes must fit the buffer together.
  if (data.size() + extraBehind > pipeline::input.capacity) throw std::invalid_argument("too large");
  if (!data.empty()) std::memcpy(pipeline::input.storage, data.data(), data.size());
  std::memset(pipeline::input.storage + data.size(), 0x1A, extraBehind);
  pipeline::input.fill = static_cast<uint16_t>(data.size() + extraBehind);
  pipeline::input.readPos = 0;
  // The extra bytes count in the fill but not here: 10 data bytes with 2 behind give a fill of 12
  // and a size of 10.
  driver::currentEntry.compressedSize = static_cast<uint32_t>(data.size());
  installStages(false);

  pipeline::callStage(pipeline::kStartDecode);
  pipeline::callStage(pipeline::kRunDecode);
  result.runs = 1;
  result.keptAfterRun.push_back(pipeline::input.keptCount);
  result.windowPosAfterRun.push_back(sl::sliding.windowPos);
  pipeline::callStage(pipeline::kFinishDecode);
  result.readPosAfter = pipeline::input.readPos;
  result.fillAfter = pipeline::input.fill;
  current = nullptr;
  return result;
}

}  // namespace brimle::testing::m10
