// The reader over a Source read forward only: the scan after a problem,
// which reads back and ahead, does not run there and says so; over a Source
// that moves, a move that fails during the scan ends the walk as seekFailed.
#include "reader/reader.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/archive_builder.h"

namespace {

using brimle::reader::EventType;
using brimle::reader::MemorySource;
using brimle::reader::Options;
using brimle::reader::Problem;
using brimle::reader::Reader;
using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::toBytes;

// A MemorySource that says it reads forward only, or whose moves fail.
class TestSource final : public brimle::reader::Source {
 public:
  TestSource(const Bytes& bytes, bool forwardOnly, bool movesFail)
      : memory_(bytes), forwardOnly_(forwardOnly), movesFail_(movesFail) {}
  long read(uint8_t* buffer, size_t size) override { return memory_.read(buffer, size); }
  bool seekRelative(int64_t distance) override {
    ++moves;
    return !movesFail_ && memory_.seekRelative(distance);
  }
  bool forwardOnly() const override { return forwardOnly_; }
  int moves = 0;

 private:
  MemorySource memory_;
  bool forwardOnly_;
  bool movesFail_;
};

TEST(ForwardOnly, TheScanNeedsASourceThatMoves) {
  // Garbage where the first entry is due, then a whole archive.
  const Bytes archive = ArchiveBuilder().raw(toBytes("MZ stub bytes")).stored("A.TXT", toBytes("abc")).end().bytes();
  struct Case {
    const char* name;
    bool forwardOnly;
    bool movesFail;
    bool found;
    bool needsSeek;
    Problem after;  // the problem of the walk when nothing was found
  };
  const Case cases[] = {
      {"a source that moves", false, false, true, false, Problem::none},
      {"a source read forward only", true, false, false, true, Problem::badMarker},
      {"a source whose moves fail", false, true, false, false, Problem::seekFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSource source(archive, c.forwardOnly, c.movesFail);
    auto reader = std::make_unique<Reader>(source, Options{});
    EXPECT_EQ(reader->forwardOnly(), c.forwardOnly);
    ASSERT_EQ(reader->next().problem, Problem::badMarker);
    const brimle::reader::ScanResult r = reader->scanAfterProblem(archive.size());
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(r.needsSeek, c.needsSeek);
    const brimle::reader::Event& e = reader->next();
    if (c.found) {
      EXPECT_EQ(e.type, EventType::member);
      EXPECT_EQ(e.offset, 13u);
    } else {
      EXPECT_EQ(e.type, EventType::problem);
      EXPECT_EQ(e.problem, c.after);
    }
    if (c.forwardOnly) {
      EXPECT_EQ(source.moves, 0);
    }
  }
}

}  // namespace
