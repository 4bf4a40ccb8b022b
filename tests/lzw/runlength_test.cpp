// Run-length expansion: the coding, state across WorkBuffer loads and entries,
// and the output limit of both OutputBuffer sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lzw/runlength.h"
#include "pipeline/pipeline.h"
#include "support/archive_builder.h"

namespace brimle {
namespace {

using testing::Bytes;

// Collects every OutputBuffer block handed to run.Checksum.
std::vector<Bytes> blocks;

void captureBlock() {
  blocks.emplace_back(pipeline::output.storage, pipeline::output.storage + pipeline::output.fill);
  pipeline::output.fill = 0;
}

void noop() {}

class RunLengthTest : public ::testing::Test {
 protected:
  void SetUp() override { prepare(pipeline::kOutputCapacityLarge); }

  void prepare(uint16_t outputCapacity) {
    pipeline::setupBuffers(pipeline::kInputCapacityLarge, outputCapacity);
    lzw::resetRunLength();
    blocks.clear();
    pipeline::activeSet = pipeline::StageSet{};
    pipeline::activeSet[pipeline::kStartExpand] = lzw::runLengthStart;
    pipeline::activeSet[pipeline::kStartChecksum] = noop;
    pipeline::activeSet[pipeline::kRunChecksum] = captureBlock;
    pipeline::activeSet[pipeline::kFinishChecksum] = noop;
  }

  // Expands one entry whose WorkBuffer loads are `loads`; gives its bytes.
  static Bytes expandEntry(const std::vector<Bytes>& loads) {
    blocks.clear();
    pipeline::callStage(pipeline::kStartExpand);
    for (const Bytes& load : loads) {
      std::memcpy(pipeline::work.storage, load.data(), load.size());
      pipeline::work.fill = static_cast<uint16_t>(load.size());
      lzw::runLengthRun();
      EXPECT_EQ(pipeline::work.fill, 0);
    }
    lzw::runLengthFinish();
    Bytes all;
    for (const Bytes& b : blocks) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
};

TEST_F(RunLengthTest, CodingTable) {
  struct Case {
    Bytes in, out;
  };
  const Case cases[] = {
      {{0x41, 0x90, 0x05}, Bytes(5, 0x41)},
      {{0x41, 0x90, 0x01}, {0x41}},
      {{0x41, 0x90, 0x02}, {0x41, 0x41}},
      {{0x90, 0x00}, {0x90}},
      {{0x90, 0x00, 0x90, 0x03}, {0x90, 0x90, 0x90}},
      {{0x41, 0x42, 0x90, 0xFF}, [] {
         Bytes b{0x41};
         b.insert(b.end(), 255, 0x42);
         return b;
       }()},
      {{0x41, 0x90}, {0x41}},  // a pending escape at the end writes nothing
  };
  for (const Case& c : cases) {
    lzw::resetRunLength();
    EXPECT_EQ(expandEntry({c.in}), c.out);
  }
}

TEST_F(RunLengthTest, EscapeSplitAcrossLoadsMatchesOneLoad) {
  const Bytes whole{0x33, 0x90, 0x07, 0x90, 0x00, 0x44};
  const Bytes expected = expandEntry({whole});
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    lzw::resetRunLength();
    EXPECT_EQ(expandEntry({Bytes(whole.begin(), whole.begin() + cut), Bytes(whole.begin() + cut, whole.end())}),
              expected)
        << "cut at " << cut;
  }
}

TEST_F(RunLengthTest, RepeatByteCarriesAcrossEntriesButEscapeDoesNot) {
  // A run at the very start of the first entry repeats 0.
  EXPECT_EQ(expandEntry({{0x90, 0x04}}), Bytes(3, 0x00));
  // The entry ends on a pending escape; the next starts without it, and its
  // leading run repeats the last literal of the entry before.
  EXPECT_EQ(expandEntry({{0x5A, 0x90}}), Bytes{0x5A});
  EXPECT_EQ(expandEntry({{0x90, 0x04}}), Bytes(3, 0x5A));
}

TEST_F(RunLengthTest, LiteralsAreHandedOnAtTheOutputLimit) {
  for (uint16_t capacity : {pipeline::kOutputCapacityLarge, pipeline::kOutputCapacitySmall}) {
    prepare(capacity);
    const unsigned limit = capacity - 4u;
    Bytes load(pipeline::kWorkCapacity);
    for (size_t i = 0; i < load.size(); ++i) load[i] = static_cast<uint8_t>(i % 0x80);
    std::vector<Bytes> loads(5, load);  // 100000 literals
    const Bytes out = expandEntry(loads);
    ASSERT_EQ(out.size(), 5u * load.size());
    for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_EQ(blocks[i].size(), limit) << "block " << i;
    EXPECT_EQ(blocks.back().size(), out.size() % limit);
  }
}

TEST_F(RunLengthTest, RunReachingTheLimitHandsOnTheBytesBeforeIt) {
  prepare(pipeline::kOutputCapacitySmall);
  // 5490 literals, then a run of 10: 5490 + 10 + 1 >= 5496, so the block of
  // 5490 goes first and the run starts the next block.
  Bytes load;
  for (int i = 0; i < 5490; ++i) load.push_back(static_cast<uint8_t>('a' + i % 26));
  load.push_back(0x90);
  load.push_back(10);
  const Bytes out = expandEntry({load});
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].size(), 5490u);
  EXPECT_EQ(blocks[1].size(), 9u);
  EXPECT_EQ(out.size(), 5499u);
}

TEST_F(RunLengthTest, EntryWithoutDataHandsNothingOn) {
  pipeline::callStage(pipeline::kStartExpand);
  pipeline::output.fill = 7;  // stale bytes that are not the expansion's
  lzw::runLengthFinish();
  EXPECT_TRUE(blocks.empty());
}

TEST_F(RunLengthTest, RoundTripOfTheTestEncoder) {
  Bytes plain;
  for (int i = 0; i < 70000; ++i) {
    const int r = (i * 7919) % 97;
    plain.insert(plain.end(), static_cast<size_t>(r % 9 == 0 ? 300 : 1), static_cast<uint8_t>(r % 3 == 0 ? 0x90 : r));
  }
  const Bytes coded = testing::runLengthEncode(plain);
  std::vector<Bytes> loads;
  for (size_t at = 0; at < coded.size(); at += 7777)
    loads.emplace_back(coded.begin() + static_cast<long>(at),
                       coded.begin() + static_cast<long>(std::min(coded.size(), at + 7777)));
  EXPECT_EQ(expandEntry(loads), plain);
}

}  // namespace
}  // namespace brimle
