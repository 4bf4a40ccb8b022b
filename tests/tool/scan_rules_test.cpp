// brimle-tool --scan end to end on small archives that hold one thing the
// scan must judge right: what it must refuse in garbage (a directory end
// outside any directory, an end entry that is not at the end, a header with
// such an end entry behind it) and what it must take (a name with a space,
// a member or an unsupported entry that ends right at the end of a cut
// archive).  Each archive is a member, garbage, and what follows it; the
// expected listing and messages are written out with their offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/run.h"
#include "tool/tool_folder.h"
#include "tool/tool_run.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::TempDir;
using brimle::testing::toBytes;
using brimle::testing::ToolFolder;
using brimle::testing::ToolResult;
using brimle::testing::ToolRun;

constexpr uint8_t kFiller = 0x33;  // garbage that holds no marker

// `before` filler bytes, `middle`, then `after` filler bytes.
Bytes garbageAround(size_t before, const Bytes& middle, size_t after) {
  Bytes g(before + middle.size() + after, kFiller);
  std::copy(middle.begin(), middle.end(), g.begin() + static_cast<long>(before));
  return g;
}

// A member header of type 2 named `name` with no data, as 29 raw bytes.
Bytes emptyMemberHeader(const std::string& name) {
  EntryFields f;
  f.name = name;
  ArchiveBuilder b;
  b.entry(f);
  return b.bytes();
}

class ScanRules : public ToolFolder {
 protected:
  ToolResult tool(const std::vector<std::string>& args, const Bytes& archive) {
    put("scan.pux", archive);
    ToolRun run;
    run.args = args;
    run.args.push_back("scan.pux");
    return runInFolder(std::move(run));
  }
};

TEST_F(ScanRules, JudgesWhatStandsInGarbage) {
  // Every archive starts with A.TXT: 31 bytes, so the garbage starts at 31
  // (at 33 behind a stray directory end).
  const Bytes a = toBytes("a\n");
  const Bytes b = toBytes("b\n");
  const std::string skipped = "brimle-tool: scan.pux: skipped ";
  const std::string noMarker = ": no entry marker where one is due\n";
  struct Case {
    const char* name;
    Bytes archive;
    std::string out;
    std::string err;
    int status;
  };
  std::vector<Case> cases;
  {
    // A directory end at the top is passed over by the walk and leaves no
    // directory open, so the one in the garbage right in front of B.TXT is
    // no entry.
    ArchiveBuilder x;
    x.raw({0x1A, 0x1F}).stored("A.TXT", a).raw(garbageAround(8, {0x1A, 0x1F}, 0)).stored("B.TXT", b).end();
    cases.push_back({"DirectoryEndAfterAStrayOne", x.bytes(), "A.TXT\nB.TXT\n",
                     skipped + "10 bytes at offset 33" + noMarker, 1});
  }
  {
    ArchiveBuilder x;
    x.stored("A.TXT", a).raw(Bytes(10, kFiller)).stored("MY FILE.TXT", toBytes("m\n")).end();
    cases.push_back({"NameWithASpace", x.bytes(), "A.TXT\nMY FILE.TXT\n", skipped + "10 bytes at offset 31" + noMarker, 1});
  }
  {
    ArchiveBuilder x;
    x.stored("A.TXT", a).raw(garbageAround(4, {0x1A, 0x00}, 4)).stored("B.TXT", b).end();
    cases.push_back({"EndEntryInGarbage", x.bytes(), "A.TXT\nB.TXT\n", skipped + "10 bytes at offset 31" + noMarker, 1});
  }
  {
    // A whole header of F (no data) with an end entry behind it that is not
    // at the end of the archive.
    Bytes fake = emptyMemberHeader("F");
    fake.push_back(0x1A);
    fake.push_back(0x00);
    ArchiveBuilder x;
    x.stored("A.TXT", a).raw(garbageAround(2, fake, 2)).stored("B.TXT", b).end();
    cases.push_back({"HeaderWithAnEndEntryBehindInGarbage", x.bytes(), "A.TXT\nB.TXT\n",
                     skipped + "35 bytes at offset 31" + noMarker, 1});
  }
  {
    // Cut right behind B.TXT's data: B.TXT is whole (31 bytes at 41).
    ArchiveBuilder x;
    x.stored("A.TXT", a).raw(Bytes(10, kFiller)).stored("B.TXT", b);
    cases.push_back({"LastMemberOfACutArchive", x.bytes(), "A.TXT\nB.TXT\n",
                     skipped + "10 bytes at offset 31" + noMarker +
                         "brimle-tool: scan.pux: at offset 72: the archive ends without its end-of-archive entry\n",
                     2});
  }
  {
    // B.TXT is judged by C.TXT behind it, which ends right at the cut.
    ArchiveBuilder x;
    x.stored("A.TXT", a).raw(Bytes(10, kFiller)).stored("B.TXT", b).stored("C.TXT", toBytes("c\n"));
    cases.push_back({"EntryBehindEndsAtTheCut", x.bytes(), "A.TXT\nB.TXT\nC.TXT\n",
                     skipped + "10 bytes at offset 31" + noMarker +
                         "brimle-tool: scan.pux: at offset 103: the archive ends without its end-of-archive entry\n",
                     2});
  }
  for (const Case& c : cases) {
    const ToolResult r = tool({"list", "-1", "--scan"}, c.archive);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

TEST_F(ScanRules, PassesOverAnUnsupportedEntryThatEndsAtTheCut) {
  // ODD.DAT (type 5, 3 data bytes) ends right where the archive is cut.
  EntryFields odd;
  odd.type = 5;
  odd.name = "ODD.DAT";
  odd.data = {1, 2, 3};
  ArchiveBuilder x;
  x.stored("A.TXT", toBytes("a\n")).entry(odd);
  const ToolResult r = tool({"test", "--scan"}, x.bytes());
  EXPECT_EQ(r.out, "OK A.TXT\nFAILED ODD.DAT: unsupported method 5\nscan.pux: 2 members, 1 failed, not read to its end\n");
  EXPECT_EQ(r.err, "brimle-tool: scan.pux: at offset 63: the archive ends without its end-of-archive entry\n");
  EXPECT_EQ(r.status, 2);
}

}  // namespace
