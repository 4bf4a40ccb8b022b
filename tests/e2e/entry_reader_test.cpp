// The archive as the entry reader walks it: entries passed over, types this
// program cannot handle, damaged and cut-off archives, headers and
// descriptions that straddle the end of a filling of the InputBuffer, and
// the descriptions of informational entries.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace brimle::e2e {
namespace {

const Bytes kA = testing::toBytes("first member\r\n");
const Bytes kB = testing::toBytes("second member\r\n");

Bytes rawHeader(uint8_t type, const std::string& name, uint32_t compressedSize) {
  EntryFields f;
  f.type = type;
  f.name = name;
  f.compressedSize = compressedSize;
  return ArchiveBuilder().entry(f).bytes();
}

// ---- Entries passed over ------------------------------------------------------

TEST(EntryReader, SkipTypesArePassedOverSilently) {
  Bytes data = anyBytes(60, 5);
  data[0] = 0x1A;  // bytes that look like entries must not matter
  data[1] = 0x00;
  for (const uint8_t type : std::initializer_list<uint8_t>{22, 23, 24, 25, 26, 27, 28, 29, 34}) {
    Scene scene;
    EntryFields skip;
    skip.type = type;
    skip.name = "SKIPPED";
    skip.data = data;
    const RunResult r =
        extract(scene, ArchiveBuilder().stored("A.TXT", kA).entry(skip).stored("B.TXT", kB).end());
    EXPECT_EQ(r.status, 0) << int{type};
    EXPECT_EQ(r.output, kBanner + extracting("out/A.TXT") + extracting("out/B.TXT")) << int{type};
    EXPECT_EQ(scene.list("out"), (std::vector<std::string>{"A.TXT", "B.TXT"})) << int{type};
    EXPECT_EQ(scene.read("out/B.TXT"), kB) << int{type};
  }
}

TEST(EntryReader, SkipEntryReachingPastTheArchiveEnd) {
  Scene scene;
  const RunResult r = extract(
      scene, ArchiveBuilder().stored("A.TXT", kA).raw(rawHeader(25, "HUGE", 0x7FFFFFF0u)).raw(Bytes(100, 0x1A)));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kBanner + extracting("out/A.TXT") + kAdvice);
  EXPECT_EQ(scene.read("out/A.TXT"), kA);
}

// ---- Types this program cannot handle -------------------------------------

TEST(EntryReader, ProblemTypesEndTheRunWithTheProblemLine) {
  for (const uint8_t type : std::initializer_list<uint8_t>{1, 4, 5, 6, 7, 11, 12, 13, 14, 15, 16, 17, 18, 19, 32, 33}) {
    for (const bool quiet : {false, true}) {
      Scene scene;
      EntryFields entry;
      entry.type = type;
      entry.name = "X.TXT";
      entry.data = testing::toBytes("data of an entry this program cannot read");
      const RunResult r = extract(scene, ArchiveBuilder().stored("A.TXT", kA).entry(entry).stored("B.TXT", kB).end(),
                                  quiet ? std::vector<std::string>{"/q"} : std::vector<std::string>{});
      const std::string label = std::to_string(type) + (quiet ? " quiet" : "");
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.output, quiet ? kAdvice : kBanner + extracting("out/A.TXT") + kProblem + kAdvice) << label;
      // The member before it stays; nothing behind it is extracted.
      EXPECT_EQ(scene.list("out"), std::vector<std::string>{"A.TXT"}) << label;
      EXPECT_EQ(scene.read("out/A.TXT"), kA) << label;
    }
  }
}

// ---- Damaged and cut-off archives -------------------------------------------

TEST(EntryReader, DamagedAndCutOffArchives) {
  struct Case {
    const char* label;
    Bytes tail;          // what follows the member A.TXT
    std::string after;   // printed after A.TXT's line
    int status;
  };
  const Bytes emptyMemberHeader = rawHeader(2, "E.TXT", 0);
  const std::vector<Case> cases = {
      {"no end-of-archive entry", {}, kAdvice, 1},
      {"archive ends behind a marker", {0x1A}, kAdvice, 1},
      {"wrong marker", {0x1B, 0x00}, kProblem + kAdvice, 1},
      {"marker of zero", {0x00, 0x00}, kProblem + kAdvice, 1},
      {"header cut short", concat({{0x1A, 0x02}, Bytes(10, 'H')}), kProblem + kAdvice, 1},
      {"whole header, nothing behind it", emptyMemberHeader, kProblem + kAdvice, 1},
      {"directory end at the base level", {0x1A, 31, 0x1A, 0x00}, kProblem + kAdvice, 1},
      {"ends behind a member's type byte", {0x1A, 2}, "", 0},
      {"ends behind a problem type byte", {0x1A, 1}, "", 0},
      {"ends behind a skip type byte", {0x1A, 22}, "", 0},
      {"ends behind an informational type byte", {0x1A, 20}, "", 0},
      {"ends behind a directory type byte", {0x1A, 30}, "", 0},
      {"bytes behind the end are never read", {0x1A, 0x00, 0x1B, 0x01, 0xFF}, "", 0},
      // A name field of 13 bytes with no NUL among them: no name.
      {"member name of 13 bytes without NUL", ArchiveBuilder().stored("ABCDEFGH.JKLM", kB).end().bytes(),
       kProblem + kAdvice, 1},
      {"directory name of 13 bytes without NUL",
       ArchiveBuilder().beginDirectory("ABCDEFGHIJKLM").stored("B.TXT", kB).endDirectory().end().bytes(),
       kProblem + kAdvice, 1},
  };
  for (const Case& c : cases) {
    Scene scene;
    const RunResult r = extract(scene, ArchiveBuilder().stored("A.TXT", kA).raw(c.tail));
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.output, kBanner + extracting("out/A.TXT") + c.after) << c.label;
    EXPECT_EQ(scene.list("out"), std::vector<std::string>{"A.TXT"}) << c.label;
    EXPECT_EQ(scene.read("out/A.TXT"), kA) << c.label;
  }
}

TEST(EntryReader, EmptyArchiveFile) {
  Scene scene;
  const RunResult r = extract(scene, ArchiveBuilder());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kBanner + kAdvice);
}

TEST(EntryReader, QuietModeShowsOnlyTheAdviceLine) {
  Scene scene;
  const RunResult r = extract(scene, ArchiveBuilder().stored("A.TXT", kA).raw({0x1B, 0x00}), {"/q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kAdvice);
  EXPECT_EQ(scene.read("out/A.TXT"), kA);
}

TEST(EntryReader, EndOfArchiveInsideAnOpenDirectoryEndsNormally) {
  Scene scene;
  const RunResult r = extract(scene, ArchiveBuilder().beginDirectory("SUB").stored("A.TXT", kA).end());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + extracting("out/SUB/A.TXT"));
  EXPECT_EQ(scene.read("out/SUB/A.TXT"), kA);
}

// ---- Chunk boundaries -------------------------------------------------------

class ChunkBoundaries : public ::testing::TestWithParam<Memory> {};

// The first member's data ends `gap` bytes before the end of the first
// filling: the next header then lies whole in it, straddles its end, or
// starts in the next one.
TEST_P(ChunkBoundaries, HeaderAnywhereAroundTheEndOfAFilling) {
  const size_t chunk = chunkSize(GetParam());
  for (const size_t gap : {0, 1, 2, 3, 10, 28, 29, 30, 31}) {
    Scene scene;
    const Bytes first = anyBytes(chunk - kEntryHead - gap, static_cast<uint32_t>(gap));
    const Bytes second = anyBytes(3000, 99);
    const RunResult r =
        extract(scene, ArchiveBuilder().stored("A.BIN", first).stored("B.BIN", second).stored("C.TXT", kB).end(), {},
                memoryEnv(GetParam()));
    EXPECT_EQ(r.status, 0) << gap;
    EXPECT_EQ(r.output, kBanner + extracting("out/A.BIN") + extracting("out/B.BIN") + extracting("out/C.TXT"))
        << gap;
    ASSERT_TRUE(scene.exists("out/C.TXT")) << gap;
    EXPECT_EQ(scene.read("out/A.BIN"), first) << gap;
    EXPECT_EQ(scene.read("out/B.BIN"), second) << gap;
    EXPECT_EQ(scene.read("out/C.TXT"), kB) << gap;
  }
}

// Entries to pass over, shorter and longer than a filling, and one that ends
// exactly at a filling's end.
TEST_P(ChunkBoundaries, SkipEntriesAcrossFillings) {
  const size_t chunk = chunkSize(GetParam());
  for (const size_t size : {size_t{30000}, chunk - kEntryHead, chunk - kEntryHead - 1, chunk + 7}) {
    Scene scene;
    EntryFields skip;
    skip.type = 24;
    skip.name = "SKIP";
    skip.data = anyBytes(size, 21);
    const RunResult r =
        extract(scene, ArchiveBuilder().entry(skip).stored("B.TXT", kB).end(), {}, memoryEnv(GetParam()));
    EXPECT_EQ(r.status, 0) << size;
    EXPECT_EQ(r.output, kBanner + extracting("out/B.TXT")) << size;
    EXPECT_EQ(scene.read("out/B.TXT"), kB) << size;
  }
}

// An informational entry that begins shortly before the end of a filling and
// ends in the next one is read again from its start.
TEST_P(ChunkBoundaries, DescriptionStraddlingTheEndOfAFilling) {
  const size_t chunk = chunkSize(GetParam());
  const std::string text = "A description that runs across the end of the buffer";
  for (const size_t gap : {20, 40, 60}) {
    Scene scene;
    const Bytes first = anyBytes(chunk - kEntryHead - gap, 4);
    const RunResult r = extract(
        scene, ArchiveBuilder().stored("A.BIN", first).description(text).stored("B.TXT", kB).stored("C.TXT", kA).end(),
        {}, memoryEnv(GetParam()));
    EXPECT_EQ(r.status, 0) << gap;
    EXPECT_EQ(r.output, kBanner + extracting("out/A.BIN") + infoLine(text) + extracting("out/C.TXT")) << gap;
    EXPECT_EQ(scene.read("out/A.BIN"), first) << gap;
    EXPECT_EQ(scene.read("out/B.TXT"), kB) << gap;
  }
}

// A method-10 member whose data ends exactly at the end of a filling: the
// decoder keeps the tail for the next filling, and the next entry is still
// found behind the member's data.
TEST_P(ChunkBoundaries, SlidingMemberEndingAtTheEndOfAFilling) {
  const size_t chunk = chunkSize(GetParam());
  struct Member {
    Bytes encoded;
    Bytes plain;
  };
  const std::vector<Member> members = {
      {{0x8C}, {}},
      {{0xF6, 0xC7, 0x80, 0x23, 0x00}, Bytes(6, 0x61)},
  };
  for (const Member& m : members) {
    Scene scene;
    // A.BIN fills the filling up to the sliding member's data.
    const Bytes first = anyBytes(chunk - 2 * kEntryHead - m.encoded.size(), 8);
    const RunResult r = extract(scene,
                                ArchiveBuilder()
                                    .stored("A.BIN", first)
                                    .member(10, "S.TXT", m.encoded, m.plain)
                                    .stored("B.TXT", kB)
                                    .end(),
                                {}, memoryEnv(GetParam()));
    EXPECT_EQ(r.status, 0) << m.encoded.size();
    EXPECT_EQ(r.output, kBanner + extracting("out/A.BIN") + extracting("out/S.TXT") + extracting("out/B.TXT"))
        << m.encoded.size();
    ASSERT_TRUE(scene.exists("out/B.TXT")) << m.encoded.size();
    EXPECT_EQ(scene.read("out/S.TXT"), m.plain) << m.encoded.size();
    EXPECT_EQ(scene.read("out/B.TXT"), kB) << m.encoded.size();
  }
}

INSTANTIATE_TEST_SUITE_P(AllMemory, ChunkBoundaries, ::testing::ValuesIn(kAllMemory), memoryName);

// The next entry is found by counting compressedSize, however many of the
// bytes the decoder used: here the end symbol comes first.
TEST(EntryReader, NextEntryFoundByCompressedSize) {
  Scene scene;
  const Bytes encoded = {0x8C, 0x1A, 0x00, 0x1A, 0x02, 0x55};
  const RunResult r =
      extract(scene, ArchiveBuilder().member(10, "S.TXT", encoded, {}).stored("B.TXT", kB).end());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + extracting("out/S.TXT") + extracting("out/B.TXT"));
  EXPECT_EQ(scene.read("out/S.TXT"), Bytes{});
  EXPECT_EQ(scene.read("out/B.TXT"), kB);
}

// The archive file ends right behind a method-10 member's data, kept back
// for a filling that brings nothing new: the member is still completed.
TEST(EntryReader, SlidingMemberAtTheVeryEndOfTheFile) {
  Scene scene;
  const Bytes first = anyBytes(20000 - 2 * kEntryHead - 1, 12);
  const RunResult r =
      extract(scene, ArchiveBuilder().stored("A.BIN", first).member(10, "S.TXT", {0x8C}, {}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kBanner + extracting("out/A.BIN") + extracting("out/S.TXT") + kAdvice);
  ASSERT_TRUE(scene.exists("out/S.TXT"));
  EXPECT_EQ(scene.read("out/S.TXT"), Bytes{});
}

// ---- Descriptions -------------------------------------------------------------

using Record = ArchiveBuilder::InfoRecord;

TEST(Descriptions, WhatIsShownAndWhetherItStandsInForTheNextLine) {
  const std::string hundred =
      "0123456789abcdefghijABCDEFGHIJ0123456789abcdefghijABCDEFGHIJ0123456789abcdefghijABCDEFGHIJ0123456789";
  struct Case {
    const char* label;
    uint8_t type;
    std::vector<Record> records;
    std::string shown;   // the description line, empty for none
    bool standsIn;       // the next member's Extracting line is left out
  };
  const std::vector<Case> cases = {
      {"flush left", 20, {{0, testing::toBytes(std::string("Hello\0", 6))}}, infoLine("Hello"), true},
      {"indented", 21, {{0, testing::toBytes(std::string("Hello\0", 6))}}, infoLineIndented("Hello"), true},
      {"100 characters show 59", 20, {{0, testing::toBytes(hundred)}}, infoLine(hundred.substr(0, 59)), true},
      {"60 characters show 59", 20, {{0, testing::toBytes(hundred.substr(0, 60))}}, infoLine(hundred.substr(0, 59)),
       true},
      {"the last byte is never shown", 20, {{0, testing::toBytes("Hello")}}, infoLine("Hell"), true},
      {"a single byte shows nothing but stands in", 20, {{0, testing::toBytes("X")}}, infoLine(""), true},
      {"record of length 3 shows nothing", 20, {{0, {}}}, "", false},
      {"no description record", 20, {{1, testing::toBytes("other")}, {7, testing::toBytes("more")}}, "", false},
      {"description behind other records", 21,
       {{1, testing::toBytes("other")}, {0, testing::toBytes(std::string("Found\0", 6))}}, infoLineIndented("Found"),
       true},
      {"code page 437 text", 20, {{0, testing::toBytes(std::string("Caf\x82 \xC9\xCD\xBB \x9C" "5\0", 12))}},
       infoLine("Caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xC2\xA3" "5"), true},
      {"a dollar sign is shown as it is", 20, {{0, testing::toBytes(std::string("Cost $5 each\0", 13))}},
       infoLine("Cost $5 each"), true},
  };
  for (const Case& c : cases) {
    Scene scene;
    const RunResult r = extract(
        scene, ArchiveBuilder().info(c.type, c.records).stored("A.TXT", kA).stored("B.TXT", kB).end());
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.output, kBanner + c.shown + (c.standsIn ? "" : extracting("out/A.TXT")) + extracting("out/B.TXT"))
        << c.label;
    EXPECT_EQ(scene.read("out/A.TXT"), kA) << c.label;
    EXPECT_EQ(scene.read("out/B.TXT"), kB) << c.label;
  }
}

// A record length of 0 ends the walk: a description behind it is not shown.
TEST(Descriptions, ZeroRecordLengthEndsTheWalk) {
  Scene scene;
  EntryFields info;
  info.type = 20;
  info.data = concat({{0x00, 0x00, 0x00}, {0x08, 0x00, 0x00}, testing::toBytes(std::string("Late\0", 5))});
  const RunResult r = extract(scene, ArchiveBuilder().entry(info).stored("A.TXT", kA).end());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + extracting("out/A.TXT"));
}

TEST(Descriptions, DirectoryBeginClearsTheStandIn) {
  Scene scene;
  const RunResult r = extract(scene, ArchiveBuilder()
                                         .description("Inside")
                                         .beginDirectory("SUB")
                                         .stored("A.TXT", kA)
                                         .endDirectory()
                                         .stored("B.TXT", kB)
                                         .end());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + infoLine("Inside") + extracting("out/SUB/A.TXT") + extracting("out/B.TXT"));
}

// An informational entry that lies whole in the buffer is shown, also when
// it ends exactly at the end of an archive that has no end-of-archive entry
// (the run then ends as an archive cut short does, with the advice line).
TEST(Descriptions, ShownAtTheVeryEndOfTheArchive) {
  for (const bool endEntry : {false, true}) {
    for (const Memory memory : kAllMemory) {
      Scene scene;
      ArchiveBuilder archive;
      archive.stored("A.TXT", kA).description("Last words");
      if (endEntry) archive.end();
      const RunResult r = extract(scene, archive, {}, memoryEnv(memory));
      EXPECT_EQ(r.status, endEntry ? 0 : 1) << endEntry;
      EXPECT_EQ(r.output, kBanner + extracting("out/A.TXT") + infoLine("Last words") + (endEntry ? "" : kAdvice))
          << endEntry;
    }
  }
}

TEST(Descriptions, HiddenInQuietMode) {
  Scene scene;
  const RunResult r = extract(scene, ArchiveBuilder().description("Hello").stored("A.TXT", kA).end(), {"/q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(scene.read("out/A.TXT"), kA);
}

}  // namespace
}  // namespace brimle::e2e
