// A whole header that ends exactly where the archive ends: the DOS
// program's reader wants one byte more behind it (a header cut short), a
// reader with byteBehindHeader off takes it.  The program keeps the default
// (tests/e2e/entry_reader_test.cpp: "whole header, nothing behind it").
#include "reader/reader.h"

#include <gtest/gtest.h>

#include <vector>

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

struct Step {
  EventType type;
  Problem problem;
  uint64_t offset;
};

struct HeaderEndCase {
  const char* name;
  bool byteBehindHeader;
  uint16_t inputCapacity;
  std::vector<Step> steps;
};

class HeaderAtTheEnd : public ::testing::TestWithParam<HeaderEndCase> {};

// A.TXT holding "hello", then an empty E.TXT at offset 34 whose header is
// the archive's last byte; no end entry.
TEST_P(HeaderAtTheEnd, IsCutOrTakenAsTheOptionSays) {
  const HeaderEndCase& c = GetParam();
  const Bytes archive = ArchiveBuilder().stored("A.TXT", toBytes("hello")).stored("E.TXT", {}).bytes();
  MemorySource source(archive);
  Options options;
  options.byteBehindHeader = c.byteBehindHeader;
  options.inputCapacity = c.inputCapacity;
  Reader reader(source, options);
  for (const Step& step : c.steps) {
    const auto& e = reader.next();
    EXPECT_EQ(e.type, step.type);
    EXPECT_EQ(e.problem, step.problem);
    EXPECT_EQ(e.offset, step.offset);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, HeaderAtTheEnd,
    ::testing::Values(
        HeaderEndCase{"ByteBehindWanted",
                      true,
                      brimle::reader::kInputCapacityLarge,
                      {{EventType::member, Problem::none, 0}, {EventType::problem, Problem::headerCutShort, 34}}},
        HeaderEndCase{"ByteBehindNotWanted",
                      false,
                      brimle::reader::kInputCapacityLarge,
                      {{EventType::member, Problem::none, 0},
                       {EventType::member, Problem::none, 34},
                       {EventType::problem, Problem::noEndEntry, 63}}},
        HeaderEndCase{"ByteBehindNotWantedSmallBuffer",
                      false,
                      brimle::reader::kInputCapacitySmall,
                      {{EventType::member, Problem::none, 0},
                       {EventType::member, Problem::none, 34},
                       {EventType::problem, Problem::noEndEntry, 63}}}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
