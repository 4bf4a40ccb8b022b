// Method-10 members extracted by the real program: archives made with the
// test encoder, under the three buffer combinations, with passwords, data
// behind the end symbol, and the archive ending right behind or inside a
// member.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "models/m10_encoder.h"

namespace brimle::e2e {
namespace {

namespace m10 = testing::method10;

class SlidingMembers : public ::testing::TestWithParam<Memory> {};

TEST_P(SlidingMembers, ExtractByteForByte) {
  struct Member {
    std::string name;
    Bytes plain;
  };
  const std::vector<Member> members = {
      {"TEXT.TXT", m10::makeText(300'000, 21)},
      {"BINARY.BIN", m10::makeBinary(200'000, 22)},  // runs and 0x90 bytes
      {"EMPTY.DAT", {}},
      {"SMALL.TXT", testing::toBytes("a small member behind the large ones")},
  };
  for (const std::string password : {"", "Key9"}) {
    ArchiveBuilder archive;
    std::string expectedOutput = kBanner;
    for (const Member& m : members) {
      archive.member(10, m.name, m10::packMember(m.plain), m.plain, password);
      expectedOutput += extracting("out/" + m.name);
    }
    Scene scene;
    const std::vector<std::string> options =
        password.empty() ? std::vector<std::string>{} : std::vector<std::string>{"/g" + password};
    const RunResult r = extract(scene, archive.end(), options, memoryEnv(GetParam()));
    EXPECT_EQ(r.status, 0) << "password '" << password << "'";
    EXPECT_EQ(r.output, expectedOutput);
    for (const Member& m : members) {
      ASSERT_TRUE(scene.exists("out/" + m.name)) << m.name;
      EXPECT_TRUE(scene.read("out/" + m.name) == m.plain) << m.name << " password '" << password << "'";
    }
  }
}

// compressedSize reaches several fillings beyond the end symbol: the bytes
// there are passed over and the next entry is found behind all of them.
TEST_P(SlidingMembers, DataBehindTheEndSymbolIsPassedOver) {
  const Bytes plain = m10::makeText(3000, 10);
  Bytes data = m10::packMember(plain);
  const Bytes behind = anyBytes(17000, 10);
  data.insert(data.end(), behind.begin(), behind.end());
  Scene scene;
  const RunResult r = extract(
      scene, ArchiveBuilder().member(10, "A.TXT", data, plain).stored("B.TXT", testing::toBytes("next")).end(), {},
      memoryEnv(GetParam()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + extracting("out/A.TXT") + extracting("out/B.TXT"));
  EXPECT_TRUE(scene.read("out/A.TXT") == plain);
  EXPECT_EQ(scene.read("out/B.TXT"), testing::toBytes("next"));
}

INSTANTIATE_TEST_SUITE_P(AllMemory, SlidingMembers, ::testing::ValuesIn(kAllMemory), memoryName);

// Members whose data ends exactly at the end of the archive file (no end
// entry), of many lengths, so that the bit reader's last fetches fall on
// every byte of the data's tail: each member comes out whole, then the
// archive ends where a marker is due.
TEST(SlidingArchiveEnd, MembersEndingWithTheFileComeOutWhole) {
  for (size_t length = 100; length < 140; ++length) {
    const Bytes plain = m10::makeText(length, 23);
    Scene scene;
    const RunResult r = extract(scene, ArchiveBuilder().member(10, "LAST.TXT", m10::packMember(plain), plain));
    EXPECT_EQ(r.status, 1) << length;
    EXPECT_EQ(r.output, kBanner + extracting("out/LAST.TXT") + kAdvice) << length;
    EXPECT_TRUE(scene.read("out/LAST.TXT") == plain) << length;
  }
}

// The file ends inside the member's data while compressedSize says more:
// what came out is a beginning of the member, the CRC fails, and the run
// ends.
TEST(SlidingArchiveEnd, ArchiveCutInsideAMember) {
  const Bytes plain = m10::makeText(120'000, 24);
  const Bytes data = m10::packMember(plain);
  for (const size_t cut : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, data.size() / 2, data.size() - 40}) {
    EntryFields f;
    f.type = 10;
    f.name = "CUT.TXT";
    f.data = Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut));
    f.compressedSize = static_cast<uint32_t>(data.size());
    f.crc = testing::referenceCrc16(plain);
    f.uncompressedSize = static_cast<uint32_t>(plain.size());
    Scene scene;
    const RunResult r = extract(scene, ArchiveBuilder().entry(f));
    EXPECT_EQ(r.status, 1) << cut;
    EXPECT_EQ(r.output, kBanner + extracting("out/CUT.TXT") + kCrcFailed) << cut;
    const Bytes written = scene.read("out/CUT.TXT");
    EXPECT_LT(written.size(), plain.size()) << cut;
    if (cut == data.size() / 2) {
      EXPECT_GT(written.size(), plain.size() / 3);
    }
    EXPECT_TRUE(std::equal(written.begin(), written.end(), plain.begin())) << cut;
  }
}

}  // namespace
}  // namespace brimle::e2e
