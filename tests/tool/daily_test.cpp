// brimle-tool end to end on what a daily user looks for: why an archive did
// not open, a hint when a password is the likely cause of failed CRCs, the
// plain listing with sizes, dates and totals, and the aliases of the
// commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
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
using brimle::testing::referenceCrc16;
using brimle::testing::TempDir;
using brimle::testing::toBytes;
using brimle::testing::ToolFolder;
using brimle::testing::ToolResult;
using brimle::testing::ToolRun;


// The tests fill the fixture's folder with small archives and plain files, run the tool on them
// and compare exit status, standard output and standard error, mostly as whole strings, so a
// changed word or column width fails here. Expected checksums are computed by the test helpers
// from the same bytes that go into the archives. The two archive builders below are shared: one
// gives garbled members for the password hints, the other a small tree for the listings and
// aliases. Status 0 stands for success, 1 for failed members, and 3 for an archive that cannot be
// opened or an option the command does not take.
class Daily : public ToolFolder {};

// ---- Why an archive did not open ------------------------------------------------------

TEST_F(Daily, AnArchiveThatCannotBeOpenedSaysTheSystemsReason) {
  ASSERT_EQ(::mkdir((dir_ / "adir").c_str(), 0777), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a tool
  // that opened it that way would hang instead of giving its reason.
  ASSERT_EQ(::mkfifo((dir_ / "afifo").c_str(), 0666), 0);
  // A regular file used as a path component makes the system report ENOTDIR for
  // plain.txt/inner.pux, a different reason from a missing file.
  put("plain.txt", toBytes("x"));
  struct Case {
    std::string operand;
    std::string err;
  };
  // Three of the reasons are the system's error texts for ENOENT, EISDIR and ENOTDIR, and depend
  // on its wording. The one for the FIFO, in lower case, is the tool's own.
  const Case cases[] = {
      {"missing.pux", "brimle-tool: missing.pux: cannot open it: No such file or directory\n"},
      {"adir", "brimle-tool: adir: cannot open it: Is a directory\n"},
      {"afifo", "brimle-tool: afifo: cannot open it: not a regular file\n"},
      {"plain.txt/inner.pux", "brimle-tool: plain.txt/inner.pux: cannot open it: Not a directory\n"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"list", "test"}) {
      const ToolResult r = tool({command, c.operand});
      EXPECT_EQ(r.status, 3) << command << " " << c.operand;
      EXPECT_EQ(r.err, c.err) << command;
      EXPECT_EQ(r.out, "") << command;
    }
  }
  const ToolResult x = tool({"x", "-d", "out", "missing.pux"});
  EXPECT_EQ(x.status, 3);
  EXPECT_EQ(x.err, "brimle-tool: missing.pux: cannot open it: No such file or directory\n");
}

// ---- A hint when a password is the likely cause -------------------------------------

// The CRC-16 as the tool shows it.
std::string hex4(uint16_t crc) {
  // Four digits and the terminating null. A 16-bit value never needs more, and %04X keeps leading
  // zeros, so 0x2F gives "002F".
  char text[5];
  std::snprintf(text, sizeof text, "%04X", crc);
  return text;
}

// Both hints begin at the colon, because the expectations put "brimle-tool: " and the archive's
// name in front.
const std::string kHintNone =
    ": no member passes its checks: garbled with a password? (-p PASSWORD or --password-file F gives it)\n";
const std::string kHintOther = ": no member passes its checks: garbled with another password than the one given?\n";

// A.TXT garbled with "Secret"; with a good member beside it when `good`.
Bytes garbledArchive(bool good) {
  ArchiveBuilder b;
  // The checksum kept for this member is that of the readable text, not of the garbled bytes,
  // which is why reading it without the password fails the check.
  b.stored("A.TXT", toBytes("some secret text\n"), "Secret");
  if (good) b.stored("B.TXT", toBytes("plain\n"));
  return b.end().bytes();
}

TEST_F(Daily, FailedChecksGiveBothCrcsAndHintAtAPassword) {
  const Bytes plain = toBytes("some secret text\n");
  const Bytes stored = brimle::testing::garble(plain, "Secret");
  const std::string want = hex4(referenceCrc16(plain));
  // Without a password the stored bytes come out as they are; with another
  // they are unscrambled with it.
  const std::string bare = hex4(referenceCrc16(stored));
  // garble() is applied a second time, now with the wrong password, to get the bytes the tool ends
  // up checking. This relies on garbling and ungarbling being one and the same operation.
  const std::string other = hex4(referenceCrc16(brimle::testing::garble(stored, "Other")));
  put("only.pux", garbledArchive(false));
  put("both.pux", garbledArchive(true));
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // The stored checksum is the same in every failing case; each case appends the computed one,
  // which depends on the password given.
  const std::string bad = "FAILED A.TXT: CRC mismatch (stored " + want + ", computed ";
  // The hint needs every member to fail, and its wording depends on whether -p was given. With -q
  // the failure moves from standard output to standard error and gains the archive's name. The
  // extracting cases use separate folders, so a file written by one cannot raise the overwrite
  // question in another.
  const Case cases[] = {
      {"no password", {"test", "only.pux"}, 1, bad + bare + ")\nonly.pux: 1 member, 1 failed\n",
       "brimle-tool: only.pux" + kHintNone},
      {"another password", {"test", "-p", "Other", "only.pux"}, 1, bad + other + ")\nonly.pux: 1 member, 1 failed\n",
       "brimle-tool: only.pux" + kHintOther},
      {"the password", {"test", "-p", "Secret", "only.pux"}, 0, "OK A.TXT\nonly.pux: 1 member, 0 failed\n", ""},
      {"quiet", {"test", "-q", "only.pux"}, 1, "",
       "brimle-tool: only.pux: A.TXT: CRC mismatch (stored " + want + ", computed " + bare + ")\nbrimle-tool: only.pux" +
           kHintNone},
      // A member that passes makes a password an unlikely cause.
      {"a good member beside it", {"test", "both.pux"}, 1,
       bad + bare + ")\nOK B.TXT\nboth.pux: 2 members, 1 failed\n", ""},
      {"extract", {"x", "-d", "out", "only.pux"}, 1, "only.pux: 0 extracted, 1 failed\n",
       "brimle-tool: only.pux: A.TXT: CRC mismatch, removed\nbrimle-tool: only.pux" + kHintNone},
      {"extract with another password", {"x", "-d", "out2", "-p", "Other", "only.pux"}, 1,
       "only.pux: 0 extracted, 1 failed\n", "brimle-tool: only.pux: A.TXT: CRC mismatch, removed\nbrimle-tool: only.pux" + kHintOther},
      {"extract with a good member", {"x", "-d", "out3", "both.pux"}, 1,
       "extracted B.TXT\nboth.pux: 1 extracted, 1 failed\n", "brimle-tool: both.pux: A.TXT: CRC mismatch, removed\n"},
  };
  for (const Case& c : cases) {
    const ToolResult r = tool(c.args);
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
  }
}

TEST_F(Daily, JsonGivesTheComputedCrc) {
  const Bytes plain = toBytes("some secret text\n");
  put("only.pux", garbledArchive(false));
  const ToolResult bare = tool({"test", "--json", "only.pux"});
  // "crc" is the stored checksum, so it matches the readable text even though this run fails the
  // check.
  EXPECT_NE(bare.out.find("\"crc\":\"" + hex4(referenceCrc16(plain)) + "\""), std::string::npos) << bare.out;
  // The search string spans two fields, so it also fixes that crc_computed comes directly after
  // status.
  EXPECT_NE(bare.out.find("\"status\":\"crc-mismatch\",\"crc_computed\":\"" +
                          hex4(referenceCrc16(brimle::testing::garble(plain, "Secret"))) + "\""),
            std::string::npos)
      << bare.out;
  // With the right password the computed checksum equals the stored one.
  const ToolResult good = tool({"test", "--json", "-p", "Secret", "only.pux"});
  EXPECT_NE(good.out.find("\"status\":\"ok\",\"crc_computed\":\"" + hex4(referenceCrc16(plain)) + "\""),
            std::string::npos)
      << good.out;
}

// ---- The plain listing ---------------------------------------------------------------

// A.TXT of 6 bytes, DIR, DIR/B.TXT of 5 bytes on 2024-02-29 23:59:58, and a
// description before A.TXT (the plain listing leaves it out).
Bytes listedArchive() {
  ArchiveBuilder b;
  b.description("about A").stored("A.TXT", toBytes("alpha\n")).beginDirectory("DIR");
  // This member is built field by field because it needs its own date; those added with stored()
  // are listed as 2025-01-01 12:00:00.
  EntryFields f = brimle::testing::fields(2, "B.TXT", toBytes("beta\n"), referenceCrc16(toBytes("beta\n")));
  f.uncompressedSize = 5;
  f.date = brimle::testing::dosDate(2024, 2, 29);
  // DOS times count seconds in steps of two, so 58 is the last value a minute can hold and comes
  // back unchanged.
  f.time = brimle::testing::dosTime(23, 59, 58);
  b.entry(f).endDirectory();
  return b.end().bytes();
}

// The total is 6 + 5 = 11. The directory has a blank size and is counted apart from the files.
// This is a std::string so that the two-archive case can append it to a literal with +.
const std::string kListing =
    "      Size Date       Time     Name\n"
    "---------- ---------- -------- ----\n"
    "         6 2025-01-01 12:00:00 A.TXT\n"
    "           2025-01-01 12:00:00 DIR/\n"
    "         5 2024-02-29 23:59:58 DIR/B.TXT\n"
    "---------- ---------- -------- ----\n"
    "        11                     2 files, 1 directory\n";

TEST_F(Daily, ThePlainListingGivesSizeDateTimeNameAndTotals) {
  put("a.pux", listedArchive());
  ArchiveBuilder one;
  put("one.pux", one.stored("ONE", toBytes("1")).end().bytes());
  const std::string names = "A.TXT\nDIR/\nDIR/B.TXT\n";
  // This run comes before the table because the -v case takes its output as the expected text,
  // which proves the two options equal without spelling out the long columns.
  const ToolResult longer = tool({"list", "-l", "a.pux"});
  ASSERT_EQ(longer.status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // -q drops the heading and the totals. With two archives each listing gets its name above it, a
  // blank line between them and totals of its own, and a lone file is counted as "1 file" with no
  // mention of directories.
  const Case cases[] = {
      {{"list", "a.pux"}, kListing},
      {{"l", "a.pux"}, kListing},
      {{"list", "-1", "a.pux"}, names},
      {{"list", "--names", "a.pux"}, names},
      {{"list", "-v", "a.pux"}, longer.out},
      {{"list", "-q", "a.pux"},
       "         6 2025-01-01 12:00:00 A.TXT\n           2025-01-01 12:00:00 DIR/\n"
       "         5 2024-02-29 23:59:58 DIR/B.TXT\n"},
      {{"list", "one.pux", "a.pux"},
       "one.pux:\n      Size Date       Time     Name\n---------- ---------- -------- ----\n"
       "         1 2025-01-01 12:00:00 ONE\n---------- ---------- -------- ----\n"
       "         1                     1 file\n\na.pux:\n" +
           kListing},
  };
  for (const Case& c : cases) {
    const ToolResult r = tool(c.args);
    EXPECT_EQ(r.status, 0) << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, "") << c.args[1];
  }
  // -l keeps its own columns.
  EXPECT_EQ(longer.out.substr(0, 10), "    Packed");
}

TEST_F(Daily, TheShortNamesOfTheCommandsAreTheirAliases) {
  put("a.pux", listedArchive());
  // The archive has three entries but the summary says 2 members, as the directory is not tested
  // or counted.
  const ToolResult t = tool({"t", "a.pux"});
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.out, "OK A.TXT\nOK DIR/B.TXT\na.pux: 2 members, 0 failed\n");
  // The operand after the archive selects a single member, so DIR/B.TXT is neither extracted nor
  // counted.
  const ToolResult x = tool({"x", "-d", "out", "a.pux", "A.TXT"});
  EXPECT_EQ(x.status, 0);
  EXPECT_EQ(x.out, "extracted A.TXT\na.pux: 1 extracted, 0 failed\n");
  // -v and -1 belong to list alone.
  EXPECT_EQ(tool({"test", "-v", "a.pux"}).status, 3);
  EXPECT_EQ(tool({"x", "-1", "a.pux"}).status, 3);
}

// ---- The end of input at the question ------------------------------------------------

TEST_F(Daily, TheEndOfInputAtTheQuestionIsSaidOnceAsNone) {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("new a\n")).stored("B.TXT", toBytes("new b\n")).stored("C.TXT", toBytes("new c\n"));
  put("abc.pux", b.end().bytes());
  // Without -d the members go to the folder the tool runs in, so these files make all three names
  // taken.
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) put(name, toBytes("old\n"));
  const ToolResult r = tool({"x", "abc.pux"});
  EXPECT_EQ(r.status, 0);
  // No typed answer ends the question's line, so the newline after it comes from the tool. The
  // question names A.TXT alone: the answer [N]one then holds for B.TXT and C.TXT, and the notice
  // is not repeated.
  EXPECT_EQ(r.err,
            "replace A.TXT? [y]es, [n]o, [A]ll, [N]one, [r]ename: \n"
            "brimle-tool: the end of standard input answers [N]one: every existing file is kept (-o replaces them, -n "
            "keeps them without asking)\n");
  // Kept files are counted apart from failures, which is why the status above is 0 although
  // nothing was extracted.
  EXPECT_EQ(r.out, "kept A.TXT\nkept B.TXT\nkept C.TXT\nabc.pux: 0 extracted, 0 failed, 3 kept\n");
}

}  // namespace
