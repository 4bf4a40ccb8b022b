// The InputBuffer's refill and advance contract, and the Unscramble stage
// across chunks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "driver/archive.h"
#include "pipeline/pipeline.h"
#include "support/archive_builder.h"
#include "support/run.h"

namespace brimle {
namespace {

using testing::Bytes;

// The pipeline keeps its buffer, archive handle and stages in namespace-level state, so a test
// calls useArchive first and only then refills, sets positions or sizes and advances.
class InputBufferTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (pipeline::archiveHandle >= 0) close(pipeline::archiveHandle);
    // Back to -1, so that a later TearDown does not close a descriptor number that is no longer
    // ours.
    pipeline::archiveHandle = -1;
  }

  // Makes `bytes` the archive and empties the buffer.
  void useArchive(const Bytes& bytes, uint16_t capacity = pipeline::kInputCapacityLarge) {
    testing::writeFile(dir_ / "a.pux", bytes);
    pipeline::resetPipeline();
    pipeline::setupBuffers(capacity, pipeline::kOutputCapacityLarge);
    pipeline::archiveHandle = open((dir_ / "a.pux").c_str(), O_RDONLY);
    // A failed ASSERT here returns from this helper only; the calling test goes on to its own
    // first refill check.
    ASSERT_GE(pipeline::archiveHandle, 0);
  }

  testing::TempDir dir_;
};

// Gives 1, 14, 27 and so on. Neighbours differ and the pattern repeats only after 256 bytes, so a
// small shift in position shows up in a comparison.
Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  return b;
}

TEST_F(InputBufferTest, RefillPutsKeptBytesFirstAndMarksThemUnscrambled) {
  const Bytes data = counting(30000);
  useArchive(data);
  ASSERT_TRUE(pipeline::refillInput());
  EXPECT_EQ(pipeline::input.fill, 20000);
  // A decoder keeps the last three bytes of the chunk.
  std::memmove(pipeline::input.storage, pipeline::input.storage + 19997, 3);
  pipeline::input.keptCount = 3;
  ASSERT_TRUE(pipeline::refillInput());
  EXPECT_EQ(pipeline::input.fill, 3 + 10000);
  EXPECT_EQ(pipeline::input.unscrambleMark, 3);
  EXPECT_EQ(pipeline::input.readPos, 0);
  EXPECT_EQ(pipeline::input.keptCount, 0);
  // Three kept bytes (19997 to 19999) and then the first ten fresh ones (20000 to 20009), with no
  // gap or overlap.
  EXPECT_EQ(Bytes(pipeline::input.storage, pipeline::input.storage + 13), Bytes(data.begin() + 19997, data.begin() + 20010));
}

TEST_F(InputBufferTest, EndOfInputIsSticky) {
  useArchive(counting(10));
  ASSERT_TRUE(pipeline::refillInput());
  // Marks the whole chunk as consumed, with nothing kept.
  pipeline::input.readPos = pipeline::input.fill;
  EXPECT_FALSE(pipeline::refillInput());
  EXPECT_TRUE(pipeline::input.atEnd);
  EXPECT_EQ(pipeline::input.fill, 0);
  pipeline::input.keptCount = 0;
  EXPECT_FALSE(pipeline::refillInput());
  EXPECT_EQ(pipeline::input.fill, 0);
}

TEST_F(InputBufferTest, AdvanceEndsOrRefills) {
  struct Case {
    const char* what;
    size_t archiveSize;
    uint16_t readPos;
    uint32_t compressedSize;
    bool more;
    uint16_t readPosAfter;
    uint32_t remainingAfter;
  };
  const Case cases[] = {
      {"empty entry: stop at once, readPos stays", 30000, 100, 0, false, 100, 0},
      {"entry ends inside the chunk", 30000, 100, 500, false, 600, 0},
      {"entry ends exactly at the chunk's end: no refill", 30000, 100, 19900, false, 20000, 0},
      {"entry goes on: refill", 30000, 100, 19901, true, 0, 1},
      {"entry of 65536 bytes or more", 100000, 0, 70000, true, 0, 50000},
  };
  for (const Case& c : cases) {
    useArchive(counting(c.archiveSize));
    ASSERT_TRUE(pipeline::refillInput());
    pipeline::input.readPos = c.readPos;
    driver::currentEntry.compressedSize = c.compressedSize;
    // The span is the smaller of what the entry still has and what the chunk still holds. For
    // 70000 from position 0 it is 20000, leaving 50000, so the size must be counted in more than
    // 16 bits.
    EXPECT_EQ(pipeline::runSpanLength(), std::min<uint32_t>(c.compressedSize, 20000u - c.readPos)) << c.what;
    EXPECT_EQ(pipeline::advanceAfterRun(), c.more) << c.what;
    EXPECT_EQ(pipeline::input.readPos, c.readPosAfter) << c.what;
    EXPECT_EQ(driver::currentEntry.compressedSize, c.remainingAfter) << c.what;
    // An unchanged fill shows that the chunk was not replaced, so the bytes after the entry can
    // still be read from it.
    if (!c.more) {
      EXPECT_EQ(pipeline::input.fill, 20000) << c.what;
    }
  }
}

TEST_F(InputBufferTest, KeptBytesThatNothingFollowsEndTheEntry) {
  // The archive ends with three bytes of an entry that claims more; a
  // decoder that keeps all three again must not make the run loop forever.
  useArchive(counting(20003));
  ASSERT_TRUE(pipeline::refillInput());
  driver::currentEntry.compressedSize = 100000;
  int runs = 0;
  bool more = true;
  // The first chunk holds 20000 bytes, the second the 3 kept and the last 3 of the archive. After
  // that a refill brings nothing new. The limit of 10 turns an endless loop into a failed check.
  while (more && runs < 10) {
    ++runs;
    // The decoder consumes all but the last three bytes of every chunk.
    const uint16_t keep = pipeline::input.fill >= 3 ? 3 : pipeline::input.fill;
    std::memmove(pipeline::input.storage, pipeline::input.storage + pipeline::input.fill - keep, keep);
    pipeline::input.keptCount = keep;
    more = pipeline::advanceAfterRun();
  }
  EXPECT_FALSE(more);
  EXPECT_LE(runs, 3);
  EXPECT_EQ(pipeline::input.keptCount, 0);
}

TEST_F(InputBufferTest, UnscrambleKeyStreamRunsOnAcrossChunksAndSkipsKeptBytes) {
  const Bytes plain = counting(25000);
  useArchive(testing::garble(plain, "key"));
  // The data is garbled with "key" and read with "KEY", so the test passes only if both spellings
  // give the same key stream.
  std::strcpy(pipeline::passwordBuffer, "KEY");
  Bytes seen;
  // A static needs no capture, which keeps the lambda below convertible to a plain function
  // pointer.
  static Bytes* sink;
  sink = &seen;
  pipeline::activeSet = pipeline::StageSet{};
  pipeline::activeSet[pipeline::kStartDecode] = pipeline::endOfRow;
  // run.Decode keeps the chunk's last two bytes for the next chunk, the way
  // the method-10 bit reader does.
  pipeline::activeSet[pipeline::kRunDecode] = [] {
    const uint16_t span = pipeline::runSpanLength();
    const bool goesOn = driver::currentEntry.compressedSize > span;
    // Nothing may be kept on the last run, since no later run would pass those bytes to the sink.
    const uint16_t keep = goesOn ? 2 : 0;
    const uint8_t* from = pipeline::input.storage + pipeline::input.readPos;
    // Must come before the memmove, which overwrites the front of the chunk these bytes are read
    // from.
    sink->insert(sink->end(), from, from + span - keep);
    std::memmove(pipeline::input.storage, from + span - keep, keep);
    pipeline::input.keptCount = keep;
  };
  ASSERT_TRUE(pipeline::refillInput());
  driver::currentEntry.compressedSize = static_cast<uint32_t>(plain.size());
  pipeline::unscrambleStart();
  // The chunk is already filled, so a run comes before the first advance. The first run passes on
  // 19998 bytes and keeps 2; the second must cover 5002, the 2 kept and 5000 fresh. Unscrambling
  // the kept pair twice, or restarting the key at the new chunk, would spoil the result.
  do {
    pipeline::unscrambleRun();
  } while (pipeline::advanceAfterRun());
  EXPECT_EQ(seen, plain);
}

}  // namespace
}  // namespace brimle
