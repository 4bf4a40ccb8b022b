// Member files of methods 2 (stored) and 3 (run-length): their bytes under
// the three buffer combinations, passwords across fillings of the
// InputBuffer, the run-length codes, members over a megabyte, failed writes
// and data cut off by the end of the archive.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace brimle::e2e {
namespace {

std::vector<std::string> passwordOption(const std::string& password) {
  if (password.empty()) return {};
  return {"/g" + password};
}

// Run-length data with an escape at each of `offsets` (data offsets) and its
// count byte right behind it, filled up with literals to `total` bytes; and
// the bytes it expands to, worked out from the coding table.
struct Coded {
  Bytes encoded;
  Bytes plain;
};

Coded escapesAt(const std::vector<size_t>& offsets, size_t total) {
  static constexpr uint8_t kCounts[] = {5, 0, 1, 2, 255, 3, 0, 0};
  const Bytes literals = literalBytes(total, 17);
  Coded c;
  uint8_t repeat = 0;
  size_t next = 0;
  size_t used = 0;
  size_t countIndex = 0;
  while (c.encoded.size() < total) {
    if (next < offsets.size() && c.encoded.size() == offsets[next]) {
      const uint8_t count = kCounts[countIndex++ % sizeof kCounts];
      c.encoded.push_back(0x90);
      c.encoded.push_back(count);
      if (count == 0) {
        c.plain.push_back(0x90);
        repeat = 0x90;
      } else {
        c.plain.insert(c.plain.end(), count - 1u, repeat);
      }
      ++next;
      continue;
    }
    const uint8_t b = literals[used++];
    c.encoded.push_back(b);
    c.plain.push_back(b);
    repeat = b;
  }
  EXPECT_EQ(next, offsets.size()) << "an escape offset was passed over";
  return c;
}

// Long literal stretches between long stretches of runs and escaped 0x90s.
Bytes mixedPlain(size_t literalSize, size_t runnySize) {
  return concat({anyBytes(literalSize, 31), runnyBytes(runnySize, 32), anyBytes(literalSize / 2, 33),
                 runnyBytes(runnySize / 3, 34)});
}

// ---- Across fillings, under each buffer combination ---------------------------

class AcrossFillings : public ::testing::TestWithParam<Memory> {};

// A member spanning several fillings, followed by a small one that starts in
// the middle of a filling: one continuous key stream for the first, a fresh
// one for the second.
TEST_P(AcrossFillings, MembersWithAndWithoutPassword) {
  const Bytes stored = anyBytes(47000, 41);
  const Bytes runs = mixedPlain(30000, 150000);
  const Bytes tail = testing::toBytes("the small member behind it");
  ASSERT_GT(testing::runLengthEncode(runs).size(), 2 * chunkSize(GetParam()));
  for (const std::string password : {"", "k", "Secret7"}) {
    for (const uint8_t method : std::initializer_list<uint8_t>{2, 3}) {
      const std::string label = "method " + std::to_string(method) + " password '" + password + "'";
      const Bytes& plain = method == 2 ? stored : runs;
      ArchiveBuilder archive;
      if (method == 2) {
        archive.stored("BIG.BIN", plain, password).stored("TAIL.TXT", tail, password);
      } else {
        archive.runLength("BIG.BIN", plain, password).runLength("TAIL.TXT", tail, password);
      }
      Scene scene;
      const RunResult r = extract(scene, archive.end(), passwordOption(password), memoryEnv(GetParam()));
      EXPECT_EQ(r.status, 0) << label;
      EXPECT_EQ(r.output, kBanner + extracting("out/BIG.BIN") + extracting("out/TAIL.TXT")) << label;
      ASSERT_TRUE(scene.exists("out/TAIL.TXT")) << label;
      EXPECT_TRUE(scene.read("out/BIG.BIN") == plain) << label;
      EXPECT_EQ(scene.read("out/TAIL.TXT"), tail) << label;
      EXPECT_EQ(scene.mtime("out/BIG.BIN"), defaultStamp()) << label;
    }
  }
}

// An escape byte as the last byte of a filling, its count the first byte of
// the next, at every filling end of both InputBuffer sizes.
TEST_P(AcrossFillings, RunLengthEscapeSplitByAFilling) {
  std::vector<size_t> offsets;
  for (size_t end = 5500; end < 60000; end += 5500) offsets.push_back(end - 1 - kEntryHead);
  for (size_t end = 20000; end < 60000; end += 20000) offsets.push_back(end - 1 - kEntryHead);
  std::sort(offsets.begin(), offsets.end());
  const Coded coded = escapesAt(offsets, 60000);
  for (const std::string password : {"", "Key"}) {
    Scene scene;
    const RunResult r =
        extract(scene, ArchiveBuilder().member(3, "RLE.BIN", coded.encoded, coded.plain, password).end(),
                passwordOption(password), memoryEnv(GetParam()));
    EXPECT_EQ(r.status, 0) << password;
    EXPECT_EQ(r.output, kBanner + extracting("out/RLE.BIN")) << password;
    ASSERT_TRUE(scene.exists("out/RLE.BIN")) << password;
    EXPECT_TRUE(scene.read("out/RLE.BIN") == coded.plain) << password;
  }
}

// Members of more than a megabyte: compressedSize far above 65535.
TEST_P(AcrossFillings, MembersOverAMegabyte) {
  const Bytes stored = anyBytes(1200000, 51);
  const Bytes runs = mixedPlain(400000, 900000);
  Scene scene;
  const std::string key = "Multi-Char-Key";
  const RunResult r =
      extract(scene, ArchiveBuilder().stored("STORED.BIN", stored, key).runLength("RUNS.BIN", runs, key).end(),
              {"/gmulti-char-key"}, memoryEnv(GetParam()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + extracting("out/STORED.BIN") + extracting("out/RUNS.BIN"));
  ASSERT_TRUE(scene.exists("out/RUNS.BIN"));
  EXPECT_TRUE(scene.read("out/STORED.BIN") == stored);
  EXPECT_TRUE(scene.read("out/RUNS.BIN") == runs);
}

// A write that fails part way through a member of several fillings.
TEST_P(AcrossFillings, FailedWrite) {
  const Bytes plain = anyBytes(47000, 61);
  for (const uint8_t method : std::initializer_list<uint8_t>{2, 3}) {
    Scene scene;
    const Bytes encoded = method == 2 ? plain : testing::runLengthEncode(plain);
    const RunResult r =
        extract(scene, ArchiveBuilder().member(method, "BIG.BIN", encoded, plain).stored("NEXT.TXT", plain).end(), {},
                memoryEnv(GetParam()), 30001);
    EXPECT_EQ(r.status, 1) << int{method};
    EXPECT_EQ(r.output, kBanner + extracting("out/BIG.BIN") + kCannotWrite) << int{method};
    // The file that could not be written whole is removed.
    EXPECT_EQ(scene.list("out"), std::vector<std::string>{}) << int{method};
  }
}

// A run of 255 that begins 1 to 256 bytes before the OutputBuffer is full
// (its capacity less 4 bytes), so that it fills it, ends in it or does not
// fit; then escaped 0x90s near the end of the blocks after it.
TEST_P(AcrossFillings, RunsAtTheOutputLimit) {
  const size_t limit = (GetParam() == Memory::Large ? 40000 : 5500) - 4;
  for (const size_t before : {1, 2, 3, 4, 5, 100, 254, 255, 256}) {
    const Bytes plain = concat({literalBytes(limit - before, static_cast<uint32_t>(before)), Bytes(255, 'R'),
                                literalBytes(limit - 1, 3), Bytes(2, 0x90), literalBytes(limit - 2, 4),
                                Bytes(1, 0x90), literalBytes(500, 5)});
    Scene scene;
    const RunResult r =
        extract(scene, ArchiveBuilder().runLength("LIMIT.BIN", plain).end(), {}, memoryEnv(GetParam()));
    EXPECT_EQ(r.status, 0) << before;
    EXPECT_EQ(r.output, kBanner + extracting("out/LIMIT.BIN")) << before;
    ASSERT_TRUE(scene.exists("out/LIMIT.BIN")) << before;
    EXPECT_TRUE(scene.read("out/LIMIT.BIN") == plain) << before;
  }
}

INSTANTIATE_TEST_SUITE_P(AllMemory, AcrossFillings, ::testing::ValuesIn(kAllMemory), memoryName);

// ---- Run-length codes ---------------------------------------------------------

TEST(RunLength, Codes) {
  struct Case {
    const char* label;
    Bytes encoded;
    Bytes plain;
  };
  const std::vector<Case> cases = {
      {"run of five", {0x41, 0x90, 0x05}, Bytes(5, 0x41)},
      {"run of one", {0x41, 0x90, 0x01}, {0x41}},
      {"run of two", {0x41, 0x90, 0x02}, {0x41, 0x41}},
      {"run of 255", {0x41, 0x90, 0xFF}, Bytes(255, 0x41)},
      {"escaped 0x90", {0x90, 0x00}, {0x90}},
      {"run of escaped 0x90", {0x90, 0x00, 0x90, 0x03}, {0x90, 0x90, 0x90}},
      {"literal after an escaped 0x90", {0x41, 0x90, 0x00, 0x42, 0x90, 0x02}, {0x41, 0x90, 0x42, 0x42}},
      {"runs back to back", {0x41, 0x90, 0x03, 0x90, 0x03}, Bytes(5, 0x41)},
      {"run at the start repeats 0", {0x90, 0x04, 0x41}, {0x00, 0x00, 0x00, 0x41}},
      {"escape pending at the end is dropped", {0x41, 0x42, 0x90}, {0x41, 0x42}},
  };
  for (const Case& c : cases) {
    Scene scene;
    const RunResult r = extract(scene, ArchiveBuilder().member(3, "R.BIN", c.encoded, c.plain).end());
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.output, kBanner + extracting("out/R.BIN")) << c.label;
    ASSERT_TRUE(scene.exists("out/R.BIN")) << c.label;
    EXPECT_EQ(scene.read("out/R.BIN"), c.plain) << c.label;
  }
}

// The byte a run repeats lives on from one run-length member to the next;
// a pending escape does not.
TEST(RunLength, StateBetweenMembers) {
  Scene scene;
  const RunResult r = extract(scene, ArchiveBuilder()
                                         .member(3, "R1.BIN", testing::toBytes("XYZ"), testing::toBytes("XYZ"))
                                         .stored("S.BIN", testing::toBytes("Q"))
                                         .member(3, "R2.BIN", {0x90, 0x04, 'k'}, testing::toBytes("ZZZk"))
                                         .member(3, "R3.BIN", {'A', 'B', 0x90}, testing::toBytes("AB"))
                                         .member(3, "R4.BIN", {0x05, 'C', 'D'}, {0x05, 'C', 'D'})
                                         .end());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + extracting("out/R1.BIN") + extracting("out/S.BIN") + extracting("out/R2.BIN") +
                          extracting("out/R3.BIN") + extracting("out/R4.BIN"));
  ASSERT_TRUE(scene.exists("out/R4.BIN"));
  EXPECT_EQ(scene.read("out/R2.BIN"), testing::toBytes("ZZZk"));
  EXPECT_EQ(scene.read("out/R3.BIN"), testing::toBytes("AB"));
  EXPECT_EQ(scene.read("out/R4.BIN"), (Bytes{0x05, 'C', 'D'}));
}

// ---- Members without data and with passwords ------------------------------------

TEST(Members, EmptyMembersOfBothMethods) {
  for (const std::string password : {"", "pw"}) {
    Scene scene;
    EntryFields stored;
    stored.name = "EMPTY2";
    stored.date = testing::dosDate(2001, 9, 8);
    EntryFields runs = stored;
    runs.type = 3;
    runs.name = "EMPTY3";
    const RunResult r = extract(scene, ArchiveBuilder().entry(stored).entry(runs).end(), passwordOption(password));
    EXPECT_EQ(r.status, 0) << password;
    EXPECT_EQ(r.output, kBanner + extracting("out/EMPTY2") + extracting("out/EMPTY3")) << password;
    EXPECT_EQ(scene.read("out/EMPTY2"), Bytes{}) << password;
    EXPECT_EQ(scene.read("out/EMPTY3"), Bytes{}) << password;
    EXPECT_EQ(scene.mtime("out/EMPTY3"), utc(2001, 9, 8, 12, 0, 0)) << password;
  }
}

// Several members in one filling: the key starts again at its first
// character for each.
TEST(Members, EveryMemberStartsTheKeyAgain) {
  ArchiveBuilder archive;
  std::vector<Bytes> plains;
  for (size_t size = 0; size <= 6; ++size) {
    plains.push_back(anyBytes(size, static_cast<uint32_t>(size + 70)));
    const bool stored = size % 2 == 0;
    archive.member(stored ? 2 : 3, "M" + std::to_string(size),
                   stored ? plains.back() : testing::runLengthEncode(plains.back()), plains.back(), "ABCD");
  }
  Scene scene;
  const RunResult r = extract(scene, archive.end(), {"/gabcd"});
  EXPECT_EQ(r.status, 0);
  for (size_t size = 0; size < plains.size(); ++size) {
    ASSERT_TRUE(scene.exists("out/M" + std::to_string(size))) << size;
    EXPECT_EQ(scene.read("out/M" + std::to_string(size)), plains[size]) << size;
  }
}

TEST(Members, WrongOrMissingPasswordFailsTheCrc) {
  const Bytes plain = testing::toBytes("garbled with one key, read with another");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"/gABD"}, std::vector<std::string>{}, std::vector<std::string>{"/gABCA"}}) {
    Scene scene;
    const RunResult r =
        extract(scene, ArchiveBuilder().stored("G.TXT", plain, "ABC").stored("N.TXT", plain).end(), options);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(options);
    EXPECT_EQ(r.output, kBanner + extracting("out/G.TXT") + kCrcFailed) << ::testing::PrintToString(options);
    EXPECT_NE(scene.read("out/G.TXT"), plain);
    EXPECT_FALSE(scene.exists("out/N.TXT"));
  }
}

// ---- Writes ---------------------------------------------------------------------

TEST(Members, WritesAgainstAFileSizeLimit) {
  struct Case {
    const char* label;
    Bytes plain;
    uint8_t method;
    long limit;
    bool quiet;
    bool fails;
  };
  const Bytes five = anyBytes(5000, 81);
  const Bytes runs = runnyBytes(100000, 82);
  const std::vector<Case> cases = {
      {"stored over the limit", five, 2, 1000, false, true},
      {"stored over the limit, quiet", five, 2, 1000, true, true},
      {"run-length over the limit", runs, 3, 50000, false, true},
      {"exactly the limit", five, 2, 5000, false, false},
      {"empty member at limit 0", {}, 2, 0, false, false},
      {"one byte at limit 0", {0x42}, 2, 0, false, true},
  };
  for (const Case& c : cases) {
    Scene scene;
    const Bytes encoded = c.method == 2 ? c.plain : testing::runLengthEncode(c.plain);
    const RunResult r =
        extract(scene, ArchiveBuilder().member(c.method, "W.BIN", encoded, c.plain).end(),
                c.quiet ? std::vector<std::string>{"/q"} : std::vector<std::string>{}, {}, c.limit);
    if (c.fails) {
      EXPECT_EQ(r.status, 1) << c.label;
      EXPECT_EQ(r.output, c.quiet ? kCannotWrite : kBanner + extracting("out/W.BIN") + kCannotWrite) << c.label;
      // The file that could not be written whole is removed.
      EXPECT_EQ(scene.list("out"), std::vector<std::string>{}) << c.label;
    } else {
      ASSERT_TRUE(scene.exists("out/W.BIN")) << c.label;
      EXPECT_EQ(r.status, 0) << c.label;
      EXPECT_EQ(r.output, kBanner + extracting("out/W.BIN")) << c.label;
      EXPECT_TRUE(scene.read("out/W.BIN") == c.plain) << c.label;
      EXPECT_EQ(scene.mtime("out/W.BIN"), defaultStamp()) << c.label;
    }
  }
}

// The archive ends inside a member's data: the bytes that came are written,
// then the CRC verdict fails.
TEST(Members, DataCutOffByTheEndOfTheArchive) {
  for (const uint8_t method : std::initializer_list<uint8_t>{2, 3}) {
    Scene scene;
    const Bytes plain = literalBytes(30000, 90);
    EntryFields f;
    f.type = method;
    f.name = "CUT.BIN";
    f.data = Bytes(plain.begin(), plain.begin() + 25000);
    f.compressedSize = 30000;
    f.crc = testing::referenceCrc16(plain);
    f.uncompressedSize = 30000;
    const RunResult r = extract(scene, ArchiveBuilder().entry(f));
    EXPECT_EQ(r.status, 1) << int{method};
    EXPECT_EQ(r.output, kBanner + extracting("out/CUT.BIN") + kCrcFailed) << int{method};
    EXPECT_TRUE(scene.read("out/CUT.BIN") == f.data) << int{method};
  }
}

}  // namespace
}  // namespace brimle::e2e
