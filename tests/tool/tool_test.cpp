// brimle-tool end to end: a table of archives through every command, with
// the exact texts expected on standard output and standard error.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "frontends/tool/patterns.h"
#include "models/lzw_encoder.h"
#include "models/m10_encoder.h"
#include "models/run_length_code.h"
#include "support/archive_builder.h"
#include "support/run.h"
#include "tool/tool_folder.h"
#include "tool/tool_run.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::badCrc;
using brimle::testing::Bytes;
using brimle::testing::dosDate;
using brimle::testing::dosTime;
using brimle::testing::EntryFields;
using brimle::testing::TempDir;
using brimle::testing::toBytes;
using brimle::testing::ToolFolder;
using brimle::testing::ToolResult;
using brimle::testing::ToolRun;

// ---- Fixtures -----------------------------------------------------------------

Bytes repeated(const std::string& piece, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += piece;
  return toBytes(s);
}

// Pseudo-random bytes (xorshift), the same for the same seed.
Bytes noise(size_t size, uint32_t seed) {
  Bytes out(size);
  // The state must not start at zero, because xorshift never leaves zero. The + 1 takes care of
  // seed 0, which JobsKeepTheOrderOfTheArguments uses: it starts from state 1.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

// The member data of each method, from the encoders of tests/models.
Bytes encode(uint8_t method, const Bytes& plain) {
  // Method 8 packs runs first and then codes the result as 12-bit LZW with a width byte; method 9
  // is 13-bit LZW over the plain bytes, with no run packing and no width byte. Any other type,
  // such as 2, gets the plain bytes back, which is right for stored data only.
  switch (method) {
    case 3: return brimle::testing::runLengthEncode(plain);
    case 8:
      return brimle::testing::withWidthByte(
          12, brimle::testing::lzwEncodeStream(brimle::testing::runLengthEncode(plain), 12));
    case 9: return brimle::testing::lzwEncodeStream(plain, 13);
    case 10: return brimle::testing::method10::packMember(plain);
    default: return plain;
  }
}

// The lengths of these three texts matter to the tests: 12, 300 and 40 * 44 = 1760 bytes. One run
// of everyMethod() therefore decodes to 12 + 300 + 3 * 1760 = 5592 bytes, which
// MaxOutputCapsTheRun measures its limits against.
const Bytes kStoredText = toBytes("stored text\n");
const Bytes kRunText = repeated("a", 300);
const Bytes kFoxText = repeated("the quick brown fox jumps over the lazy dog\n", 40);

// Five members, one of each method.
ArchiveBuilder& addEveryMethod(ArchiveBuilder& b, const std::string& password = "") {
  // member() takes the packed data and then the plain text it stands for. A.TXT passes the same
  // text twice because stored data is its own plain text. No end entry is added here;
  // everyMethod() does that.
  b.member(2, "A.TXT", kStoredText, kStoredText, password)
      .member(3, "B.TXT", encode(3, kRunText), kRunText, password)
      .member(8, "C.TXT", encode(8, kFoxText), kFoxText, password)
      .member(9, "D.TXT", encode(9, kFoxText), kFoxText, password)
      .member(10, "E.TXT", encode(10, kFoxText), kFoxText, password);
  return b;
}

Bytes everyMethod(const std::string& password = "") {
  ArchiveBuilder b;
  return addEveryMethod(b, password).end().bytes();
}

// Headers only, for the listing: hand-picked sizes, CRCs and dates; the data
// bytes are zeros of the stated packed size.
EntryFields header(uint8_t type, const std::string& name, uint32_t packed, uint32_t unpacked, uint16_t crc,
                   uint16_t date, uint16_t time) {
  // The CRC and the unpacked size are taken as given and need not fit the zero bytes of data. Such
  // an entry can be listed, but a test that decodes it would have to expect a failure.
  EntryFields f;
  f.type = type;
  f.name = name;
  f.data = Bytes(packed, 0);
  f.crc = crc;
  f.uncompressedSize = unpacked;
  f.date = date;
  f.time = time;
  return f;
}

Bytes listing() {
  // Offsets follow from 29 bytes per header, 2 per directory end and the packed sizes. READ.ME
  // stands at 41, behind the description; SRC at 41 + 29 + 10 = 80, MAIN.C at 109, LIB at 109 + 29
  // + 25 = 163, UTIL.C at 192, the next file at 192 + 29 + 1 + 2 * 2 = 226 and the last at 257. A
  // change to any entry moves all those behind it, and the expected texts with them. The last name
  // is written as two literals because "\x07B" would be read as one hex escape.
  ArchiveBuilder b;
  const uint16_t dirDate = dosDate(1993, 12, 31), dirTime = dosTime(23, 59, 58);
  EntryFields src = header(30, "SRC", 0, 0, 0, dirDate, dirTime);
  b.description("Top file")
      .entry(header(2, "READ.ME", 10, 10, 0x1234, dosDate(1994, 3, 17), dosTime(14, 5, 30)))
      .beginDirectory("SRC")
      .entry(header(10, "MAIN.C", 25, 100, 0xBEEF, dosDate(1994, 1, 2), dosTime(3, 4, 6)))
      .beginDirectory("LIB")
      .entry(header(8, "UTIL.C", 1, 3, 0x0001, dosDate(1994, 1, 2), dosTime(3, 4, 6)))
      .endDirectory()
      .endDirectory()
      .entry(header(3, "\x8E\x84.TXT", 2, 3, 0x00FF, dosDate(1994, 1, 2), dosTime(3, 4, 6)))
      .entry(header(9, "A\x07" "B", 0, 0, 0, 0, 0))
      .end();
  Bytes bytes = b.bytes();
  // The directories' dates: the builder writes its default date into them.
  for (size_t at : {size_t{80}, size_t{163}}) {
    // The 19 bytes before the date are the marker, the type, 13 bytes of name and 4 of packed
    // size. Date and time follow, 2 bytes each, low byte first. The offsets 80 and 163 in the loop
    // are those of SRC and LIB and must change when an entry in front of them does.
    bytes[at + 2 + 17] = static_cast<uint8_t>(dirDate);
    bytes[at + 2 + 18] = static_cast<uint8_t>(dirDate >> 8);
    bytes[at + 2 + 19] = static_cast<uint8_t>(dirTime);
    bytes[at + 2 + 20] = static_cast<uint8_t>(dirTime >> 8);
  }
  (void)src;
  return bytes;
}

// A tree of real members in nested directories.
Bytes tree() {
  // SRC holds a file and the directory LIB, DOC a single file, and README.TXT stands at the top.
  // The pattern tests need this mix of depths, and two names that differ in their last letter
  // only, UTIL.C and UTIL.H.
  ArchiveBuilder b;
  b.stored("README.TXT", toBytes("read me\n"))
      .beginDirectory("SRC")
      .member(10, "MAIN.C", encode(10, kFoxText), kFoxText)
      .beginDirectory("LIB")
      .stored("UTIL.C", toBytes("util c\n"))
      .stored("UTIL.H", toBytes("util h\n"))
      .endDirectory()
      .endDirectory()
      .beginDirectory("DOC")
      .member(3, "GUIDE.TXT", encode(3, kRunText), kRunText)
      .endDirectory()
      .end();
  Bytes bytes = b.bytes();
  return bytes;
}

// LZW data with a code above the next free one.
Bytes badLzwCode() {
  // 65 is the literal 'A'. After a single code the table can have grown by one entry at most, so
  // 400 has no meaning yet and the decoder has to give up there.
  brimle::testing::LzwCodeWriter w(13);
  w.put(65);
  w.put(400);
  return w.bytes();
}

Bytes damaged() {
  // The two bad members fail at different points: BAD.TXT decodes to its end and only its CRC is
  // wrong, while CODE.BIN fails inside the decoder. The good members before and behind show that a
  // failure does not end the walk.
  ArchiveBuilder b;
  b.stored("GOOD1.TXT", toBytes("good one\n"))
      .entry(badCrc("BAD.TXT", toBytes("bad bytes\n")))
      .member(9, "CODE.BIN", badLzwCode(), toBytes("AA"))
      .stored("GOOD2.TXT", toBytes("good two\n"))
      .end();
  return b.bytes();
}

// Members whose decoded length differs from the size their header states.
Bytes bombs() {
  ArchiveBuilder b;
  // A million equal bytes pack into a short run-length stream, while the header of BOMB.TXT states
  // 1000. The CRC is that of the full million, so the stated size is the one field that does not
  // fit the data.
  const Bytes zeros(1000000, 'z');
  EntryFields rle;
  rle.type = 3;
  rle.name = "BOMB.TXT";
  rle.data = brimle::testing::runLengthEncode(zeros);
  rle.crc = brimle::testing::referenceCrc16(zeros);
  rle.uncompressedSize = 1000;
  // badCrc() serves here only to fill in the fields. The CRC is put right on the next line, so
  // that the stated 50 bytes against the real 5 are the one thing wrong with this member.
  EntryFields shortOne = badCrc("SHORT.TXT", toBytes("five\n"));
  shortOne.crc = brimle::testing::referenceCrc16(toBytes("five\n"));
  shortOne.uncompressedSize = 50;
  b.entry(rle).entry(shortOne).stored("FINE.TXT", toBytes("fine\n")).end();
  return b.bytes();
}

// Garbage between two members: no plausible entry in it, though it holds
// markers: one before a header that looks whole but has no entry behind it,
// one before a name without its end, one before an unknown type.
Bytes junk() {
  // The parts add up to 100 bytes, the length the scan tests expect to be skipped: 20 filler, 19 +
  // 10 for the fake header, 2 + 20 behind the second marker and 2 + 27 behind the third.
  Bytes j(20, 'G');
  // Marker, type 2, a 13-byte name field ("FAKE", its zero and 8 filler bytes) and a packed size
  // of 0. With no data, the next entry would be due right behind the 29-byte header, which is
  // where the second marker stands. There the name field is all 'G' with no zero, so it is no
  // entry and the fake header falls with it.
  const Bytes fake = {0x1A, 0x02, 'F', 'A', 'K', 'E', 0, 'G', 'G', 'G', 'G', 'G', 'G', 'G', 'G', 0, 0, 0, 0};
  j.insert(j.end(), fake.begin(), fake.end());
  j.insert(j.end(), 10, 'G');  // date, time, CRC and size of the fake header
  j.push_back(0x1A);
  j.push_back(0x02);
  j.insert(j.end(), 20, 'G');
  j.push_back(0x1A);
  j.push_back(0xFF);
  j.insert(j.end(), 27, 'G');
  return j;
}

Bytes garbage() {
  ArchiveBuilder b;
  // "first\n" is 6 bytes, so A.TXT ends at 29 + 6 = 35. The garbage runs from there to 135, where
  // B.TXT starts.
  b.stored("A.TXT", toBytes("first\n")).raw(junk()).stored("B.TXT", toBytes("second\n")).end();
  return b.bytes();
}

Bytes unsupported() {
  // ODD.DAT starts at 29 + 6 = 35 and has 20 data bytes, so B.TXT starts at 35 + 29 + 20 = 84. Its
  // header is whole and only its type cannot be read, which lets a scan step over it by its packed
  // size.
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("first\n"))
      .entry(header(5, "ODD.DAT", 20, 20, 0, 0x5A21, 0x6000))
      .stored("B.TXT", toBytes("second\n"))
      .end();
  return b.bytes();
}

// Our self-extract stub: 600 bytes with the settings block at 100.
Bytes selfExtracting(const Bytes& archive) {
  constexpr size_t kStub = 600;
  Bytes out(kStub + archive.size(), 'S');
  // The stub's length goes into the block low byte first: 600 is 0x258, so 0x58 and then 0x02.
  // kStub has to stay a constant below 65536, since the braces do not accept a value that does not
  // fit its byte.
  const uint8_t block[] = {'{', 0, 0, 1, kStub & 0xFF, kStub >> 8, 0x80, 0x04, 0x99, 0x01, '}', 'X', '.', 'E', 'X', 'E', 0};
  std::copy(std::begin(block), std::end(block), out.begin() + 100);
  std::copy(archive.begin(), archive.end(), out.begin() + kStub);
  return out;
}

// Any executable stub: "MZ" and 3000 bytes of noise.
Bytes foreignStub(const Bytes& archive) {
  // The fixed seed makes the same stub in every run, so whether the noise happens to hold
  // something like an entry does not change from run to run. With "MZ" in front the archive starts
  // at 2 + 3000 = 3002.
  const Bytes body = noise(3000, 7);
  Bytes out(2 + body.size() + archive.size());
  out[0] = 'M';
  out[1] = 'Z';
  std::copy(body.begin(), body.end(), out.begin() + 2);
  std::copy(archive.begin(), archive.end(), out.begin() + 2 + static_cast<long>(body.size()));
  return out;
}

class Tool : public ToolFolder {
 protected:
  // Hides the two-argument tool() of ToolFolder to add environment variables. It still goes
  // through runInFolder(), so the folder and TZ=UTC are set here as well.
  ToolResult tool(std::vector<std::string> args, const std::string& input = "",
                  std::vector<std::pair<std::string, std::string>> env = {}) {
    ToolRun run;
    run.args = std::move(args);
    run.input = input;
    run.env = std::move(env);
    return runInFolder(std::move(run));
  }
  bool exists(const std::string& name) {
    struct stat st;
    // lstat() looks at the name itself, so a symbolic link counts as existing even when its target
    // does not.
    return lstat((dir_ / name).c_str(), &st) == 0;
  }
  // Every path below `sub`, sorted, directories with a '/' behind.
  std::vector<std::string> treeOf(const std::string& sub) {
    std::vector<std::string> out;
    // The iterator throws when `sub` does not exist, so a run that never made its output folder
    // fails the test instead of passing as an empty tree. The sort is needed because directories
    // are read in no fixed order.
    const std::filesystem::path root = dir_ / sub;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      out.push_back(std::filesystem::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string s(const Bytes& b) { return std::string(b.begin(), b.end()); }

// ---- Patterns -------------------------------------------------------------------

TEST(GlobMatch, MatchesShellGlobsIgnoringAsciiCase) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // The pairs fix the finer points. Case is ignored inside a range too, so [a-c]* takes BETA. Both
  // '!' and '^' negate a set, and a ']' right behind the '[' is a member of the set. A backslash
  // makes the next character literal, so A\* takes "A*" but not "AB". "*A*B" on XAYB needs each
  // star to stretch over one letter.
  const Case cases[] = {
      {"*.TXT", "README.TXT", true},
      {"*.txt", "README.TXT", true},      // ASCII case is ignored
      {"*.TXT", "DIR/README.TXT", true},  // '*' crosses '/'
      {"*.TXT", "README.TXTX", false},
      {"READ?E.TXT", "README.TXT", true},
      {"READ?E.TXT", "READE.TXT", false},  // '?' is one character, not none
      {"?.TXT", "\xC3\x84.TXT", true},      // one character of two UTF-8 bytes
      {"\xC3\xA4.TXT", "\xC3\x84.TXT", false},  // case is ignored for ASCII only
      {"[a-c]*", "BETA", true},
      {"[a-c]*", "DELTA", false},
      {"[!a-c]*", "DELTA", true},
      {"[^a-c]*", "ALPHA", false},
      {"[xyz].C", "Y.C", true},
      {"[]].C", "].C", true},
      {"[.C", "[.C", true},  // an unclosed '[' stands for itself
      {"A\\*", "A*", true},
      {"A\\*", "AB", false},
      {"*", "", true},
      {"", "A", false},
      {"**B", "AAB", true},
      {"*A*B", "XAYB", true},
      {"*A*B", "XAYC", false},
      {"SRC/*/UTIL.C", "SRC/LIB/UTIL.C", true},
      {"SRC/*.C", "SRC/MAIN.H", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(brimle::tool::globMatch(c.pattern, c.text), c.matches) << c.pattern << " on " << c.text;
}

TEST(GlobMatch, SelectionTakesInDirectoriesAndExcludes) {
  // "src/lib" names a directory and takes in what lies below it. An exclusion wins over a pattern
  // that selects the same path: UTIL.H is below SRC/LIB and is still left out.
  brimle::tool::Selection sel({"src/lib", "*.txt"}, {"*/lib/*.h"});
  EXPECT_TRUE(sel.selects("SRC/LIB/UTIL.C"));
  EXPECT_FALSE(sel.selects("SRC/LIB/UTIL.H"));
  EXPECT_FALSE(sel.selects("SRC/MAIN.C"));
  EXPECT_TRUE(sel.selects("DOC/GUIDE.TXT"));
  // unused() depends on the paths asked about so far, so it comes last. By now UTIL.C has used
  // "src/lib" and GUIDE.TXT has used "*.txt". "X*" below has met only "A" and is given back as
  // unused.
  EXPECT_TRUE(sel.unused().empty());
  brimle::tool::Selection none({"X*"}, {});
  EXPECT_FALSE(none.selects("A"));
  EXPECT_EQ(none.unused(), std::vector<std::string>{"X*"});
}

// ---- list ---------------------------------------------------------------------

TEST_F(Tool, ListGivesOnePathPerEntry) {
  put("listing.pux", listing());
  const ToolResult r = tool({"list", "-1", "listing.pux"});
  EXPECT_EQ(r.status, 0);
  // Directories end in '/' and paths are built from the directories open at that point. The name
  // bytes 8E 84 come out as the UTF-8 text for "Ää", and the control byte 07 as the four
  // characters \x07.
  EXPECT_EQ(r.out, "READ.ME\nSRC/\nSRC/MAIN.C\nSRC/LIB/\nSRC/LIB/UTIL.C\n\xC3\x84\xC3\xA4.TXT\nA\\x07B\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Tool, LongListShowsEveryFieldAndTotals) {
  put("listing.pux", listing());
  const ToolResult r = tool({"list", "-l", "listing.pux"});
  EXPECT_EQ(r.status, 0);
  // The columns in front of the name and the blanks between them take 66 characters, so a
  // description starts right under the file's name.
  const std::string name(66, ' ');
  // The totals count files only: 10 + 25 + 1 + 2 + 0 = 38 packed and 10 + 100 + 3 + 3 + 0 = 116
  // unpacked, which makes 33%. An empty file has no ratio and shows '-'. Its date and time fields
  // are zero: month 0 and day 0 of 1980 count back to 1979-11-30, and a '*' follows the time.
  EXPECT_EQ(r.out,
            "    Packed   Unpacked Ratio Method       Date       Time     CRC  Name\n"
            "---------- ---------- ----- ------------ ---------- -------- ---- ----\n"
            "        10         10  100%  2 stored    1994-03-17 14:05:30 1234 READ.ME\n" +
                name + "Top file\n" +
                "                               directory 1993-12-31 23:59:58      SRC/\n"
                "        25        100   25% 10 slide-rle 1994-01-02 03:04:06 BEEF SRC/MAIN.C\n"
                "                               directory 1993-12-31 23:59:58      SRC/LIB/\n"
                "         1          3   33%  8 lzw-rle   1994-01-02 03:04:06 0001 SRC/LIB/UTIL.C\n"
                "         2          3   67%  3 rle       1994-01-02 03:04:06 00FF \xC3\x84\xC3\xA4.TXT\n"
                "         0          0     -  9 lzw13     1979-11-30 00:00:00*0000 A\\x07B\n"
                "---------- ---------- -----\n"
                "        38        116   33%                                       5 files, 2 directories\n");
}

// Parses JSON Lines with python3's json module; gives "LINE KEY TYPE:VALUE"
// for every field, TYPE s (string), n (number) or null.
std::map<std::string, std::string> parseJson(const std::string& path) {
  // The script stands in single quotes for the shell, so it must not contain one itself. `path` is
  // put behind it as it is and must be a single shell word. The unicode_escape step turns line
  // breaks and characters outside ASCII into escapes, which keeps every field on one line for the
  // loop below.
  const std::string command =
      "python3 -c 'import json,sys\n"
      "for i, line in enumerate(open(sys.argv[1], encoding=\"utf-8\")):\n"
      "  for k, v in json.loads(line).items():\n"
      "    t = \"null\" if v is None else (\"s:\" + v if isinstance(v, str) else \"n:\" + str(v))\n"
      "    print(i, k, t.encode(\"unicode_escape\").decode(\"ascii\"))\n' " +
      path;
  std::map<std::string, std::string> fields;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return fields;
  char line[4096];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // The line "0 path s:READ.ME" splits at its second blank into the key "0 path" and the value
    // "s:READ.ME". Blanks further on, as in "s:Top file", stay in the value.
    const size_t a = text.find(' '), b = text.find(' ', a + 1);
    fields[text.substr(0, b)] = text.substr(b + 1);
  }
  // Python exits with an error when a line is not valid JSON, so this check also covers the syntax
  // of the tool's output.
  EXPECT_EQ(pclose(p), 0);
  return fields;
}

TEST_F(Tool, JsonListHasEveryFieldOfEveryEntry) {
  put("listing.pux", listing());
  const ToolResult r = tool({"list", "--json", "listing.pux"});
  ASSERT_EQ(r.status, 0);
  put("out.json", toBytes(r.out));
  const auto f = parseJson(dir_ / "out.json");
  // The DOS numbers are the raw header fields. 1994-03-17 is 14 * 512 + 3 * 32 + 17 = 7281, and
  // 14:05:30 is 14 * 2048 + 5 * 32 + 15 = 28847, as seconds are kept in steps of two. The name
  // with the control byte is expected with one backslash: JSON carries the real byte and
  // parseJson() escapes it. Had the tool written the text \x07 instead, the backslash would come
  // out doubled.
  const std::map<std::string, std::string> expected = {
      {"0 archive", "s:listing.pux"}, {"0 kind", "s:member"}, {"0 path", "s:READ.ME"}, {"0 name", "s:READ.ME"},
      {"0 name_hex", "s:524541442E4D45"}, {"0 offset", "n:41"}, {"0 type", "n:2"}, {"0 method", "s:stored"},
      {"0 packed", "n:10"}, {"0 unpacked", "n:10"}, {"0 crc", "s:1234"}, {"0 dos_date", "n:7281"},
      {"0 dos_time", "n:28847"}, {"0 time", "s:1994-03-17T14:05:30"}, {"0 depth", "n:0"},
      {"0 description", "s:Top file"}, {"0 status", "s:ok"},
      {"1 kind", "s:directory"}, {"1 path", "s:SRC"}, {"1 offset", "n:80"}, {"1 type", "n:30"},
      {"1 method", "null"}, {"1 depth", "n:0"}, {"1 description", "null"}, {"1 time", "s:1993-12-31T23:59:58"},
      {"2 path", "s:SRC/MAIN.C"}, {"2 offset", "n:109"}, {"2 method", "s:slide-rle"}, {"2 packed", "n:25"},
      {"2 unpacked", "n:100"}, {"2 crc", "s:BEEF"}, {"2 depth", "n:1"},
      {"3 path", "s:SRC/LIB"}, {"3 offset", "n:163"}, {"3 depth", "n:1"},
      {"4 path", "s:SRC/LIB/UTIL.C"}, {"4 name", "s:UTIL.C"}, {"4 offset", "n:192"}, {"4 depth", "n:2"},
      {"4 method", "s:lzw-rle"},
      {"5 path", "s:\\xc4\\xe4.TXT"}, {"5 name_hex", "s:8E842E545854"}, {"5 offset", "n:226"}, {"5 depth", "n:0"},
      {"6 name", "s:A\\x07B"}, {"6 name_hex", "s:410742"}, {"6 offset", "n:257"}, {"6 time", "s:1979-11-30T00:00:00"},
      {"6 dos_date", "n:0"}, {"6 packed", "n:0"}, {"6 status", "s:ok"},
  };
  // A field that is missing is compared as "(missing)" rather than fetched with at(), which would
  // throw and hide the fields that come after it.
  for (const auto& [key, value] : expected) EXPECT_EQ(f.count(key) ? f.at(key) : "(missing)", value) << key;
  EXPECT_EQ(f.count("7 kind"), 0u);  // one object per entry, no more
  EXPECT_EQ(f.count("6 kind"), 1u);
}

TEST_F(Tool, JsonMarksAMemberCutShortByTheEnd) {
  Bytes cut = everyMethod();
  cut.resize(cut.size() - 20);  // into the last member's data
  put("cut.pux", cut);
  const ToolResult r = tool({"list", "--json", "cut.pux"});
  EXPECT_EQ(r.status, 2);
  put("out.json", toBytes(r.out));
  const auto f = parseJson(dir_ / "out.json");
  EXPECT_EQ(f.at("3 status"), "s:ok");
  EXPECT_EQ(f.at("4 status"), "s:cut-short");
  // The stop has an object of its own behind the five members. Its offset is the length of the cut
  // file, the place where the walk ran out of bytes.
  EXPECT_EQ(f.at("5 kind"), "s:stopped");
  EXPECT_EQ(f.at("5 offset"), "n:" + std::to_string(cut.size()));
}

// ---- test and cat over every method --------------------------------------------

TEST_F(Tool, TestDecodesEveryMethod) {
  put("methods.pux", everyMethod());
  const ToolResult r = tool({"test", "methods.pux"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "OK A.TXT\nOK B.TXT\nOK C.TXT\nOK D.TXT\nOK E.TXT\nmethods.pux: 5 members, 0 failed\n");
  EXPECT_EQ(r.err, "");
  // With -q and nothing wrong both streams must stay empty, the summary line included.
  const ToolResult quiet = tool({"test", "-q", "methods.pux"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
}

TEST_F(Tool, CatWritesTheDecodedBytesInTheOrderAsked) {
  put("methods.pux", everyMethod());
  struct Case {
    std::vector<std::string> members;
    std::string bytes;
  };
  // The arguments give the order, not the archive: E.TXT before A.TXT puts the fox text first. A
  // single pattern that takes several members, such as [ab].TXT, gives them in the order they
  // stand in the archive.
  const Case cases[] = {
      {{"A.TXT"}, s(kStoredText)},
      {{"b.txt"}, s(kRunText)},
      {{"C.TXT"}, s(kFoxText)},
      {{"D.TXT"}, s(kFoxText)},
      {{"E.TXT"}, s(kFoxText)},
      {{"E.TXT", "A.TXT"}, s(kFoxText) + s(kStoredText)},
      {{"[ab].TXT"}, s(kStoredText) + s(kRunText)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"cat", "methods.pux"};
    args.insert(args.end(), c.members.begin(), c.members.end());
    const ToolResult r = tool(args);
    EXPECT_EQ(r.status, 0) << c.members[0];
    EXPECT_EQ(r.out, c.bytes) << c.members[0];
    EXPECT_EQ(r.err, "");
  }
  // A name that matches nothing costs status 1 but does not hold back the members that were found.
  const ToolResult missing = tool({"cat", "methods.pux", "A.TXT", "NONE.TXT"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, s(kStoredText));
  EXPECT_EQ(missing.err, "brimle-tool: methods.pux: no member matches NONE.TXT\n");
}

TEST_F(Tool, GarbledArchiveNeedsItsPassword) {
  put("garbled.pux", everyMethod("Secret"));
  // The line break at the end of the file must not count as part of the password.
  put("pw.txt", toBytes("secret\n"));
  const ToolResult without = tool({"test", "garbled.pux"});
  EXPECT_EQ(without.status, 1);
  // The headers can be read without the password, so all five members are walked and named. The
  // stored member decodes to wrong bytes and fails at its CRC; the texts for the others are left
  // open, which is why only parts of the output are compared.
  EXPECT_NE(without.out.find("FAILED A.TXT: CRC mismatch (stored "), std::string::npos) << without.out;
  EXPECT_NE(without.out.find("garbled.pux: 5 members, 5 failed\n"), std::string::npos) << without.out;

  struct Way {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
  };
  // Every way of giving the password must lead to the same result: a separate value, a value
  // joined to -p, a file, the long form and the environment. The spellings differ in case on
  // purpose.
  const Way ways[] = {
      {{"-p", "Secret"}, {}},
      {{"-psecret"}, {}},  // letters count as upper case, as the archiver stored them
      {{"--password-file", "pw.txt"}, {}},
      {{"--password=SECRET"}, {}},
      {{}, {{"BRIMLE_PASSWORD", "Secret"}}},
  };
  for (const Way& w : ways) {
    std::vector<std::string> args = {"test"};
    args.insert(args.end(), w.args.begin(), w.args.end());
    args.push_back("garbled.pux");
    const ToolResult r = tool(args, "", w.env);
    EXPECT_EQ(r.status, 0) << (w.args.empty() ? "environment" : w.args[0]);
    EXPECT_EQ(r.out, "OK A.TXT\nOK B.TXT\nOK C.TXT\nOK D.TXT\nOK E.TXT\ngarbled.pux: 5 members, 0 failed\n");
    // Searching for "ecret" without its first letter finds both "Secret" and "secret".
    EXPECT_EQ(r.err.find("ecret"), std::string::npos);  // never echoed
  }
  const ToolResult cat = tool({"cat", "-p", "Secret", "garbled.pux", "C.TXT"});
  EXPECT_EQ(cat.out, s(kFoxText));
}

// ---- Damage -------------------------------------------------------------------------

TEST_F(Tool, ADamagedMemberBetweenGoodOnesIsReportedAndPassed) {
  put("damaged.pux", damaged());
  const ToolResult t = tool({"test", "damaged.pux"});
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(t.out,
            "OK GOOD1.TXT\nFAILED BAD.TXT: CRC mismatch (stored AE1A, computed AF1A)\nFAILED CODE.BIN: bad data\nOK GOOD2.TXT\n"
            "damaged.pux: 4 members, 2 failed\n");
  EXPECT_EQ(t.err, "");
  // With -q the failures move from standard output to standard error and gain the tool's and the
  // archive's name in front; the lines for good members and the summary go away.
  const ToolResult q = tool({"test", "-q", "damaged.pux"});
  EXPECT_EQ(q.out, "");
  EXPECT_EQ(q.err, "brimle-tool: damaged.pux: BAD.TXT: CRC mismatch (stored AE1A, computed AF1A)\nbrimle-tool: damaged.pux: CODE.BIN: bad data\n");

  const ToolResult x = tool({"x", "-d", "out", "damaged.pux"});
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.out, "extracted GOOD1.TXT\nextracted GOOD2.TXT\ndamaged.pux: 2 extracted, 2 failed\n");
  EXPECT_EQ(x.err,
            "brimle-tool: damaged.pux: BAD.TXT: CRC mismatch, removed\n"
            "brimle-tool: damaged.pux: CODE.BIN: bad data, removed\n");
  // Both members fail only once their data has been decoded, so files for them may already have
  // been started. The tree shows that nothing of them is left behind.
  EXPECT_EQ(treeOf("out"), (std::vector<std::string>{"GOOD1.TXT", "GOOD2.TXT"}));

  const ToolResult keep = tool({"x", "-d", "kept", "--keep-damaged", "damaged.pux"});
  EXPECT_EQ(keep.status, 1);
  EXPECT_EQ(keep.err,
            "brimle-tool: damaged.pux: BAD.TXT: CRC mismatch, kept as kept/BAD.TXT.damaged\n"
            "brimle-tool: damaged.pux: CODE.BIN: bad data, kept as kept/CODE.BIN.damaged\n");
  // The kept file holds what was decoded, under a name with .damaged behind it. The plain name
  // must not exist, so that a damaged file is not taken for a good one.
  EXPECT_EQ(read("kept/BAD.TXT.damaged"), "bad bytes\n");
  EXPECT_FALSE(exists("kept/BAD.TXT"));
}

TEST_F(Tool, AMemberIsHeldToItsStatedSize) {
  put("bombs.pux", bombs());
  const ToolResult t = tool({"test", "bombs.pux"});
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(t.out,
            "FAILED BOMB.TXT: longer than its stated size\nFAILED SHORT.TXT: shorter than its stated size\n"
            "OK FINE.TXT\nbombs.pux: 3 members, 2 failed\n");
  const ToolResult keep = tool({"x", "--keep-damaged", "-d", "out", "bombs.pux"});
  EXPECT_EQ(keep.status, 1);
  // Stopped where it passed its size.
  EXPECT_EQ(read("out/BOMB.TXT.damaged"), std::string(1000, 'z'));
  EXPECT_EQ(read("out/FINE.TXT"), "fine\n");
}

TEST_F(Tool, MaxOutputCapsTheRun) {
  put("methods.pux", everyMethod());
  // A.TXT takes 12 of the 100 bytes and is written. B.TXT needs 300 and passes the limit, so its
  // file is removed and the run stops there. C.TXT to E.TXT are never tried, which is why the
  // summary counts one failure and not four.
  const ToolResult x = tool({"x", "--max-output", "100", "-d", "out", "methods.pux"});
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.out, "extracted A.TXT\nmethods.pux: 1 extracted, 1 failed\n");
  EXPECT_EQ(x.err,
            "brimle-tool: methods.pux: B.TXT: output limit reached, removed\n"
            "brimle-tool: methods.pux: the output limit of 100 bytes set by --max-output is reached; stopping"
            " (--max-output none lifts it)\n");
  EXPECT_EQ(treeOf("out"), std::vector<std::string>{"A.TXT"});
  // A cap of exactly the run's bytes stops nothing.
  const uint64_t all = kStoredText.size() + kRunText.size() + 3 * kFoxText.size();
  // The limit covers the sum over all members, here 5592 bytes. That exact number passes and 5591
  // does not. Of the limits with a unit, 1k lies below the sum and 1m above it.
  EXPECT_EQ(tool({"test", "--max-output", std::to_string(all), "methods.pux"}).status, 0);
  EXPECT_EQ(tool({"test", "--max-output", std::to_string(all - 1), "methods.pux"}).status, 1);
  EXPECT_EQ(tool({"test", "--max-output=1k", "methods.pux"}).status, 1);
  EXPECT_EQ(tool({"test", "--max-output=1m", "methods.pux"}).status, 0);
}

TEST_F(Tool, ACutArchiveCannotBeWalkedToItsEnd) {
  Bytes cut = everyMethod();
  // Counts the headers of A.TXT and B.TXT, the data of both, the header of C.TXT and 10 bytes of
  // its data. The error message names this offset because it is where the file ends.
  const size_t cutAt = 2 * 29 + kStoredText.size() + encode(3, kRunText).size() + 29 + 10;  // in C.TXT's data
  cut.resize(cutAt);
  put("cut.pux", cut);
  const ToolResult t = tool({"test", "cut.pux"});
  EXPECT_EQ(t.status, 2);
  EXPECT_EQ(t.out, "OK A.TXT\nOK B.TXT\nFAILED C.TXT: cut short\ncut.pux: 3 members, 1 failed, not read to its end\n");
  EXPECT_EQ(t.err, "brimle-tool: cut.pux: at offset " + std::to_string(cutAt) +
                       ": the archive ends without its end-of-archive entry\n");
  const ToolResult x = tool({"x", "-d", "out", "--scan", "cut.pux"});
  EXPECT_EQ(x.status, 2);
  // --scan does not help when there is nothing behind the cut: the status stays 2 and the part of
  // C.TXT that was there leaves no file.
  EXPECT_EQ(treeOf("out"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  // Cut inside a header.
  cut.resize(29 + kStoredText.size() + 10);
  put("cuthead.pux", cut);
  const ToolResult h = tool({"list", "-1", "cuthead.pux"});
  EXPECT_EQ(h.status, 2);
  EXPECT_EQ(h.out, "A.TXT\n");
  EXPECT_EQ(h.err, "brimle-tool: cuthead.pux: at offset 41: the archive ends inside an entry header; the walk stops "
                   "here (--scan looks for the next entry)\n");
  const ToolResult hs = tool({"list", "-1", "--scan", "cuthead.pux"});
  EXPECT_EQ(hs.status, 2);
  EXPECT_EQ(hs.err,
            "brimle-tool: cuthead.pux: skipped 10 bytes at offset 41: the archive ends inside an entry header\n"
            "brimle-tool: cuthead.pux: at offset 51: no entry found behind the damage\n");
}

TEST_F(Tool, ScanGoesOnPastGarbageBetweenEntries) {
  put("garbage.pux", garbage());
  const ToolResult plain = tool({"list", "-1", "garbage.pux"});
  EXPECT_EQ(plain.status, 2);
  EXPECT_EQ(plain.out, "A.TXT\n");
  EXPECT_EQ(plain.err, "brimle-tool: garbage.pux: at offset 35: no entry marker where one is due; the walk stops "
                       "here (--scan looks for the next entry)\n");
  // The commands share one folder, and the extract run leaves B.TXT there for the read() below. A
  // scan that gets past the damage ends with status 1; the walk without it ended with 2.
  for (const char* command : {"list", "test", "extract"}) {
    const ToolResult r = tool({command, "--scan", "garbage.pux"});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.err, "brimle-tool: garbage.pux: skipped 100 bytes at offset 35: no entry marker where one is due\n")
        << command;
  }
  EXPECT_EQ(tool({"list", "-1", "--scan", "garbage.pux"}).out, "A.TXT\nB.TXT\n");
  EXPECT_EQ(read("B.TXT"), "second\n");
  const ToolResult json = tool({"list", "--scan", "--json", "garbage.pux"});
  put("out.json", toBytes(json.out));
  const auto f = parseJson(dir_ / "out.json");
  // The skipped stretch is an entry of its own in the JSON, between A.TXT and B.TXT. Its end is
  // the offset of the first byte behind the garbage, the same 135 at which B.TXT starts.
  EXPECT_EQ(f.at("1 kind"), "s:skipped");
  EXPECT_EQ(f.at("1 offset"), "n:35");
  EXPECT_EQ(f.at("1 end"), "n:135");
  EXPECT_EQ(f.at("2 path"), "s:B.TXT");
  EXPECT_EQ(f.at("2 offset"), "n:135");
}

TEST_F(Tool, ScanResumesAtDirectoryEndsAndTheEndEntry) {
  struct Case {
    Bytes archive;
    std::string out;
    std::string err;
  };
  ArchiveBuilder inDirectory, beforeEnd;
  // The garbage stands inside D, right before its directory end, at 29 + 31 = 60. If the scan
  // missed that directory end, B.TXT would be listed as D/B.TXT.
  inDirectory.beginDirectory("D").stored("A.TXT", toBytes("a\n")).raw(junk()).endDirectory().stored("B.TXT", toBytes("b\n")).end();
  // Only the end entry follows the garbage. Status 1 instead of 2 shows that the scan found it and
  // that the archive counts as read to its end.
  beforeEnd.stored("A.TXT", toBytes("a\n")).raw(junk()).end();
  const Case cases[] = {
      {inDirectory.bytes(), "D/\nD/A.TXT\nB.TXT\n",
       "brimle-tool: scan.pux: skipped 100 bytes at offset 60: no entry marker where one is due\n"},
      {beforeEnd.bytes(), "A.TXT\n",
       "brimle-tool: scan.pux: skipped 100 bytes at offset 31: no entry marker where one is due\n"},
  };
  for (const Case& c : cases) {
    put("scan.pux", c.archive);
    const ToolResult r = tool({"list", "-1", "--scan", "scan.pux"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Tool, ScanPassesOverAnEntryOfAnUnsupportedType) {
  put("odd.pux", unsupported());
  const ToolResult plain = tool({"test", "odd.pux"});
  EXPECT_EQ(plain.status, 2);
  EXPECT_EQ(plain.out, "OK A.TXT\nodd.pux: 1 member, 0 failed, not read to its end\n");
  EXPECT_EQ(plain.err, "brimle-tool: odd.pux: at offset 35: an entry of a type that cannot be read; the walk stops "
                       "here (--scan looks for the next entry)\n");
  const ToolResult scan = tool({"test", "--scan", "odd.pux"});
  // No bytes are skipped, as the entry's size leads straight to the next one, so standard error
  // stays empty. ODD.DAT counts as a failed member and the archive is read to its end, which gives
  // status 1.
  EXPECT_EQ(scan.status, 1);
  EXPECT_EQ(scan.out, "OK A.TXT\nFAILED ODD.DAT: unsupported method 5\nOK B.TXT\nodd.pux: 3 members, 1 failed\n");
  EXPECT_EQ(scan.err, "");
}

// ---- Self-extracting files and files that are no archive ---------------------------

TEST_F(Tool, ArchivesBehindStubsOpenLikePlainOnes) {
  put("sfx.exe", selfExtracting(everyMethod()));
  put("stub.exe", foreignStub(everyMethod()));
  const std::string ok = "OK A.TXT\nOK B.TXT\nOK C.TXT\nOK D.TXT\nOK E.TXT\n";
  const ToolResult ours = tool({"test", "sfx.exe"});
  EXPECT_EQ(ours.status, 0);
  EXPECT_EQ(ours.out, ok + "sfx.exe: 5 members, 0 failed\n");
  EXPECT_EQ(ours.err, "");
  const ToolResult json = tool({"list", "--json", "sfx.exe"});
  put("out.json", toBytes(json.out));
  // Offsets count from the start of the file and not of the archive: the first member stands right
  // behind the 600 bytes of the stub.
  EXPECT_EQ(parseJson(dir_ / "out.json").at("0 offset"), "n:600");  // offsets in the file

  const ToolResult foreign = tool({"test", "stub.exe"});
  EXPECT_EQ(foreign.status, 0);
  EXPECT_EQ(foreign.out, ok + "stub.exe: 5 members, 0 failed\n");
  // A stub without the settings block is worth a notice with the place where the archive was
  // found. It is not a failure, so the status stays 0, and -q drops it. The file with the settings
  // block above opens without any notice.
  EXPECT_EQ(foreign.err, "brimle-tool: stub.exe: the archive starts at offset 3002, behind an executable stub\n");
  EXPECT_EQ(tool({"test", "-q", "stub.exe"}).err, "");
  EXPECT_EQ(tool({"cat", "stub.exe", "E.TXT"}).out, s(kFoxText));
}

// A self-extracting file made by brimle-mksfx from the brimle just built:
// found by its settings block, the archive at the offset the builder wrote.
TEST_F(Tool, FilesOfTheSelfExtractBuilderOpenLikePlainArchives) {
  put("a.pux", everyMethod());
  // The arguments are the program to use as the stub, the archive and the file to make. The result
  // is called sfx, with no extension, so nothing in its name tells what it is.
  const std::string build = std::string(BRIMLE_MKSFX_BINARY) + " " + BRIMLE_PROGRAM_BINARY + " " +
                            (dir_ / "a.pux") + " " + (dir_ / "sfx") + " 2>/dev/null";
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "this build's brimle is too large to be a stub (a sanitizer build)";
  const ToolResult r = tool({"test", "sfx"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "OK A.TXT\nOK B.TXT\nOK C.TXT\nOK D.TXT\nOK E.TXT\nsfx: 5 members, 0 failed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tool({"cat", "sfx", "E.TXT"}).out, s(kFoxText));
}

TEST_F(Tool, FilesThatCannotBeOpenedEndWithStatusThree) {
  put("text.txt", toBytes("just some text\n"));
  put("empty.pux", {});
  mkdir((dir_ / "adir").c_str(), 0777);
  struct Case {
    std::string file;
    std::string err;
  };
  // The system's own error text ends the last two messages. The directory has to be refused like a
  // missing file, with nothing on standard output.
  const Case cases[] = {
      {"text.txt", "brimle-tool: text.txt: not a PUX archive (no entry found)\n"},
      {"empty.pux", "brimle-tool: empty.pux: not a PUX archive (no entry found)\n"},
      {"missing.pux", "brimle-tool: missing.pux: cannot open it: No such file or directory\n"},
      {"adir", "brimle-tool: adir: cannot open it: Is a directory\n"},
  };
  for (const Case& c : cases) {
    const ToolResult r = tool({"list", c.file});
    EXPECT_EQ(r.status, 3) << c.file;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  put("methods.pux", everyMethod());
  // The worst status of the run is its status.
  EXPECT_EQ(tool({"test", "-q", "methods.pux", "missing.pux"}).status, 3);
}

// ---- Usage ------------------------------------------------------------------------

TEST_F(Tool, UsageErrorsEndWithStatusThree) {
  // Nothing here depends on a.pux, which is never made. The cases are, among others, a missing
  // command or operand, two options that contradict each other, an option that belongs to another
  // command, a count of 0, an unknown unit, a value for an option that takes none, and -p without
  // its value.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"bogus", "a.pux"},
      {"list"},
      {"cat", "a.pux"},
      {"x", "-o", "-n", "a.pux"},
      {"list", "-d", "out", "a.pux"},
      {"list", "--jobs", "0", "a.pux"},
      {"test", "--max-output", "12q", "a.pux"},
      {"extract", "--jobs", "2", "a.pux"},
      {"list", "--json=1", "a.pux"},
      {"test", "-p"},
  };
  for (const auto& args : bad) {
    const ToolResult r = tool(args);
    EXPECT_EQ(r.status, 3) << (args.empty() ? "(none)" : args[0] + " " + (args.size() > 1 ? args[1] : ""));
    // A file that cannot be opened ends with status 3 as well. The hint shows that the command
    // line was refused and not the missing a.pux.
    EXPECT_NE(r.err.find("Try 'brimle-tool --help'."), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  const ToolResult help = tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status:\n  0  all good\n  1  some members failed or were skipped\n"
                          "  2  an archive could not be walked to its end\n"
                          "  3  usage, or an archive that cannot be opened\n"),
            std::string::npos);
  EXPECT_EQ(tool({"x", "--help"}).status, 0);
  const ToolResult version = tool({"--version"});
  EXPECT_EQ(version.status, 0);
  // Holds the version numbers as text, so it has to change together with them.
  EXPECT_EQ(version.out, "brimle-tool 1.1.0 (libbrimle 1.1.0)\nMIT license; copyright (c) the BRIMLE developers\n");
}

// ---- extract ----------------------------------------------------------------------

TEST_F(Tool, ExtractWritesEveryMethodAndStampsFilesAndDirectories) {
  put("methods.pux", everyMethod());
  // None of the three directories exists yet; the tool has to make the whole path given to -d.
  const ToolResult r = tool({"extract", "-d", "deep/er/out", "methods.pux"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "extracted A.TXT\nextracted B.TXT\nextracted C.TXT\nextracted D.TXT\nextracted E.TXT\n"
            "methods.pux: 5 extracted, 0 failed\n");
  EXPECT_EQ(read("deep/er/out/A.TXT"), s(kStoredText));
  EXPECT_EQ(read("deep/er/out/B.TXT"), s(kRunText));
  for (const char* name : {"C.TXT", "D.TXT", "E.TXT"}) EXPECT_EQ(read(std::string("deep/er/out/") + name), s(kFoxText));

  // Dates are the archive's, in local time (the tests run in UTC);
  // directories are stamped after their contents.
  ArchiveBuilder b;
  EntryFields inner;
  inner.type = 2;
  inner.name = "IN.TXT";
  inner.data = toBytes("in\n");
  inner.crc = brimle::testing::referenceCrc16(inner.data);
  inner.uncompressedSize = 3;
  inner.date = dosDate(1991, 6, 15);
  inner.time = dosTime(8, 30, 0);
  b.beginDirectory("OUTER").beginDirectory("INNER").entry(inner).endDirectory().endDirectory().end();
  Bytes bytes = b.bytes();
  const uint16_t outerDate = dosDate(1990, 1, 2), innerDate = dosDate(1989, 5, 6), t = dosTime(10, 0, 0);
  // A directory's header has no data behind it, so OUTER stands at 0 and INNER at 29. The date is
  // at bytes 19 and 20 of each header and the time at 21 and 22, low byte first.
  for (const auto& [at, date] : {std::pair<size_t, uint16_t>{0, outerDate}, {29, innerDate}}) {
    bytes[at + 19] = static_cast<uint8_t>(date);
    bytes[at + 20] = static_cast<uint8_t>(date >> 8);
    bytes[at + 21] = static_cast<uint8_t>(t);
    bytes[at + 22] = static_cast<uint8_t>(t >> 8);
  }
  put("dated.pux", bytes);
  ASSERT_EQ(tool({"x", "dated.pux"}).status, 0);
  // timegm() reads the fields as UTC whatever zone the test itself runs in, and the tool is run
  // with TZ=UTC, so both sides agree. Years count from 1900 and months from 0: June 1991 is 91 and
  // 5.
  auto utc = [](int y, int mo, int d, int h, int mi) {
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    return static_cast<long long>(timegm(&tm));
  };
  EXPECT_EQ(brimle::testing::modificationTime(dir_ / "OUTER/INNER/IN.TXT"), utc(1991, 6, 15, 8, 30));
  // Writing IN.TXT changes the time of INNER, and making INNER changes that of OUTER. A directory
  // stamped before its contents were written would show the time of the test run here.
  EXPECT_EQ(brimle::testing::modificationTime(dir_ / "OUTER/INNER"), utc(1989, 5, 6, 10, 0));
  EXPECT_EQ(brimle::testing::modificationTime(dir_ / "OUTER"), utc(1990, 1, 2, 10, 0));
}

TEST_F(Tool, PatternsSelectMembersByTheirStoredPath) {
  put("tree.pux", tree());
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> written;
    int status;
  };
  const Case cases[] = {
      {{}, {"DOC/", "DOC/GUIDE.TXT", "README.TXT", "SRC/", "SRC/LIB/", "SRC/LIB/UTIL.C", "SRC/LIB/UTIL.H", "SRC/MAIN.C"}, 0},
      {{"src/*.c"}, {"SRC/", "SRC/LIB/", "SRC/LIB/UTIL.C", "SRC/MAIN.C"}, 0},
      {{"SRC/LIB"}, {"SRC/", "SRC/LIB/", "SRC/LIB/UTIL.C", "SRC/LIB/UTIL.H"}, 0},
      {{"-x", "*.h", "*.?"}, {"SRC/", "SRC/LIB/", "SRC/LIB/UTIL.C", "SRC/MAIN.C"}, 0},
      {{"-x", "src", "-x", "doc"}, {"README.TXT"}, 0},
      {{"[rd]*"}, {"DOC/", "DOC/GUIDE.TXT", "README.TXT"}, 0},
      {{"-j"}, {"GUIDE.TXT", "MAIN.C", "README.TXT", "UTIL.C", "UTIL.H"}, 0},
      {{"-j", "*/UTIL.?"}, {"UTIL.C", "UTIL.H"}, 0},
      {{"README.TXT", "NOPE*"}, {"README.TXT"}, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case writes into a folder of its own, so that files of an earlier case cannot show up
    // in treeOf().
    const std::string out = "out" + std::to_string(n++);
    // The archive stands before the patterns, options anywhere.
    std::vector<std::string> ordered = {"x", "-q", "-d", out, "tree.pux"};
    ordered.insert(ordered.end(), c.args.begin(), c.args.end());
    const ToolResult r = tool(ordered);
    EXPECT_EQ(r.status, c.status) << out;
    EXPECT_EQ(treeOf(out), c.written) << out;
    // README.TXT is still written when another pattern matches nothing. The tool names that
    // pattern, which -q does not suppress, and ends with status 1.
    if (c.status == 1) {
      EXPECT_EQ(r.err, "brimle-tool: tree.pux: no member matches NOPE*\n");
    }
  }
}

TEST_F(Tool, OverwriteAnswersComeFromStandardInput) {
  put("methods.pux", everyMethod());
  auto reset = [&] {
    // Every case starts from five old files, since the one before may have replaced some of them.
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"}) put(name, toBytes("old\n"));
  };
  const std::string q = "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
  struct Case {
    std::string input;
    std::string err;
    std::string out;
    std::string replaced;  // letters of the files replaced
  };
  // Input that does not come from a terminal is echoed behind the question, so the text on
  // standard error reads like a dialogue. 'N' and 'A' answer for the file asked about and for all
  // later ones, which are not asked for again. An answer that is not understood repeats the
  // question, and the end of the input counts as 'N'. A kept file is not a failure, so the status
  // is 0 each time.
  const Case cases[] = {
      {"n\ny\nN\n", "replace A.TXT" + q + "n\nreplace B.TXT" + q + "y\nreplace C.TXT" + q + "N\n",
       "kept A.TXT\nextracted B.TXT\nkept C.TXT\nkept D.TXT\nkept E.TXT\nmethods.pux: 1 extracted, 0 failed, 4 kept\n",
       "B"},
      {"y\nA\n", "replace A.TXT" + q + "y\nreplace B.TXT" + q + "A\n",
       "extracted A.TXT\nextracted B.TXT\nextracted C.TXT\nextracted D.TXT\nextracted E.TXT\n"
       "methods.pux: 5 extracted, 0 failed\n",
       "ABCDE"},
      {"maybe\nn\n", "replace A.TXT" + q + "maybe\nplease answer y, n, A, N or r: n\nreplace B.TXT" + q + "\n" +
           "brimle-tool: the end of standard input answers [N]one: every existing file is kept (-o replaces them, -n "
           "keeps them without asking)\n",
       "kept A.TXT\nkept B.TXT\nkept C.TXT\nkept D.TXT\nkept E.TXT\nmethods.pux: 0 extracted, 0 failed, 5 kept\n", ""},
  };
  for (const Case& c : cases) {
    reset();
    const ToolResult r = tool({"x", "methods.pux"}, c.input);
    EXPECT_EQ(r.status, 0) << c.input;
    EXPECT_EQ(r.err, c.err) << c.input;
    EXPECT_EQ(r.out, c.out) << c.input;
    for (const char letter : std::string("ABCDE")) {
      std::string name = "?.TXT";
      name[0] = letter;
      // Both sides are truth values: a file must still read "old" exactly when its letter is not
      // in `replaced`. For "B" the other four files must be untouched.
      EXPECT_EQ(read(name) == "old\n", c.replaced.find(letter) == std::string::npos) << c.input << " " << name;
    }
  }
  reset();
  const ToolResult never = tool({"x", "-n", "methods.pux"});
  EXPECT_EQ(never.err, "");
  EXPECT_EQ(never.status, 0);
  EXPECT_EQ(read("A.TXT"), "old\n");
  // With -o and -q there is neither a question nor a report, so only the new contents show that
  // the file was replaced.
  const ToolResult always = tool({"x", "-o", "-q", "methods.pux"});
  EXPECT_EQ(always.err + always.out, "");
  EXPECT_EQ(read("A.TXT"), s(kStoredText));
}

TEST_F(Tool, ExtractKeepsEverySafetyRule) {
  ArchiveBuilder b;
  b.stored("..", toBytes("up\n"))
      .beginDirectory("..")
      .stored("EVIL.TXT", toBytes("evil\n"))
      .endDirectory()
      .stored("LINK.TXT", toBytes("through a link\n"))
      .stored("SELF.PUX", toBytes("over the archive\n"))
      .stored("OK.TXT", toBytes("fine\n"))
      .end();
  // The output goes into out/, inside this test's own folder, which is where
  // an escape by ".." would land and where it is looked for.
  mkdir((dir_ / "out").c_str(), 0777);
  // The archive itself lies in the output folder under the name of one of its members, so
  // extracting that member would write over the file being read.
  put("out/SELF.PUX", b.bytes());
  const std::string target = dir_ / "target.txt";
  put("target.txt", toBytes("untouched\n"));
  ASSERT_EQ(symlink(target.c_str(), (dir_ / "out/LINK.TXT").c_str()), 0);
  // -o allows replacing existing files. LINK.TXT and SELF.PUX must be refused all the same, so the
  // refusals do not depend on a question being asked.
  const ToolResult r = tool({"x", "-o", "-d", "out", "out/SELF.PUX"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "brimle-tool: out/SELF.PUX: ..: unsafe name, not extracted\n"
            "brimle-tool: out/SELF.PUX: ..: unsafe directory name, nothing inside it is written\n"
            "brimle-tool: out/SELF.PUX: ../EVIL.TXT: its directory's name is unsafe, not extracted\n"
            "brimle-tool: out/SELF.PUX: LINK.TXT: cannot create out/LINK.TXT\n"
            "brimle-tool: out/SELF.PUX: SELF.PUX: cannot create out/SELF.PUX\n");
  // The four failures are the member "..", EVIL.TXT, LINK.TXT and SELF.PUX. The unsafe directory
  // has a message of its own but is no member and is not counted.
  EXPECT_EQ(r.out, "extracted OK.TXT\nout/SELF.PUX: 1 extracted, 4 failed\n");
  EXPECT_EQ(read("target.txt"), "untouched\n");
  // Only what the test made itself may be here. A file written through ".." would show up in this
  // list.
  EXPECT_EQ(brimle::testing::listDirectory(dir_.path()), (std::vector<std::string>{"out", "target.txt"}));
  EXPECT_EQ(brimle::testing::listDirectory(dir_ / "out"), (std::vector<std::string>{"LINK.TXT", "OK.TXT", "SELF.PUX"}));
  EXPECT_EQ(read("out/OK.TXT"), "fine\n");
}

TEST_F(Tool, ControlBytesInNamesAndDescriptionsAreEscaped) {
  ArchiveBuilder b;
  b.description("Hi\x1B[31m red").stored("X\x1BY\\Z", toBytes("x\n")).end();
  put("ctl.pux", b.bytes());
  const ToolResult r = tool({"list", "-l", "ctl.pux"});
  // The escape byte becomes the text \x1B and a real backslash is doubled, so the two cannot be
  // mistaken for each other in the output.
  EXPECT_NE(r.out.find("X\\x1BY\\\\Z\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string(66, ' ') + "Hi\\x1B[31m red\n"), std::string::npos) << r.out;
  // The raw byte must not reach the output at all, since a terminal would act on it.
  EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
  EXPECT_EQ(tool({"test", "ctl.pux"}).out, "OK X\\x1BY\\\\Z\nctl.pux: 1 member, 0 failed\n");
}

// ---- A terminal --------------------------------------------------------------------

TEST_F(Tool, OnATerminalTheToolAsksAndShowsProgress) {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("new\n")).stored("BIG.BIN", noise(3000000, 3)).end();
  put("big.pux", b.bytes());
  mkdir((dir_ / "out").c_str(), 0777);
  put("out/A.TXT", toBytes("old\n"));
  ToolRun run;
  run.args = {"x", "-d", "out", "big.pux"};
  // This run does not go through runInFolder(), so the folder has to be set here.
  run.cwd = dir_.path();
  const ToolResult r = brimle::testing::runToolOnTerminal(run, [](int master, const brimle::testing::PtyReader& until) {
    const std::string seen = until("[r]ename: ");
    EXPECT_NE(seen.find("replace out/A.TXT? [y]es, [n]o, [A]ll, [N]one, [r]ename: "), std::string::npos) << seen;
    // The work has lasted more than a second when the answer comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(write(master, "y\n", 2), 2);
  });
  EXPECT_EQ(r.status, 0) << r.out;
  // On the terminal both output streams arrive together in `out`. A progress line starts with a
  // carriage return to write over the one before, and the checks look only for its fixed parts, as
  // speed and time left vary.
  EXPECT_NE(r.out.find("\rbig.pux: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("% ("), std::string::npos) << r.out;
  // 3,000,004 / 1,048,576 is 2.86, so the expected 2.8 is cut off and not rounded.
  EXPECT_NE(r.out.find(" of 2.8 MiB, "), std::string::npos) << r.out;  // 3,000,004 bytes
  EXPECT_NE(r.out.find("/s, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" left)"), std::string::npos) << r.out;
  EXPECT_EQ(read("out/A.TXT"), "new\n");
  // In a pipe there is no progress line, however long the work.
  const ToolResult piped = tool({"x", "-o", "-d", "out", "big.pux"});
  EXPECT_EQ(piped.err.find('\r'), std::string::npos);
}

// ---- Threads -----------------------------------------------------------------------

TEST_F(Tool, JobsKeepTheOrderOfTheArguments) {
  std::vector<std::string> archives;
  for (int i = 0; i < 200; ++i) {
    ArchiveBuilder b;
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'A');
    name += ".PUX";
    // FIRST.TXT differs in length and contents from archive to archive, so results given out in
    // the wrong order or for the wrong archive change the output.
    b.stored("FIRST.TXT", noise(static_cast<size_t>(100 + i * 37), static_cast<uint32_t>(i)));
    // Five kinds take turns: a good archive, one with a bad CRC, one with garbage in the middle,
    // one without its end entry and another good one. This way messages on both streams have to
    // keep their order, not only the lines for good members.
    switch (i % 5) {
      case 0: b.member(10, "SLIDE.TXT", encode(10, kFoxText), kFoxText).end(); break;
      case 1: b.entry(badCrc("BAD.TXT", toBytes("bad\n"))).end(); break;
      case 2: b.raw(Bytes(30, 'G')).stored("LAST.TXT", toBytes("last\n")).end(); break;
      case 3: b.member(8, "LZW.TXT", encode(8, kFoxText), kFoxText); break;  // no end entry
      case 4: b.member(3, "RLE.TXT", encode(3, kRunText), kRunText).end(); break;
    }
    archives.push_back(put(name, b.bytes()));
  }
  // The missing file puts the status of every run at 3, the highest there is.
  archives.push_back("missing.pux");
  for (const auto& command :
       {std::vector<std::string>{"test"}, {"test", "--scan"}, {"list", "-l"}, {"list", "--json", "--scan"}}) {
    std::vector<std::string> one = command, eight = command;
    one.insert(one.end(), {"--jobs", "1"});
    eight.insert(eight.end(), {"--jobs", "8"});
    one.insert(one.end(), archives.begin(), archives.end());
    eight.insert(eight.end(), archives.begin(), archives.end());
    // One job is the yardstick: eight jobs must give the same bytes on both streams and the same
    // status.
    const ToolResult a = tool(one), b = tool(eight);
    EXPECT_EQ(a.status, 3);
    EXPECT_EQ(b.status, a.status) << command[0];
    EXPECT_EQ(b.out, a.out) << command[0];
    EXPECT_EQ(b.err, a.err) << command[0];
    // Guards against two empty outputs that would agree with each other.
    EXPECT_GT(a.out.size(), 200u * 10);
  }
  const ToolResult t = tool({"test", "--jobs", "8", "A0.PUX", "A1.PUX", "A2.PUX", "A3.PUX"});
  EXPECT_EQ(t.status, 2);
  // A0, A1 and A3 have two members each. A2 gives one, because without --scan its walk stops at
  // the garbage, so there are 2 + 2 + 1 + 2 = 7. Only BAD.TXT in A1 fails. A2 and A3 are not read
  // to their end, hence status 2.
  EXPECT_NE(t.out.find("total: 4 archives, 7 members, 1 failed\n"), std::string::npos) << t.out;
}

// ---- The man page ------------------------------------------------------------------

TEST(ManPage, RendersWithoutWarnings) {
  const std::string page = std::string(BRIMLE_SOURCE_DIR) + "/man/brimle-tool.1";
  // groff runs with all warnings on and its page output off. For man the order of the redirections
  // matters: standard error goes to the pipe first and only then is the page itself thrown away.
  // The other way round both would be lost and the check could not fail on a warning.
  for (const auto& command : {"groff -ww -z -man " + page + " 2>&1",
                                    "MANWIDTH=80 man -l " + page + " 2>&1 >/dev/null"}) {
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buffer[1024];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
    EXPECT_EQ(pclose(p), 0) << command;
    // Whatever arrives here is a warning or an error, so the text must be empty even when the
    // command ends with 0.
    EXPECT_EQ(output, "") << command;
  }
  const Bytes text = brimle::testing::readFile(page);
  const std::string roff(text.begin(), text.end());
  // The exit statuses are documented.
  for (const char* status : {".B 0\nAll good.", ".B 1\nSome members failed", ".B 2\nAn archive could not",
                             ".B 3\nUsage, or an archive that cannot be opened."})
    EXPECT_NE(roff.find(status), std::string::npos) << status;
}

}  // namespace
