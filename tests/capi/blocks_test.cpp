// Member bytes handed out without a copy (brimle_read_block), alone and
// mixed with brimle_read_data, and how far a handle has read into its
// archive (brimle_bytes_consumed).
#include "brimle.h"

#include <gtest/gtest.h>

#include <cstdio>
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

struct Case {
  const char* name;
  uint8_t method;
  size_t size;  // bytes of the member
};

// Members larger than the library's chunks, so they come in several blocks.
constexpr Case kCases[] = {
    {"Stored", 2, 95000}, {"RunLength", 3, 70000}, {"Lzw8", 8, 70000},
    {"Lzw9", 9, 70000},   {"Sliding", 10, 70000},
};

class Blocks : public ::testing::TestWithParam<Case> {};

// Blocks alone, and blocks after a few bytes read by brimle_read_data, give
// the member's bytes, its verdict, and the next member as before.
TEST_P(Blocks, GiveTheMembersBytesAloneOrMixedWithReads) {
  const Case& c = GetParam();
  const Bytes plain = plainOf(c.size, c.method);
  const Bytes archive = methodArchive(c.method, plain);
  for (const size_t readFirst : {size_t{0}, size_t{1}, size_t{4097}}) {
    SCOPED_TRACE(readFirst);
    brimle_archive* a = nullptr;
    ASSERT_EQ(brimle_open_memory(&a, archive.data(), archive.size(), nullptr), BRIMLE_OK);
    const brimle_entry* e = nullptr;
    ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
    Bytes got(readFirst);
    if (readFirst > 0) {
      ASSERT_EQ(brimle_read_data(a, got.data(), readFirst), static_cast<long>(readFirst));
    }
    unsigned blocks = 0;
    for (;;) {
      const void* data = reinterpret_cast<const void*>(1);
      size_t size = 1;
      const int status = brimle_read_block(a, &data, &size);
      if (status == 0) {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
        break;
      }
      ASSERT_EQ(status, 1);
      ASSERT_GT(size, 0u);
      const auto* p = static_cast<const uint8_t*>(data);
      got.insert(got.end(), p, p + size);
      ++blocks;
    }
    EXPECT_EQ(got, plain);
    EXPECT_GT(blocks, 1u);
    EXPECT_EQ(brimle_member_status(a), BRIMLE_OK);
    // After the end, a block is the end again.
    const void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(brimle_read_block(a, &data, &size), 0);
    ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
    EXPECT_STREQ(e->path, "AFTER.TXT");
    brimle_close(a);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, Blocks, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A block asked for where there is no member, or with a missing pointer.
TEST(BlocksRefused, OutsideAMemberOrWithoutPointers) {
  const Bytes archive = ArchiveBuilder().stored("A.TXT", Bytes{'a'}).end().bytes();
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_memory(&a, archive.data(), archive.size(), nullptr), BRIMLE_OK);
  const void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(brimle_read_block(a, &data, &size), BRIMLE_ERR_STATE);
  EXPECT_EQ(brimle_read_block(nullptr, &data, &size), BRIMLE_ERR_ARGUMENT);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_EQ(brimle_read_block(a, nullptr, &size), BRIMLE_ERR_ARGUMENT);
  EXPECT_EQ(brimle_read_block(a, &data, nullptr), BRIMLE_ERR_ARGUMENT);
  ASSERT_EQ(brimle_read_block(a, &data, &size), 1);
  ASSERT_EQ(size, 1u);
  EXPECT_EQ(*static_cast<const uint8_t*>(data), 'a');
  brimle_close(a);
}

// The count grows with the walk, never beyond the archive, and reaches its
// size at the end; members passed over unread count too.
TEST(BytesConsumed, GrowWithTheWalkToTheArchivesSize) {
  ArchiveBuilder b;
  for (unsigned i = 0; i < 6; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "M%u.BIN", i);
    b.stored(name, plainOf(30000, i));
  }
  const Bytes archive = b.end().bytes();
  EXPECT_EQ(brimle_bytes_consumed(nullptr), 0u);
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_memory(&a, archive.data(), archive.size(), nullptr), BRIMLE_OK);
  std::vector<uint64_t> seen{brimle_bytes_consumed(a)};
  const brimle_entry* e = nullptr;
  int status = BRIMLE_OK;
  unsigned ordinal = 0;
  while ((status = brimle_next_entry(a, &e)) == BRIMLE_OK) {
    // An entry's header has been read by the time it is given.
    EXPECT_GE(brimle_bytes_consumed(a), e->offset + 2 + 27);
    if (ordinal++ % 2 == 0) {
      const void* data = nullptr;
      size_t size = 0;
      while (brimle_read_block(a, &data, &size) == 1) {
      }
    }
    seen.push_back(brimle_bytes_consumed(a));
  }
  EXPECT_EQ(status, BRIMLE_END);
  seen.push_back(brimle_bytes_consumed(a));
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]) << "after step " << i;
  EXPECT_EQ(seen.back(), archive.size());
  EXPECT_LT(seen.front(), archive.size());
  brimle_close(a);
}

}  // namespace
