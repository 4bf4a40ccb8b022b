// Entry fields of 1.1: a description's whole stored bytes beside the text
// shown, and the offset of a member's data in the archive.
#include "brimle.h"

#include <gtest/gtest.h>

#include <string>

#include "support/archive_builder.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::toBytes;

// Descriptions shorter than, as long as and longer than the text shown: the
// raw bytes are the whole description every time.
TEST(EntryFields, ADescriptionGivesItsWholeStoredBytes) {
  for (const size_t length : {size_t{1}, size_t{79}, size_t{80}, size_t{81}, size_t{300}}) {
    SCOPED_TRACE(length);
    std::string text(length, 'd');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('A' + i % 26);
    text[length / 2] = static_cast<char>(0xB0);  // a code page 437 byte, kept as stored
    const Bytes archive = ArchiveBuilder().description(text).stored("A.TXT", toBytes("a")).end().bytes();
    brimle_archive* a = nullptr;
    ASSERT_EQ(brimle_open_memory(&a, archive.data(), archive.size(), nullptr), BRIMLE_OK);
    const brimle_entry* e = nullptr;
    ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
    ASSERT_EQ(e->type, BRIMLE_ENTRY_DESCRIPTION);
    // The builder stores the text as a C string: its NUL is among the bytes.
    const std::string stored = text + std::string(1, '\0');
    ASSERT_EQ(e->raw_description_length, stored.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->raw_description), stored.size()), stored);
    EXPECT_EQ(e->data_offset, 0u);
    ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
    EXPECT_EQ(e->raw_description, nullptr);
    EXPECT_EQ(e->raw_description_length, 0u);
    brimle_close(a);
  }
}

// A member's data starts behind its marker, type and 27-byte header; the
// bytes there are its stored bytes.  Directories have no data.
TEST(EntryFields, AMembersDataOffsetPointsAtItsStoredBytes) {
  const Bytes first = toBytes("first member");
  const Bytes second = toBytes("second, inside D");
  const Bytes archive = ArchiveBuilder()
                            .stored("ONE.TXT", first)
                            .beginDirectory("D")
                            .stored("TWO.TXT", second)
                            .endDirectory()
                            .end()
                            .bytes();
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_memory(&a, archive.data(), archive.size(), nullptr), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_EQ(e->data_offset, 29u);
  EXPECT_EQ(Bytes(archive.begin() + 29, archive.begin() + 29 + first.size()), first);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  ASSERT_EQ(e->type, BRIMLE_ENTRY_DIRECTORY);
  EXPECT_EQ(e->data_offset, 0u);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  ASSERT_EQ(e->type, BRIMLE_ENTRY_MEMBER);
  EXPECT_EQ(e->data_offset, e->offset + 29);
  const size_t at = static_cast<size_t>(e->data_offset);
  EXPECT_EQ(Bytes(archive.begin() + at, archive.begin() + at + second.size()), second);
  brimle_close(a);
}

}  // namespace

namespace {

// The short names of the methods, and of what is none.
TEST(MethodNames, NameEachMemberMethodAndNothingElse) {
  const struct {
    unsigned method;
    const char* name;
  } rows[] = {{2, "stored"}, {3, "rle"},  {8, "lzw-rle"}, {9, "lzw13"}, {10, "slide-rle"},
              {0, "?"},      {1, "?"},    {4, "?"},       {11, "?"},   {255, "?"},
              {256, "?"},    {258, "?"},  {0xFFFFFFFFu, "?"}};
  for (const auto& row : rows) EXPECT_STREQ(brimle_method_name(row.method), row.name) << row.method;
}

}  // namespace
