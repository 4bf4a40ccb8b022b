// brimle_member_crc: the CRC-16 of a member's decoded bytes, beside the one
// its header stores, once its verdict is known.
#include "brimle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_builder.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::referenceCrc16;
using brimle::testing::storedWith;
using brimle::testing::toBytes;

// Closes the archive at scope exit, so a failed ASSERT, which returns from the test at once, still
// releases it. A copy would close the same archive twice.
struct Handle {
  brimle_archive* archive = nullptr;
  ~Handle() { brimle_close(archive); }
};

TEST(MemberCrc, GivesTheCrcOfTheBytesThatCameOutOnceTheVerdictIsKnown) {
  const Bytes good = toBytes("good bytes\n"), bad = toBytes("bad bytes\n"), shortOne = toBytes("short\n");
  ArchiveBuilder b;
  // BAD states its true length of 10 but a CRC with one bit flipped, so only the CRC is wrong.
  // SHORT has the right CRC for its 6 bytes but states 9, so only the size is wrong.
  b.stored("GOOD", good)
      .entry(storedWith("BAD", bad, static_cast<uint16_t>(referenceCrc16(bad) ^ 0x0100), 10))
      .entry(storedWith("SHORT", shortOne, referenceCrc16(shortOne), 9))
      .end();
  struct Row {
    const char* name;
    int verdict;
    uint16_t crc;
  };
  // Rows must keep the archive's order, since each pass of the loop steps to the next entry. The
  // crc column is computed from the bytes themselves, so for BAD it differs from the header's.
  const Row rows[] = {
      {"GOOD", BRIMLE_OK, referenceCrc16(good)},
      {"BAD", BRIMLE_ERR_CRC, referenceCrc16(bad)},
      {"SHORT", BRIMLE_ERR_SIZE, referenceCrc16(shortOne)},
  };
  Handle h;
  ASSERT_EQ(brimle_open_memory(&h.archive, b.bytes().data(), b.bytes().size(), nullptr), BRIMLE_OK);
  for (const Row& row : rows) {
    const brimle_entry* e = nullptr;
    ASSERT_EQ(brimle_next_entry(h.archive, &e), BRIMLE_OK);
    ASSERT_STREQ(e->name, row.name);
    // A marker set afresh for each row, to show that the refused call leaves the output untouched.
    uint16_t crc = 0x5555;
    // Before the bytes are all out there is no CRC to give.
    EXPECT_EQ(brimle_member_crc(h.archive, &crc), BRIMLE_ERR_STATE) << row.name;
    EXPECT_EQ(crc, 0x5555) << row.name;
    char buffer[64];
    // Reads until a call gives no more bytes, as the verdict and CRC are asked for only after the
    // end.
    while (brimle_read_data(h.archive, buffer, sizeof buffer) > 0) {
    }
    EXPECT_EQ(brimle_member_status(h.archive), row.verdict) << row.name;
    // Succeeds for the failing verdicts too.
    ASSERT_EQ(brimle_member_crc(h.archive, &crc), BRIMLE_OK) << row.name;
    EXPECT_EQ(crc, row.crc) << row.name;
  }
  const brimle_entry* e = nullptr;
  EXPECT_EQ(brimle_next_entry(h.archive, &e), BRIMLE_END);
  uint16_t crc = 0x5555;
  EXPECT_EQ(brimle_member_crc(h.archive, &crc), BRIMLE_ERR_STATE);
  EXPECT_EQ(brimle_member_crc(h.archive, nullptr), BRIMLE_ERR_ARGUMENT);
  EXPECT_EQ(brimle_member_crc(nullptr, &crc), BRIMLE_ERR_ARGUMENT);
  // One check covers the refused calls above that were given this output.
  EXPECT_EQ(crc, 0x5555);
}

TEST(MemberCrc, AMemberPassedOverHasNoCrc) {
  ArchiveBuilder b;
  b.stored("A", toBytes("alpha\n")).end();
  Handle h;
  ASSERT_EQ(brimle_open_memory(&h.archive, b.bytes().data(), b.bytes().size(), nullptr), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(h.archive, &e), BRIMLE_OK);
  // The skip itself succeeds, but the CRC is still refused afterwards.
  ASSERT_EQ(brimle_skip_data(h.archive), BRIMLE_OK);
  uint16_t crc = 0x5555;
  EXPECT_EQ(brimle_member_crc(h.archive, &crc), BRIMLE_ERR_STATE);
  EXPECT_EQ(crc, 0x5555);
}

}  // namespace
