// brimle replacing files and holding members to their stated size: a
// member is written under a temporary name and takes its own when it is
// written whole (a CRC failure included, as the DOS program left a damaged
// file), so a full disk never costs the file that stood at the name; a
// member that decodes to more than its header states is stopped there and
// fails as a CRC failure; lent bytes the archive lost under the mapping end
// the run with the read message.
#include <unistd.h>

#include "e2e/e2e_support.h"

namespace brimle::e2e {
namespace {

using testing::storedWith;

const Bytes kOld = testing::toBytes("old contents, must survive\r\n");
const Bytes kNext = testing::toBytes("next\r\n");

// ---- Replacing ------------------------------------------------------------------

// The file size limit stands for a full disk.  The old BIG.BIN stays whole,
// nothing is left under a temporary name, and the console is as before.
TEST(Replacing, AFullDiskLeavesTheOldFileWhole) {
  const Bytes big = literalBytes(100000, 5);
  struct Case {
    const char* label;
    std::vector<std::string> options;
    std::string input;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"/o", {"/o"}, "", kBanner + extracting("out/BIG.BIN") + kCannotWrite},
      {"/o /q", {"/o", "/q"}, "", kCannotWrite},
      {"answered y", {}, "y\n", kBanner + overwriteQuestion("out/BIG.BIN") + extracting("out/BIG.BIN") + kCannotWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scene scene;
    scene.mkdir("out");
    scene.write("out/BIG.BIN", kOld);
    const RunResult r =
        extract(scene, ArchiveBuilder().stored("BIG.BIN", big).stored("NEXT.TXT", kNext).end(), c.options, {}, 65536,
                c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(scene.read("out/BIG.BIN"), kOld);
    EXPECT_EQ(scene.list("out"), std::vector<std::string>{"BIG.BIN"});
  }
}

// A member written whole takes the name by a rename: a second hard link to
// the old file keeps the old contents; a damaged member is kept under its
// name, as the DOS program kept it.
TEST(Replacing, AWrittenMemberTakesTheNameAndOtherLinksKeepTheOldContents) {
  const Bytes fresh = testing::toBytes("fresh contents\r\n");
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "CRC failure" : "whole");
    Scene scene;
    scene.mkdir("out");
    scene.write("out/A.TXT", kOld);
    ASSERT_EQ(::link(scene.path("out/A.TXT").c_str(), scene.path("LINK.TXT").c_str()), 0);
    const uint16_t crc = static_cast<uint16_t>(testing::referenceCrc16(fresh) ^ (damaged ? 1 : 0));
    const RunResult r = extract(scene, ArchiveBuilder().entry(storedWith("A.TXT", fresh, crc, 16)).end(), {"/o"});
    EXPECT_EQ(r.status, damaged ? 1 : 0);
    EXPECT_EQ(r.output, kBanner + extracting("out/A.TXT") + (damaged ? kCrcFailed : ""));
    EXPECT_EQ(scene.read("out/A.TXT"), fresh);
    EXPECT_EQ(scene.mtime("out/A.TXT"), defaultStamp());
    EXPECT_EQ(scene.read("LINK.TXT"), kOld);
    EXPECT_EQ(scene.list("out"), std::vector<std::string>{"A.TXT"});
  }
}

// ---- The stated size ------------------------------------------------------------

// Members whose data decode to more or less than their header states.  More
// is stopped at the stated size and fails as a CRC failure (the run ends);
// less is judged by the CRC alone.
TEST(StatedSize, AMemberIsStoppedAtItsStatedSize) {
  const Bytes thousand = literalBytes(1000, 7);
  const Bytes oneMore = concat({thousand, Bytes{0x41}});
  const Bytes zeds(1'000'000, 'z');
  EntryFields bomb;
  bomb.type = 3;
  bomb.name = "M.BIN";
  bomb.data = testing::runLengthEncode(zeds);
  bomb.crc = testing::referenceCrc16(zeds);
  bomb.uncompressedSize = 1000;
  EntryFields bombOfZeroBytes = storedWith("M.BIN", thousand, 0, 0);
  struct Case {
    const char* label;
    EntryFields member;
    std::vector<std::string> options;
    bool fails;
    Bytes written;  // out/M.BIN afterwards
  };
  const std::vector<Case> cases = {
      {"one byte more, the CRC of the stated bytes", storedWith("M.BIN", oneMore, testing::referenceCrc16(thousand), 1000),
       {}, true, thousand},
      {"one byte more, the CRC of all bytes", storedWith("M.BIN", oneMore, testing::referenceCrc16(oneMore), 1000), {},
       true, thousand},
      {"a run-length bomb of 1,000,000 bytes stating 1,000", bomb, {}, true, Bytes(1000, 'z')},
      {"the bomb, quiet", bomb, {"/q"}, true, Bytes(1000, 'z')},
      {"bytes stating none", bombOfZeroBytes, {}, true, {}},
      {"exactly the stated size", storedWith("M.BIN", thousand, testing::referenceCrc16(thousand), 1000), {}, false,
       thousand},
      {"fewer bytes than stated, a matching CRC", storedWith("M.BIN", thousand, testing::referenceCrc16(thousand), 5000),
       {}, false, thousand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scene scene;
    const bool quiet = !c.options.empty();
    const RunResult r =
        extract(scene, ArchiveBuilder().entry(c.member).stored("NEXT.TXT", kNext).end(), c.options);
    EXPECT_EQ(r.status, c.fails ? 1 : 0);
    if (c.fails) {
      EXPECT_EQ(r.output, quiet ? kCrcFailed : kBanner + extracting("out/M.BIN") + kCrcFailed);
    } else {
      EXPECT_EQ(r.output, kBanner + extracting("out/M.BIN") + extracting("out/NEXT.TXT"));
    }
    EXPECT_EQ(scene.read("out/M.BIN"), c.written);
    EXPECT_EQ(scene.exists("out/NEXT.TXT"), !c.fails);
  }
}

// ---- An archive that shrinks while lent bytes are written ----------------------

// The test build cuts the archive just before lent bytes are written, after
// the reader has checked them: the write from the mapping fails, which is
// the archive's failure, not the disk's.  What was written before is kept:
// the first chunk, read before; nothing of the spoiled piece (the page the
// cut goes through reads as zeros past the cut).  A lent piece of 128 KiB
// or more is written from the mapping (write(2) fails with EFAULT), a smaller
// one is copied into the write-behind buffer (the copy faults).  The shipped
// program ignores the setting.
TEST(ShrinkingUnderAWrite, EndsWithTheReadMessage) {
  struct Case {
    size_t size;  // of the member
    const char* keep;
  };
  for (const Case& c : {Case{3'000'000, "1000000"}, Case{3'000'000, "20000"}, Case{60'000, "20000"},
                        Case{60'000, "30000"}}) {
    const Bytes big = literalBytes(c.size, 11);
    for (const bool shipped : {false, true}) {
      const char* keep = c.keep;
      SCOPED_TRACE(std::to_string(c.size) + " " + keep + (shipped ? ", shipped" : ""));
      Scene scene;
      const ArchiveBuilder archive = ArchiveBuilder().stored("BIG.BIN", big).stored("NEXT.TXT", kNext).end();
      scene.archive(archive);
      scene.mkdir("out");
      const RunResult r = scene.run({"DATA", "out"}, "", {{"BRIMLE_SHRINK_WRITTEN_TO", keep}}, -1,
                                    shipped ? BRIMLE_BINARY : BRIMLE_TEST_BINARY);
      if (shipped) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(scene.read("out/BIG.BIN"), big);
        continue;
      }
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.output, kBanner + extracting("out/BIG.BIN") + kCannotRead);
      EXPECT_EQ(scene.read("out/BIG.BIN"), Bytes(big.begin(), big.begin() + 20000 - kEntryHead));
      EXPECT_EQ(scene.list("out"), std::vector<std::string>{"BIG.BIN"});
    }
  }
}

}  // namespace
}  // namespace brimle::e2e
