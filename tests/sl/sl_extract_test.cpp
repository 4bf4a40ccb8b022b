// Method-10 members extracted by the real program: archives made with the
// test encoder, under the three buffer combinations, with passwords, and
// with the archive ending right behind or inside a member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "sl/m10_encoder.h"
#include "sl/m10_harness.h"

namespace brimle::e2e {
namespace {

namespace m10 = testing::m10;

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

INSTANTIATE_TEST_SUITE_P(AllMemory, SlidingMembers, ::testing::ValuesIn(kAllMemory), memoryName);

// An archive that ends right behind a member's data, with no end-of-archive
// entry.  The data end is also the chunk's end, so the bit reader keeps the
// tail; finds a member whose run keeps `kept` bytes there.
Bytes memberKeeping(uint16_t kept, Bytes& plain) {
  for (size_t length = 100; length < 2000; ++length) {
    plain = m10::makeText(length, 23);
    const Bytes data = m10::packMember(plain);
    m10::HarnessOptions options;
    options.lead = kEntryHead;  // the same chunk as the program's first
    options.trailer = {};
    options.expand = true;
    if (m10::decodeEntry(data, options).keptAfterRun.at(0) == kept) return data;
  }
  ADD_FAILURE() << "no member keeps " << kept << " bytes";
  return {};
}

// A member whose data ends exactly at the end of the archive (no end entry)
// with the last bytes of the chunk the ones a cut would keep: every kept
// count completes the member (three kept bytes once ended it short).
TEST(SlidingArchiveEnd, KeptBytesAtTheArchivesEndCompleteTheMember) {
  for (uint16_t kept : {uint16_t{1}, uint16_t{2}, uint16_t{3}}) {
    Bytes plain;
    const Bytes data = memberKeeping(kept, plain);
    Scene scene;
    const RunResult r = extract(scene, ArchiveBuilder().member(10, "LAST.TXT", data, plain));
    // The member is whole; then the archive ends where a marker is due.
    EXPECT_EQ(r.status, 1) << kept;
    EXPECT_EQ(r.output, kBanner + extracting("out/LAST.TXT") + kAdvice) << kept;
    EXPECT_TRUE(scene.read("out/LAST.TXT") == plain) << kept;
  }
}

TEST(SlidingArchiveEnd, ArchiveCutInsideAMember) {
  const Bytes plain = m10::makeText(120'000, 24);
  const Bytes data = m10::packMember(plain);
  EntryFields f;
  f.type = 10;
  f.name = "CUT.TXT";
  f.data = Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2));
  f.compressedSize = static_cast<uint32_t>(data.size());
  f.crc = testing::referenceCrc16(plain);
  Scene scene;
  const RunResult r = extract(scene, ArchiveBuilder().entry(f));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kBanner + extracting("out/CUT.TXT") + kCrcFailed);
  const Bytes written = scene.read("out/CUT.TXT");
  EXPECT_GT(written.size(), plain.size() / 3);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), plain.begin()));
}

}  // namespace
}  // namespace brimle::e2e
