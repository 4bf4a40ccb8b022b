// brimle-tool end to end on what it gets from the C library: standard input
// ("-") for every command, read as it comes or spooled where the work must
// move in it; a whole header where the archive ends; and the run-length
// repeat byte that one member hands the next, whichever command and
// selection decode it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/bytes.h"
#include "support/run.h"
#include "tool/tool_folder.h"
#include "tool/tool_run.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::referenceCrc16;
using brimle::testing::TempDir;
using brimle::testing::text;
using brimle::testing::toBytes;
using brimle::testing::ToolFolder;
using brimle::testing::ToolResult;
using brimle::testing::ToolRun;

class LibraryClient : public ToolFolder {
 protected:
  ToolResult tool(const std::vector<std::string>& args, const Bytes& input = {}) {
    return ToolFolder::tool(args, text(input));
  }
  bool exists(const std::string& name) {
    struct stat st;
    return ::stat((dir_ / name).c_str(), &st) == 0;
  }
};

// ---- Standard input -----------------------------------------------------------------

// A.TXT, then DIR/B.TXT.
Bytes smallArchive() {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("alpha\n")).beginDirectory("DIR").runLength("B.TXT", toBytes("beta\n")).endDirectory();
  return b.end().bytes();
}

struct PipeCase {
  const char* name;
  std::vector<std::string> args;  // "-" stands for the archive
  std::string out;
  int status;
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class FromAPipe : public LibraryClient, public ::testing::WithParamInterface<PipeCase> {};

// Each command reads the archive from a pipe as it reads it from a file;
// the scan and cat of several members (which read it again) from a copy.
TEST_P(FromAPipe, EachCommandReadsTheArchiveFromStandardInput) {
  const PipeCase& c = GetParam();
  const ToolResult r = tool(c.args, smallArchive());
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FromAPipe,
    ::testing::Values(PipeCase{"List", {"list", "-1", "-"}, "A.TXT\nDIR/\nDIR/B.TXT\n", 0},
                      PipeCase{"ListScanned", {"list", "-1", "--scan", "-"}, "A.TXT\nDIR/\nDIR/B.TXT\n", 0},
                      PipeCase{"Test", {"test", "-"}, "OK A.TXT\nOK DIR/B.TXT\n-: 2 members, 0 failed\n", 0},
                      PipeCase{"CatOne", {"cat", "-", "DIR/B.TXT"}, "beta\n", 0},
                      PipeCase{"CatSeveralInTheOrderAsked", {"cat", "-", "DIR/B.TXT", "A.TXT"}, "beta\nalpha\n", 0},
                      PipeCase{"Extract", {"x", "-d", "out", "-"},
                               "extracted A.TXT\nextracted DIR/B.TXT\n-: 2 extracted, 0 failed\n", 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(LibraryClient, AnArchiveFromAPipeIsExtractedWhole) {
  const ToolResult r = tool({"x", "-d", "out", "-"}, smallArchive());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("out/A.TXT"), "alpha\n");
  EXPECT_EQ(read("out/DIR/B.TXT"), "beta\n");
}

// Damage in a pipe: without the scan the walk stops where it is; with it
// the copy is scanned and the member behind the damage comes out.
TEST_F(LibraryClient, DamageInAPipeStopsTheWalkOrIsScannedInACopy) {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("alpha\n"));
  const size_t damage = b.bytes().size();
  b.raw(Bytes(40, 0x33)).stored("C.TXT", toBytes("gamma\n")).end();
  const ToolResult plain = tool({"list", "-1", "-"}, b.bytes());
  EXPECT_EQ(plain.status, 2);
  EXPECT_EQ(plain.out, "A.TXT\n");
  EXPECT_EQ(plain.err, "brimle-tool: -: at offset " + std::to_string(damage) +
                           ": no entry marker where one is due; the walk stops here (--scan looks for the next entry)\n");
  const ToolResult scanned = tool({"test", "--scan", "-"}, b.bytes());
  EXPECT_EQ(scanned.status, 1);
  EXPECT_EQ(scanned.out, "OK A.TXT\nOK C.TXT\n-: 2 members, 0 failed, 40 bytes skipped\n");
  EXPECT_EQ(scanned.err, "brimle-tool: -: skipped 40 bytes at offset " + std::to_string(damage) +
                             ": no entry marker where one is due\n");
}

TEST_F(LibraryClient, AnEmptyPipeIsNoArchive) {
  const ToolResult r = tool({"list", "-1", "-"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brimle-tool: -: at offset 0: the archive ends without its end-of-archive entry\n");
}

// ---- A whole header where the archive ends ---------------------------------------------

// A.TXT (5 bytes, stored), then the empty stored E.TXT, and no end entry:
// E.TXT's header ends exactly where the file does.  It is listed and
// extracted, and the walk then stops for the missing end entry behind it.
TEST_F(LibraryClient, AWholeHeaderAtTheEndOfTheFileIsAnEntry) {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("abcde")).stored("E.TXT", {});
  put("E.PUX", b.bytes());
  ASSERT_EQ(b.bytes().size(), 63u);
  const ToolResult listed = tool({"list", "--json", "E.PUX"});
  EXPECT_EQ(listed.status, 2);
  EXPECT_NE(listed.out.find("\"path\":\"E.TXT\",\"name\":\"E.TXT\",\"name_hex\":\"452E545854\",\"offset\":34,"),
            std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("{\"archive\":\"E.PUX\",\"archive_hex\":\"452E505558\",\"kind\":\"stopped\",\"offset\":63,"
                            "\"reason\":\"the archive ends without its end-of-archive entry\"}\n"),
            std::string::npos)
      << listed.out;
  const ToolResult extracted = tool({"x", "-d", "out", "E.PUX"});
  EXPECT_EQ(extracted.status, 2);
  EXPECT_EQ(extracted.out, "extracted A.TXT\nextracted E.TXT\nE.PUX: 2 extracted, 0 failed\n");
  EXPECT_TRUE(exists("out/E.TXT"));
  EXPECT_EQ(read("out/E.TXT"), "");
}

// A file that holds only a header whose stored size is 500: a member cut
// short, which --keep-damaged keeps.
TEST_F(LibraryClient, AHeaderWithItsDataMissingIsAMemberCutShort) {
  EntryFields f = brimle::testing::fields(2, "E.TXT", {}, 0);
  f.compressedSize = 500;
  f.uncompressedSize = 500;
  ArchiveBuilder b;
  b.entry(f);
  put("CUT.PUX", b.bytes());
  ASSERT_EQ(b.bytes().size(), 29u);
  const ToolResult r = tool({"x", "--keep-damaged", "-d", "out", "CUT.PUX"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "CUT.PUX: 0 extracted, 1 failed\n");
  EXPECT_NE(r.err.find("brimle-tool: CUT.PUX: E.TXT: cut short, kept as out/E.TXT.damaged\n"), std::string::npos)
      << r.err;
  EXPECT_TRUE(exists("out/E.TXT.damaged"));
}

// ---- The repeat byte one member hands the next -----------------------------------------

// FIRST.M3 is XYZ by run-length coding; SECOND.M3's data is a run of count
// 4 (90 04: three more copies of the byte before), which repeats the last
// byte of the member before it: ZZZ.  The project's encoder never writes a
// stream that starts with a run, so the entries are built by hand, their
// CRCs over the bytes the whole walk gives.
Bytes carriedArchive() {
  EntryFields first = brimle::testing::fields(3, "FIRST.M3", toBytes("XYZ"), referenceCrc16(toBytes("XYZ")));
  first.uncompressedSize = 3;
  EntryFields second = brimle::testing::fields(3, "SECOND.M3", Bytes{0x90, 0x04}, referenceCrc16(toBytes("ZZZ")));
  second.uncompressedSize = 3;
  ArchiveBuilder b;
  b.entry(first).entry(second).stored("THIRD.TXT", toBytes("third"));
  return b.end().bytes();
}

// Every command and every selection gives the bytes the whole walk gives.
TEST_F(LibraryClient, AMemberGivesTheSameBytesWhicheverCommandDecodesIt) {
  put("R2.PUX", carriedArchive());
  const ToolResult tested = tool({"test", "R2.PUX"});
  EXPECT_EQ(tested.status, 0) << tested.out;
  EXPECT_EQ(tested.out, "OK FIRST.M3\nOK SECOND.M3\nOK THIRD.TXT\nR2.PUX: 3 members, 0 failed\n");

  const ToolResult alone = tool({"cat", "R2.PUX", "SECOND.M3"});
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.out, "ZZZ");
  const ToolResult both = tool({"cat", "R2.PUX", "FIRST.M3", "SECOND.M3"});
  EXPECT_EQ(both.out, "XYZZZZ");

  const ToolResult selected = tool({"x", "-d", "one", "R2.PUX", "SECOND.M3"});
  EXPECT_EQ(selected.status, 0) << selected.err;
  EXPECT_EQ(read("one/SECOND.M3"), "ZZZ");
  const ToolResult excluded = tool({"x", "-d", "rest", "-x", "FIRST.M3", "R2.PUX"});
  EXPECT_EQ(excluded.status, 0) << excluded.err;
  EXPECT_FALSE(exists("rest/FIRST.M3"));
  EXPECT_EQ(read("rest/SECOND.M3"), "ZZZ");
  EXPECT_EQ(read("rest/THIRD.TXT"), "third");

  // From a pipe the member passed over is decoded as it goes by.
  const ToolResult piped = tool({"cat", "-", "SECOND.M3"}, carriedArchive());
  EXPECT_EQ(piped.out, "ZZZ");
}

}  // namespace
