// The StageSets of the five member methods and the dispatch state.
//
// Slot k belongs to row k / 5 (start, run, finish) and to stage k % 5
// (Unscramble, Decode, Expand, Checksum, Emit).  A pass entry only calls the
// next stage of its row; endOfRow closes the start row.
#include "lzw/lzw.h"
#include "lzw/runlength.h"
#include "pipeline/pipeline.h"
#include "sl/sl.h"

namespace brimle::pipeline {

StageSet activeSet{};

void endOfRow() {}

namespace {

// Method 2, stored: the finish row is a single emitBlock; its last four
// slots are never called.
constexpr StageSet kStoredSet{
    unscrambleStart, passTo<kStartExpand>, passTo<kStartChecksum>, checksumStart, endOfRow,
    unscrambleRun, storedCopy, passTo<kRunChecksum>, checksumRun, emitBlock,
    emitBlock, nullptr, nullptr, nullptr, nullptr};

// Method 3, run-length coded.
constexpr StageSet kRunLengthSet{
    unscrambleStart, passTo<kStartExpand>, lzw::runLengthStart, checksumStart, endOfRow,
    unscrambleRun, copyToWork, lzw::runLengthRun, checksumRun, emitBlock,
    passTo<kFinishDecode>, passTo<kFinishExpand>, lzw::runLengthFinish, passTo<kFinishEmit>, emitBlock};

// Method 8, LZW with its width in the first data byte, then run-length.
constexpr StageSet kLzwRunLengthSet{
    unscrambleStart, lzw::lzwStart, lzw::runLengthStart, checksumStart, endOfRow,
    unscrambleRun, lzw::lzwRun, lzw::runLengthRun, checksumRun, emitBlock,
    passTo<kFinishDecode>, lzw::lzwFinish, lzw::runLengthFinish, passTo<kFinishEmit>, emitBlock};

// Method 9, LZW of 13 bits; the WorkBuffer is moved as it is.
constexpr StageSet kLzwSet{
    unscrambleStart, lzw::lzwStart, passTo<kStartChecksum>, checksumStart, endOfRow,
    unscrambleRun, lzw::lzwRun, workToOutput, checksumRun, emitBlock,
    passTo<kFinishDecode>, lzw::lzwFinish, passTo<kFinishChecksum>, passTo<kFinishEmit>, emitBlock};

// Method 10, sliding window with adaptive Huffman codes, then run-length.
constexpr StageSet kSlidingSet{
    unscrambleStart, sl::slidingStart, lzw::runLengthStart, checksumStart, endOfRow,
    unscrambleRun, sl::slidingRun, lzw::runLengthRun, checksumRun, emitBlock,
    passTo<kFinishDecode>, sl::slidingFinish, lzw::runLengthFinish, passTo<kFinishEmit>, emitBlock};

constexpr std::array<const StageSet*, kMethodTableSize> kMethodStageSets{
    nullptr, nullptr, &kStoredSet, &kRunLengthSet, nullptr, nullptr,
    nullptr, nullptr, &kLzwRunLengthSet, &kLzwSet, &kSlidingSet};

}  // namespace

const StageSet* methodStageSet(uint8_t method) {
  return method < kMethodStageSets.size() ? kMethodStageSets[method] : nullptr;
}

}  // namespace brimle::pipeline
