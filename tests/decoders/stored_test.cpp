// The stored copy: bytes out as they came in, in any cutting of the input
// and the output.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decoders/stored.h"
#include "models/cuttings.h"
#include "models/generated_data.h"

namespace brimle::decoders {
namespace {

using testing::Bytes;

TEST(StoredCopy, BytesComeOutAsTheyWentInUnderEveryCutting) {
  // Size 0 checks that a member with no bytes still finishes with Status::end; the size also
  // serves as the seed, so each length has its own repeatable data.
  for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{300}}) {
    const Bytes data = testing::makeBinary(size, static_cast<uint32_t>(size));
    for (const testing::NamedCuts& c : testing::cuttingsOf(size)) {
      SCOPED_TRACE("size " + std::to_string(size) + ", " + c.name);
      // A new copy for each cutting, so a failure can't come from state left by the cutting
      // before.
      StoredCopy copy;
      copy.start();
      const testing::Decoded r = testing::decodeWith(copy, data, c.cuts);
      EXPECT_EQ(r.fault, "");
      EXPECT_EQ(r.bytes, data);
      EXPECT_EQ(r.last, Status::end);
    }
  }
}

TEST(StoredCopy, StepsCopyWhatTheOutputTakes) {
  const Bytes data = testing::makeRandom(10, 1);
  struct Case {
    const char* name;
    size_t in, out;
    bool more;
    Step step;
  };
  // Leftover input decides first: with 10 bytes in and room for 4 the step is outputFull, whatever
  // `more` says. Once all input is taken, `more` picks needInput or end, so 10 bytes into room for
  // 10 give needInput although the output is full too.
  const Case cases[] = {
      {"more input than room", 10, 4, true, {Status::outputFull, 4, 4}},
      {"more input than room, last piece", 10, 4, false, {Status::outputFull, 4, 4}},
      {"room for all", 4, 10, true, {Status::needInput, 4, 4}},
      {"exactly the room", 10, 10, true, {Status::needInput, 10, 10}},
      {"room for all, last piece", 4, 10, false, {Status::end, 4, 4}},
      {"no input", 0, 10, true, {Status::needInput, 0, 0}},
      {"no input, last piece", 0, 10, false, {Status::end, 0, 0}},
      {"no room", 3, 0, true, {Status::outputFull, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredCopy copy;
    copy.start();
    Bytes out(c.out, 0xEE);
    // `in` may be at most 10, the size of `data`.
    const Step s = copy.run(std::span<const uint8_t>(data.data(), c.in), c.more, out);
    EXPECT_EQ(s.status, c.step.status);
    EXPECT_EQ(s.consumed, c.step.consumed);
    EXPECT_EQ(s.produced, c.step.produced);
    // A byte counted as produced but never written would still hold the 0xEE fill and differ from
    // `data`, unless the data has that value there.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(s.produced)),
              Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(s.produced)));
  }
}

}  // namespace
}  // namespace brimle::decoders
