// brimle_read_all: a member whole into one buffer, for every method, after
// part of it was read, with its verdicts, and refused into a buffer too
// small.
#include "brimle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/bytes.h"
#include "support/method_archive.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::methodArchive;
using brimle::testing::plainOf;
using brimle::testing::EntryFields;
using brimle::testing::referenceCrc16;
using brimle::testing::toBytes;

struct MethodCase {
  const char* name;
  uint8_t method;
};

constexpr MethodCase kMethods[] = {
    {"Stored", 2}, {"RunLength", 3}, {"Lzw8", 8}, {"Lzw9", 9}, {"Sliding", 10},
};

brimle_archive* openAt(const Bytes& archive, const brimle_entry*& e, const brimle_open_options* options = nullptr) {
  brimle_archive* a = nullptr;
  EXPECT_EQ(brimle_open_memory_ex(&a, archive.data(), archive.size(), options), BRIMLE_OK);
  if (a != nullptr) {
    EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  }
  return a;
}

class ReadAll : public ::testing::TestWithParam<MethodCase> {};

// Larger than the library's blocks, so the member comes in several.
constexpr size_t kMemberSize = 70000;

// The member whole into a buffer of its size; one byte less is refused with
// nothing read; the next member reads as before.
TEST_P(ReadAll, GivesTheMemberWhole) {
  const Bytes plain = plainOf(kMemberSize, GetParam().method);
  const Bytes archive = methodArchive(GetParam().method, plain);
  const brimle_entry* e = nullptr;
  brimle_archive* a = openAt(archive, e);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(e->uncompressed_size, kMemberSize);
  Bytes got(kMemberSize + 1, 0xEE);
  EXPECT_EQ(brimle_read_all(a, got.data(), kMemberSize - 1), BRIMLE_ERR_ARGUMENT);
  EXPECT_EQ(brimle_member_status(a), BRIMLE_ERR_STATE) << "nothing was read";
  EXPECT_EQ(brimle_read_all(a, got.data(), kMemberSize), static_cast<long>(kMemberSize));
  EXPECT_EQ(got.back(), 0xEE) << "nothing beyond the member's size was written";
  got.pop_back();
  EXPECT_TRUE(got == plain);
  EXPECT_EQ(brimle_member_status(a), BRIMLE_OK);
  EXPECT_EQ(brimle_read_all(a, got.data(), got.size()), 0) << "the member's bytes are all out";
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  uint8_t tail[8];
  EXPECT_EQ(brimle_read_all(a, tail, sizeof tail), 3);
  EXPECT_EQ(Bytes(tail, tail + 3), toBytes("end"));
  brimle_close(a);
}

// After part of the member came through brimle_read_data (a slice of a
// block, so some of it waits in the handle) or brimle_read_block, the rest
// fits a buffer of exactly what is left, and one byte less is refused.
TEST_P(ReadAll, GivesTheRestAfterEarlierReads) {
  const Bytes plain = plainOf(kMemberSize, GetParam().method + 10);
  const Bytes archive = methodArchive(GetParam().method, plain);
  for (const bool byBlock : {false, true}) {
    SCOPED_TRACE(byBlock ? "after a block" : "after 1000 bytes of brimle_read_data");
    const brimle_entry* e = nullptr;
    brimle_archive* a = openAt(archive, e);
    ASSERT_NE(a, nullptr);
    Bytes got;
    if (byBlock) {
      const void* data = nullptr;
      size_t size = 0;
      ASSERT_EQ(brimle_read_block(a, &data, &size), 1);
      got.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    } else {
      got.resize(1000);
      ASSERT_EQ(brimle_read_data(a, got.data(), got.size()), 1000);
    }
    const size_t rest = kMemberSize - got.size();
    Bytes tail(rest);
    EXPECT_EQ(brimle_read_all(a, tail.data(), rest - 1), BRIMLE_ERR_ARGUMENT);
    EXPECT_EQ(brimle_read_all(a, tail.data(), rest), static_cast<long>(rest));
    got.insert(got.end(), tail.begin(), tail.end());
    EXPECT_TRUE(got == plain);
    EXPECT_EQ(brimle_member_status(a), BRIMLE_OK);
    brimle_close(a);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, ReadAll, ::testing::ValuesIn(kMethods),
                         [](const auto& param) { return std::string(param.param.name); });

// The count is what the member gave; its verdict is brimle_member_status's.
TEST(ReadAllVerdicts, GiveTheBytesAndTheVerdict) {
  const Bytes ten = toBytes("abcdefghij");
  struct Row {
    const char* name;
    EntryFields member;
    size_t buffer;
    long count;
    int status;
  };
  EntryFields badCrc = brimle::testing::fields(2, "CRC.TXT", ten, referenceCrc16(toBytes("abcdefghiX")));
  badCrc.uncompressedSize = 10;
  EntryFields fewer = brimle::testing::fields(2, "FEWER.TXT", ten, referenceCrc16(ten));
  fewer.uncompressedSize = 12;
  EntryFields empty = brimle::testing::fields(2, "EMPTY.TXT", Bytes{}, referenceCrc16(Bytes{}));
  const Row rows[] = {
      {"BadCrc", badCrc, 10, 10, BRIMLE_ERR_CRC},
      {"FewerThanTheHeaderSays", fewer, 12, 10, BRIMLE_ERR_SIZE},
      {"Empty", empty, 0, 0, BRIMLE_OK},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Bytes archive = ArchiveBuilder().entry(r.member).end().bytes();
    const brimle_entry* e = nullptr;
    brimle_archive* a = openAt(archive, e);
    ASSERT_NE(a, nullptr);
    Bytes got(r.buffer + 1);
    EXPECT_EQ(brimle_read_all(a, r.buffer == 0 ? nullptr : got.data(), r.buffer), r.count);
    EXPECT_TRUE(std::equal(ten.begin(), ten.begin() + r.count, got.begin()));
    EXPECT_EQ(brimle_member_status(a), r.status);
    EXPECT_EQ(brimle_read_all(a, nullptr, 0), 0) << "the bytes are all out, whatever the header said";
    EXPECT_EQ(brimle_member_status(a), r.status);
    brimle_close(a);
  }
}

// Under a cap, the buffer need hold no more than the cap lets out.
TEST(ReadAllVerdicts, UnderAMemberCapTheCapIsTheSizeNeeded) {
  const Bytes plain = plainOf(5000, 3);
  const Bytes archive = ArchiveBuilder().stored("M.BIN", plain).end().bytes();
  brimle_open_options options;
  BRIMLE_OPEN_OPTIONS_INIT(&options);
  options.member_limit = 1234;
  const brimle_entry* e = nullptr;
  brimle_archive* a = openAt(archive, e, &options);
  ASSERT_NE(a, nullptr);
  Bytes got(1234);
  EXPECT_EQ(brimle_read_all(a, got.data(), 1233), BRIMLE_ERR_ARGUMENT);
  EXPECT_EQ(brimle_read_all(a, got.data(), 1234), 1234);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin()));
  EXPECT_EQ(brimle_member_status(a), BRIMLE_ERR_LIMIT);
  brimle_close(a);
}

// Under the total cap, what the members before left of it.
TEST(ReadAllVerdicts, UnderTheTotalCapWhatIsLeftOfItIsTheSizeNeeded) {
  const Bytes first = plainOf(100, 4);
  const Bytes second = plainOf(100, 5);
  const Bytes archive = ArchiveBuilder().stored("A.BIN", first).stored("B.BIN", second).end().bytes();
  brimle_open_options options;
  BRIMLE_OPEN_OPTIONS_INIT(&options);
  options.total_limit = 150;
  const brimle_entry* e = nullptr;
  brimle_archive* a = openAt(archive, e, &options);
  ASSERT_NE(a, nullptr);
  Bytes got(100);
  ASSERT_EQ(brimle_read_all(a, got.data(), 100), 100);
  EXPECT_EQ(brimle_member_status(a), BRIMLE_OK);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_EQ(brimle_read_all(a, got.data(), 49), BRIMLE_ERR_ARGUMENT);
  EXPECT_EQ(brimle_read_all(a, got.data(), 50), 50);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 50, second.begin()));
  EXPECT_EQ(brimle_member_status(a), BRIMLE_ERR_LIMIT);
  brimle_close(a);
}

TEST(ReadAllVerdicts, OutsideAMemberOrWithoutAHandle) {
  const Bytes archive = ArchiveBuilder().beginDirectory("D").endDirectory().end().bytes();
  const brimle_entry* e = nullptr;
  brimle_archive* a = openAt(archive, e);
  ASSERT_NE(a, nullptr);
  uint8_t byte;
  EXPECT_EQ(brimle_read_all(a, &byte, 1), BRIMLE_ERR_STATE);
  EXPECT_EQ(brimle_read_all(nullptr, &byte, 1), BRIMLE_ERR_ARGUMENT);
  brimle_close(a);
}

}  // namespace
