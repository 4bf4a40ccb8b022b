// The reader's checks of what its Source gives: a lend longer than was
// asked for stops the member as a failed read.  (A read that claims more
// than was asked for is tested through the C API's callbacks.)
#include "reader/reader.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/archive_builder.h"

namespace {

using brimle::reader::DataStatus;
using brimle::reader::EventType;
using brimle::reader::MemorySource;
using brimle::reader::Options;
using brimle::reader::Problem;
using brimle::reader::Reader;
using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;

// A MemorySource whose lend number `liar` (from 1) lends `extra` bytes
// more than were asked for.
class OverLendingSource final : public brimle::reader::Source {
 public:
  OverLendingSource(const Bytes& bytes, int liar, size_t extra) : memory_(bytes), liar_(liar), extra_(extra) {}
  long read(uint8_t* buffer, size_t size) override { return memory_.read(buffer, size); }
  bool seekRelative(int64_t distance) override { return memory_.seekRelative(distance); }
  std::span<const uint8_t> lend(size_t size) override {
    return memory_.lend(++lends_ == liar_ ? size + extra_ : size);
  }

 private:
  MemorySource memory_;
  int liar_;
  size_t extra_;
  int lends_ = 0;
};

struct LendCase {
  const char* name;
  int liar;      // the lend that gives too much; 0: none
  size_t extra;
};

class OverLending : public ::testing::TestWithParam<LendCase> {};

// A stored member of 50000 bytes: 20000 - 29 come from the first read, the
// rest in one lend; a second member lies behind it.
TEST_P(OverLending, ALendBeyondTheRequestIsAReadFailure) {
  const LendCase& c = GetParam();
  Bytes plain(50000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
  ArchiveBuilder b;
  b.stored("A.BIN", plain).stored("B.TXT", Bytes(100, 'b')).end();
  OverLendingSource source(b.bytes(), c.liar, c.extra);
  auto reader = std::make_unique<Reader>(source, Options{});
  ASSERT_EQ(reader->next().type, EventType::member);
  Bytes got;
  std::span<const uint8_t> block;
  DataStatus s;
  while ((s = reader->readBlock(block)) == DataStatus::block) got.insert(got.end(), block.begin(), block.end());
  if (c.liar == 0) {
    EXPECT_EQ(s, DataStatus::end);
    EXPECT_EQ(got, plain);
    EXPECT_EQ(reader->next().type, EventType::member);
    return;
  }
  EXPECT_EQ(s, DataStatus::readFailed);
  EXPECT_EQ(got, Bytes(plain.begin(), plain.begin() + (20000 - 29)));
  EXPECT_EQ(reader->next().problem, Problem::readFailed);
}

INSTANTIATE_TEST_SUITE_P(Lends, OverLending,
                         ::testing::Values(LendCase{"Honest", 0, 0}, LendCase{"OneMore", 1, 1},
                                           LendCase{"ManyMore", 1, 40}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
