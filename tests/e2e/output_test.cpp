// Output files and directories: the directory tree, the overwrite policy and
// its question, files that cannot be created, hostile names, code page 437
// names, the room for nested paths, date stamps and the CRC verdict.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace brimle::e2e {
namespace {

const Bytes kOld = testing::toBytes("old contents, must survive\r\n");
const Bytes kA = testing::toBytes("new contents of A\r\n");
const Bytes kB = testing::toBytes("contents of B\r\n");

// ---- Directories --------------------------------------------------------------

ArchiveBuilder nestedTree() {
  return std::move(ArchiveBuilder()
                       .beginDirectory("TOP")
                       .stored("A.TXT", testing::toBytes("a"))
                       .beginDirectory("MID")
                       .beginDirectory("LOW")
                       .stored("B.TXT", testing::toBytes("b"))
                       .endDirectory()
                       .stored("C.TXT", testing::toBytes("c"))
                       .endDirectory()
                       .stored("D.TXT", testing::toBytes("d"))
                       .endDirectory()
                       .stored("E.TXT", testing::toBytes("e"))
                       .end());
}

const std::string kNestedOutput = kBanner + extracting("out/TOP/A.TXT") + extracting("out/TOP/MID/LOW/B.TXT") +
                                  extracting("out/TOP/MID/C.TXT") + extracting("out/TOP/D.TXT") +
                                  extracting("out/E.TXT");

void expectNestedTree(const Scene& scene) {
  EXPECT_EQ(scene.list("out"), (std::vector<std::string>{"E.TXT", "TOP"}));
  EXPECT_EQ(scene.read("out/TOP/A.TXT"), testing::toBytes("a"));
  EXPECT_EQ(scene.read("out/TOP/MID/LOW/B.TXT"), testing::toBytes("b"));
  EXPECT_EQ(scene.read("out/TOP/MID/C.TXT"), testing::toBytes("c"));
  EXPECT_EQ(scene.read("out/TOP/D.TXT"), testing::toBytes("d"));
  EXPECT_EQ(scene.read("out/E.TXT"), testing::toBytes("e"));
}

TEST(Directories, NestedTreeIsRebuilt) {
  Scene scene;
  const RunResult r = extract(scene, nestedTree());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kNestedOutput);
  expectNestedTree(scene);
  EXPECT_EQ(scene.list("out/TOP"), (std::vector<std::string>{"A.TXT", "D.TXT", "MID"}));
  EXPECT_EQ(scene.list("out/TOP/MID"), (std::vector<std::string>{"C.TXT", "LOW"}));
}

TEST(Directories, ExistingDirectoriesAreUsedWithoutAMessage) {
  Scene scene;
  scene.mkdir("out");
  scene.mkdir("out/TOP");
  scene.mkdir("out/TOP/MID");
  scene.mkdir("out/TOP/MID/LOW");
  scene.write("out/TOP/MID/KEEP.TXT", kOld);
  const RunResult r = extract(scene, nestedTree());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kNestedOutput);
  expectNestedTree(scene);
  EXPECT_EQ(scene.read("out/TOP/MID/KEEP.TXT"), kOld);
}

// A closed directory's name is simply overwritten by the next one.
TEST(Directories, SiblingAfterALongerName) {
  Scene scene;
  const RunResult r = extract(scene, ArchiveBuilder()
                                         .beginDirectory("LONGNAME.DIR")
                                         .stored("A.TXT", kA)
                                         .endDirectory()
                                         .beginDirectory("B")
                                         .stored("B.TXT", kB)
                                         .endDirectory()
                                         .stored("C", kA)
                                         .end());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            kBanner + extracting("out/LONGNAME.DIR/A.TXT") + extracting("out/B/B.TXT") + extracting("out/C"));
  EXPECT_EQ(scene.list("out"), (std::vector<std::string>{"B", "C", "LONGNAME.DIR"}));
  EXPECT_EQ(scene.read("out/B/B.TXT"), kB);
}

// A directory that cannot be made is not reported; the first file inside it
// is.
TEST(Directories, DirectoryNameTakenByAFile) {
  Scene scene;
  scene.mkdir("out");
  scene.write("out/SUB", kOld);
  const RunResult r = extract(scene, ArchiveBuilder().beginDirectory("SUB").stored("A.TXT", kA).endDirectory().end());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kBanner + cannotCreate("out/SUB/A.TXT") + kAdvice);
  EXPECT_EQ(scene.read("out/SUB"), kOld);
}

TEST(Directories, EmptyDirectoryIsMade) {
  Scene scene;
  const RunResult r = extract(scene, ArchiveBuilder().beginDirectory("EMPTY").endDirectory().end());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner);
  EXPECT_EQ(scene.list("out"), std::vector<std::string>{"EMPTY"});
  EXPECT_TRUE(scene.list("out/EMPTY").empty());
}

// ---- Overwriting ----------------------------------------------------------------

// out/A.TXT exists; the archive holds A.TXT and then B.TXT.
struct ExistingFile : Scene {
  ExistingFile() {
    mkdir("out");
    write("out/A.TXT", kOld);
  }
  RunResult go(std::vector<std::string> extra = {}, const std::string& input = "") {
    return extract(*this, ArchiveBuilder().stored("A.TXT", kA).stored("B.TXT", kB).end(), std::move(extra), {}, -1,
                   input);
  }
};

TEST(Overwrite, Answers) {
  struct Case {
    const char* label;
    std::string input;
    int prompts;     // "Please respond" lines before the answer counts
    bool yes;
    int status;
  };
  const std::vector<Case> cases = {
      {"y", "y\n", 0, true, 0},
      {"Y", "Y\n", 0, true, 0},
      {"rest of the line ignored", "yes, please\n", 0, true, 0},
      {"n", "n\n", 0, false, 0},
      {"N", "N\n", 0, false, 0},
      {"other text, then y", "x\ny\n", 1, true, 0},
      {"empty line and other text, then Y", "\nmaybe\nY\n", 2, true, 0},
      {"other text, then n", "Q\nn\n", 1, false, 0},
      {"end of input", "", 0, false, 1},
      {"other text, then end of input", "x\n", 1, false, 1},
      // The last line of the input without its newline is an answer too.
      {"y without newline", "y", 0, true, 0},
      {"n without newline", "n", 0, false, 0},
      {"other text, then Y without newline", "x\nY", 1, true, 0},
      {"other text without newline", "x", 1, false, 1},
  };
  for (const Case& c : cases) {
    ExistingFile scene;
    const RunResult r = scene.go({}, c.input);
    std::string expected = kBanner + overwriteQuestion("out/A.TXT");
    for (int i = 0; i < c.prompts; ++i) expected += kRespond;
    if (c.yes) expected += extracting("out/A.TXT") + extracting("out/B.TXT");
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.output, expected) << c.label;
    if (c.yes) {
      EXPECT_EQ(scene.read("out/A.TXT"), kA) << c.label;
      EXPECT_EQ(scene.mtime("out/A.TXT"), defaultStamp()) << c.label;
      EXPECT_EQ(scene.read("out/B.TXT"), kB) << c.label;
    } else {
      // Declining ends the run: the file and every later entry untouched.
      EXPECT_EQ(scene.read("out/A.TXT"), kOld) << c.label;
      EXPECT_FALSE(scene.exists("out/B.TXT")) << c.label;
    }
  }
}

// Each question reads one line of the answers, no more.
TEST(Overwrite, OneLinePerAnswer) {
  Scene scene;
  scene.mkdir("out");
  scene.write("out/A.TXT", kOld);
  scene.write("out/B.TXT", kOld);
  const RunResult r = extract(scene, ArchiveBuilder().stored("A.TXT", kA).stored("B.TXT", kB).end(), {}, {}, -1, "x\ny\nN\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + overwriteQuestion("out/A.TXT") + kRespond + extracting("out/A.TXT") +
                          overwriteQuestion("out/B.TXT"));
  EXPECT_EQ(scene.read("out/A.TXT"), kA);
  EXPECT_EQ(scene.read("out/B.TXT"), kOld);
}

TEST(Overwrite, OverwriteOptionAsksNothing) {
  ExistingFile scene;
  const RunResult r = scene.go({"/o"}, "n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + extracting("out/A.TXT") + extracting("out/B.TXT"));
  EXPECT_EQ(scene.read("out/A.TXT"), kA);
  EXPECT_EQ(scene.read("out/B.TXT"), kB);
}

TEST(Overwrite, QuietModeStopsSilentlyAtAnExistingFile) {
  ExistingFile scene;
  const RunResult r = scene.go({"/q"}, "y\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(scene.read("out/A.TXT"), kOld);
  EXPECT_FALSE(scene.exists("out/B.TXT"));
}

// After a failure that does not end the run (a method-8 member whose width
// byte 14 is rejected: it writes nothing, so its CRC of 0 matches), quiet
// mode shows every message, yet an existing file still ends the run at
// once, without the question and whatever the input holds.
TEST(Overwrite, QuietModeAfterAnEarlierFailureStopsAtAnExistingFile) {
  ExistingFile scene;
  const RunResult r = extract(
      scene, ArchiveBuilder().member(8, "WIDE.BIN", {14}, {}).stored("A.TXT", kA).stored("B.TXT", kB).end(), {"/q"},
      {}, -1, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kInvalidFile + kAdvice);
  EXPECT_EQ(scene.read("out/WIDE.BIN"), Bytes{});
  EXPECT_EQ(scene.read("out/A.TXT"), kOld);
  EXPECT_FALSE(scene.exists("out/B.TXT"));
}

TEST(Overwrite, LongerExistingFileIsTruncated) {
  Scene scene;
  scene.mkdir("out");
  scene.write("out/A.TXT", anyBytes(50000));
  const RunResult r = extract(scene, ArchiveBuilder().stored("A.TXT", kA).end(), {"/o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(scene.read("out/A.TXT"), kA);
}

// A file without write permission, or a directory of the member's name,
// cannot be created, with or without /o.
TEST(Overwrite, FilesThatCannotBeCreated) {
  struct Case {
    const char* label;
    std::vector<std::string> options;
    bool quiet;
  };
  const std::vector<Case> cases = {
      {"asks first", {}, false},
      {"overwrite", {"/o"}, false},
      {"quiet", {"/q"}, true},
      {"quiet overwrite", {"/qo"}, true},
  };
  for (const bool directory : {false, true}) {
    for (const Case& c : cases) {
      const std::string label = std::string(c.label) + (directory ? " directory" : " read-only file");
      Scene scene;
      scene.mkdir("out");
      if (directory) {
        scene.mkdir("out/A.TXT");
      } else {
        scene.write("out/A.TXT", kOld);
        ASSERT_EQ(::chmod(scene.path("out/A.TXT").c_str(), 0444), 0);
      }
      const RunResult r =
          extract(scene, ArchiveBuilder().stored("A.TXT", kA).stored("B.TXT", kB).end(), c.options, {}, -1, "y\n");
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.output, c.quiet ? kAdvice : kBanner + cannotCreate("out/A.TXT") + kAdvice) << label;
      if (!directory) {
        EXPECT_EQ(scene.read("out/A.TXT"), kOld) << label;
      }
      EXPECT_FALSE(scene.exists("out/B.TXT")) << label;
    }
  }
}

// ---- Names ----------------------------------------------------------------------

// Names that would reach outside the current directory level, or name no
// file at all: the problem report, and nothing is made outside the output
// directory.  The output directory lies three levels inside the scene, so
// whatever a name let through would make stays inside the scene, where it is
// looked for.  (An absolute name would land outside it: the writer's own
// tests refuse those without touching the disk, and every '/' name here
// fails the same rule.)
TEST(Names, HostileNamesAreRefused) {
  const std::vector<std::string> names = {
      "",           ".",           "..",        "../EVIL.TXT", "../../EVIL", "../../../EVL",
      "SUB/../../X", "A/B",        "./X",       "A\\B",        "..\\EVIL",   "C:EVIL",       "EVIL:",
  };
  for (const bool asDirectory : {false, true}) {
    for (const std::string& name : names) {
      const std::string label = (asDirectory ? "directory " : "member ") + ::testing::PrintToString(name);
      Scene scene;
      scene.mkdir("a");
      scene.mkdir("a/b");
      scene.mkdir("a/b/c");
      scene.mkdir("a/b/c/out");
      ArchiveBuilder archive;
      archive.stored("OK.TXT", kA);
      if (asDirectory) {
        archive.beginDirectory(name).stored("IN.TXT", kB).endDirectory();
      } else {
        archive.stored(name, kB);
      }
      archive.stored("AFTER.TXT", kB).end();
      scene.archive(archive);
      const RunResult r = scene.run({"DATA", "a/b/c/out"});
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.output, kBanner + extracting("a/b/c/out/OK.TXT") + kProblem + kAdvice) << label;
      EXPECT_EQ(scene.list(), (std::vector<std::string>{"DATA.PUX", "a"})) << label;
      EXPECT_EQ(scene.list("a"), std::vector<std::string>{"b"}) << label;
      EXPECT_EQ(scene.list("a/b"), std::vector<std::string>{"c"}) << label;
      EXPECT_EQ(scene.list("a/b/c"), std::vector<std::string>{"out"}) << label;
      EXPECT_EQ(scene.list("a/b/c/out"), std::vector<std::string>{"OK.TXT"}) << label;
    }
  }
}

TEST(Names, CodePage437NamesBecomeUtf8) {
  Scene scene;
  const RunResult r = extract(scene, ArchiveBuilder()
                                         .stored("CAF\x82.TXT", kA)
                                         .beginDirectory("\x9B\x9C")
                                         .stored("\xB0\xB1.TXT", kB)
                                         .endDirectory()
                                         .end());
  const std::string cafe = "CAF\xC3\xA9.TXT";
  const std::string dir = "\xC2\xA2\xC2\xA3";
  const std::string shade = "\xE2\x96\x91\xE2\x96\x92.TXT";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + extracting("out/" + cafe) + extracting("out/" + dir + "/" + shade));
  EXPECT_EQ(scene.list("out"), (std::vector<std::string>{cafe, dir}));
  EXPECT_EQ(scene.read("out/" + cafe), kA);
  EXPECT_EQ(scene.read("out/" + dir + "/" + shade), kB);
}

// The UTF-8 form of each of the 128 upper code-page-437 bytes, from an
// independent table: the system's iconv, run on the bytes 0x80 to 0xFF with
// a newline behind each.  Empty when iconv is missing or fails.
std::vector<std::string> iconvUpperHalf() {
  testing::TempDir dir;
  Bytes in;
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    in.push_back(static_cast<uint8_t>(b));
    in.push_back('\n');
  }
  testing::writeFile(dir / "in", in);
  const std::string command = "iconv -f CP437 -t UTF-8 '" + (dir / "in") + "' > '" + (dir / "out") + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  const Bytes out = testing::readFile(dir / "out");
  std::vector<std::string> chars(1);
  for (const uint8_t b : out) {
    if (b == '\n') {
      chars.emplace_back();
    } else {
      chars.back().push_back(static_cast<char>(b));
    }
  }
  chars.pop_back();  // behind the last newline
  return chars;
}

// Every upper code-page-437 byte in a member's name: the file on disk and
// the line on the console carry the character iconv gives for it.  Missing
// iconv skips, except in CI (CI set), where it fails.
TEST(Names, EveryUpperCodePage437ByteAsIconvHasIt) {
  if (std::system("command -v iconv >/dev/null 2>&1") != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "iconv is missing, and CI is set";
    GTEST_SKIP() << "iconv is not installed";
  }
  const std::vector<std::string> utf8 = iconvUpperHalf();
  ASSERT_EQ(utf8.size(), 128u) << "iconv -f CP437 -t UTF-8 failed";
  ArchiveBuilder archive;
  std::string expected = kBanner;
  std::vector<std::string> names;
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    archive.stored(std::string("N") + static_cast<char>(b) + ".TXT", Bytes{static_cast<uint8_t>(b)});
    const std::string name = "N" + utf8[b - 0x80] + ".TXT";
    expected += extracting("out/" + name);
    names.push_back(name);
  }
  Scene scene;
  const RunResult r = extract(scene, archive.end());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, expected);
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    const std::string& name = names[b - 0x80];
    ASSERT_TRUE(scene.exists("out/" + name)) << "byte " << std::hex << b << ": no file " << name;
    EXPECT_EQ(scene.read("out/" + name), Bytes{static_cast<uint8_t>(b)}) << name;
  }
  EXPECT_EQ(scene.list("out").size(), 128u);
}

TEST(Names, NameFieldEdges) {
  Scene scene;
  const RunResult r = extract(scene, ArchiveBuilder()
                                         .stored(std::string("N.TXT\0GARBAGE", 13), kA)  // bytes behind the NUL
                                         .stored("ABCDEFGH.TXT", kB)                    // twelve characters
                                         .stored("A$B.TXT", kA)                         // a '$' shown as it is
                                         .stored("LAST", kB)
                                         .end());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + extracting("out/N.TXT") + extracting("out/ABCDEFGH.TXT") + extracting("out/A$B.TXT") +
                          extracting("out/LAST"));
  EXPECT_EQ(scene.list("out"), (std::vector<std::string>{"A$B.TXT", "ABCDEFGH.TXT", "LAST", "N.TXT"}));
  EXPECT_EQ(scene.read("out/N.TXT"), kA);
  EXPECT_EQ(scene.read("out/A$B.TXT"), kA);
}

// outputPath has 1024 bytes of room behind the typed path for the '/', the
// directory levels and the entry's name.
ArchiveBuilder deepNest(const std::string& level, int depth) {
  ArchiveBuilder archive;
  for (int i = 0; i < depth; ++i) archive.beginDirectory(level);
  archive.stored("DEEP.TXT", kA);
  for (int i = 0; i < depth; ++i) archive.endDirectory();
  archive.stored("AFTER.TXT", kB).end();
  return archive;
}

std::string repeatLevel(const std::string& level, int depth) {
  std::string path;
  for (int i = 0; i < depth; ++i) path += level + "/";
  return path;
}

// Twelve CP437 0xB0 characters as written: three UTF-8 bytes each.
std::string shadeName() {
  std::string s;
  for (int i = 0; i < 12; ++i) s += "\xE2\x96\x91";
  return s;
}

TEST(Names, NestingThatFitsTheRoom) {
  struct Case {
    std::string level;  // as stored
    std::string shown;  // as written
    int depth;
  };
  const std::vector<Case> cases = {
      {"LEVELNAM.DIR", "LEVELNAM.DIR", 70},                                   // 1 + 70 * 13 + 8 bytes
      {std::string(12, '\xB0'), shadeName(), 25},                             // 1 + 25 * 37 + 8 bytes
  };
  for (const Case& c : cases) {
    Scene scene;
    scene.mkdir("out");
    scene.mkdir("out/" + c.shown);  // the first level exists already
    const RunResult r = extract(scene, deepNest(c.level, c.depth));
    const std::string deep = "out/" + repeatLevel(c.shown, c.depth) + "DEEP.TXT";
    EXPECT_EQ(r.status, 0) << c.depth;
    EXPECT_EQ(r.output, kBanner + extracting(deep) + extracting("out/AFTER.TXT")) << c.depth;
    ASSERT_TRUE(scene.exists(deep)) << c.depth;
    EXPECT_EQ(scene.read(deep), kA) << c.depth;
  }
}

// The edge of the room, byte by byte, behind the typed path "out": the '/'
// put behind it, 78 levels of 12 characters with their '/' (1,014 bytes)
// and a member name of 8 characters are 1,023 bytes, which fit with the NUL
// behind them; a name of 9 characters makes 1,024, which do not.
TEST(Names, PathRoomEdge) {
  struct Case {
    std::string name;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"ABCD.EFG", true},    // 1,023 bytes
      {"ABCD.EFGH", false},  // 1,024 bytes
      {"ABC.EFG", true},     // 1,022 bytes
  };
  for (const Case& c : cases) {
    ArchiveBuilder archive;
    for (int i = 0; i < 78; ++i) archive.beginDirectory("LEVELNAM.DIR");
    archive.stored(c.name, kA);
    for (int i = 0; i < 78; ++i) archive.endDirectory();
    archive.stored("AFTER.TXT", kB).end();
    Scene scene;
    const RunResult r = extract(scene, archive);
    const std::string behind = "/" + repeatLevel("LEVELNAM.DIR", 78) + c.name;
    ASSERT_EQ(behind.size(), 1 + 1014 + c.name.size());
    if (c.fits) {
      EXPECT_EQ(r.status, 0) << behind.size();
      EXPECT_EQ(r.output, kBanner + extracting("out" + behind) + extracting("out/AFTER.TXT")) << behind.size();
      ASSERT_TRUE(scene.exists("out" + behind)) << behind.size();
      EXPECT_EQ(scene.read("out" + behind), kA) << behind.size();
    } else {
      EXPECT_EQ(r.status, 1) << behind.size();
      EXPECT_EQ(r.output, kBanner + kProblem + kAdvice) << behind.size();
      EXPECT_FALSE(scene.exists("out/AFTER.TXT")) << behind.size();
    }
  }
}

TEST(Names, NestingBeyondTheRoomIsAProblem) {
  struct Case {
    std::string level;
    int depth;
  };
  const std::vector<Case> cases = {
      {"LEVELNAM.DIR", 90},            // 1 + 90 * 13 bytes
      {std::string(12, '\xB0'), 30},   // 1 + 30 * 37 bytes once written as UTF-8
  };
  for (const Case& c : cases) {
    Scene scene;
    const RunResult r = extract(scene, deepNest(c.level, c.depth));
    EXPECT_EQ(r.status, 1) << c.depth;
    EXPECT_EQ(r.output, kBanner + kProblem + kAdvice) << c.depth;
    EXPECT_FALSE(scene.exists("out/AFTER.TXT")) << c.depth;
  }
}

// ---- Date and time ----------------------------------------------------------------

TEST(DateTime, MemberFilesCarryTheHeaderStamp) {
  struct Case {
    const char* label;
    uint16_t date;
    uint16_t time;
    long long expected;
  };
  using testing::dosDate;
  using testing::dosTime;
  const auto rawDate = [](int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  };
  const auto rawTime = [](int hour, int minute, int twoSeconds) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | twoSeconds);
  };
  const std::vector<Case> cases = {
      {"ordinary", dosDate(2025, 1, 1), dosTime(12, 0, 0), utc(2025, 1, 1, 12, 0, 0)},
      {"earliest", dosDate(1980, 1, 1), dosTime(0, 0, 0), utc(1980, 1, 1, 0, 0, 0)},
      {"end of a century", dosDate(1999, 12, 31), dosTime(23, 59, 58), utc(1999, 12, 31, 23, 59, 58)},
      {"leap day", dosDate(2024, 2, 29), dosTime(6, 7, 8), utc(2024, 2, 29, 6, 7, 8)},
      {"latest", dosDate(2107, 12, 31), dosTime(23, 59, 58), utc(2107, 12, 31, 23, 59, 58)},
      {"month 0", rawDate(2020, 0, 15), rawTime(8, 0, 0), utc(2019, 12, 15, 8, 0, 0)},
      {"day 31 of a 30-day month", rawDate(2021, 4, 31), rawTime(9, 30, 0), utc(2021, 5, 1, 9, 30, 0)},
      {"day 0", rawDate(2021, 3, 0), rawTime(1, 2, 3), utc(2021, 2, 28, 1, 2, 6)},
      {"month 13", rawDate(2021, 13, 5), rawTime(0, 0, 0), utc(2022, 1, 5, 0, 0, 0)},
      {"60 seconds", rawDate(2022, 7, 4), rawTime(10, 20, 30), utc(2022, 7, 4, 10, 21, 0)},
      {"62 seconds", rawDate(2022, 7, 4), rawTime(10, 20, 31), utc(2022, 7, 4, 10, 21, 2)},
      {"hour 25 and minute 61", rawDate(2021, 6, 10), rawTime(25, 61, 0), utc(2021, 6, 11, 2, 1, 0)},
  };
  ArchiveBuilder archive;
  for (size_t i = 0; i < cases.size(); ++i) {
    EntryFields f;
    f.name = "D" + std::to_string(i) + ".TXT";
    f.data = testing::toBytes(cases[i].label);
    f.crc = testing::referenceCrc16(f.data);
    f.uncompressedSize = static_cast<uint32_t>(f.data.size());
    f.date = cases[i].date;
    f.time = cases[i].time;
    archive.entry(f);
  }
  archive.end();
  Scene scene;
  const RunResult r = extract(scene, archive);
  EXPECT_EQ(r.status, 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "out/D" + std::to_string(i) + ".TXT";
    ASSERT_TRUE(scene.exists(name)) << cases[i].label;
    EXPECT_EQ(scene.mtime(name), cases[i].expected) << cases[i].label;
  }
}

// ---- CRC verdict ------------------------------------------------------------------

TEST(CrcVerdict, MismatchEndsTheRunAndLeavesTheFile) {
  for (const bool quiet : {false, true}) {
    Scene scene;
    EntryFields bad;
    bad.name = "BAD.TXT";
    bad.data = kA;
    bad.crc = static_cast<uint16_t>(testing::referenceCrc16(kA) ^ 0x0100);
    bad.uncompressedSize = static_cast<uint32_t>(kA.size());
    bad.date = testing::dosDate(1990, 6, 15);
    bad.time = testing::dosTime(8, 30, 0);
    const RunResult r = extract(scene, ArchiveBuilder().stored("A.TXT", kB).entry(bad).stored("C.TXT", kB).end(),
                                quiet ? std::vector<std::string>{"/q"} : std::vector<std::string>{});
    EXPECT_EQ(r.status, 1) << quiet;
    EXPECT_EQ(r.output, quiet ? kCrcFailed : kBanner + extracting("out/A.TXT") + extracting("out/BAD.TXT") + kCrcFailed)
        << quiet;
    // Complete, stamped, and the later entry not extracted.
    EXPECT_EQ(scene.read("out/BAD.TXT"), kA) << quiet;
    EXPECT_EQ(scene.mtime("out/BAD.TXT"), utc(1990, 6, 15, 8, 30, 0)) << quiet;
    EXPECT_FALSE(scene.exists("out/C.TXT")) << quiet;
  }
}

// Known CRC-16 values, written into the headers as numbers.
TEST(CrcVerdict, KnownValues) {
  struct Case {
    std::string plain;
    uint16_t crc;
  };
  const std::vector<Case> cases = {{"abc", 0x9738}, {"123456789", 0xBB3D}};
  for (const Case& c : cases) {
    Scene scene;
    EntryFields f;
    f.name = "K.TXT";
    f.data = testing::toBytes(c.plain);
    f.crc = c.crc;
    f.uncompressedSize = static_cast<uint32_t>(c.plain.size());
    const RunResult r = extract(scene, ArchiveBuilder().entry(f).end());
    EXPECT_EQ(r.status, 0) << c.plain;
    EXPECT_EQ(r.output, kBanner + extracting("out/K.TXT")) << c.plain;
  }
}

TEST(CrcVerdict, EmptyMemberHasCrcZero) {
  Scene scene;
  EntryFields empty;
  empty.name = "EMPTY";
  empty.crc = 0;
  EntryFields wrong;
  wrong.name = "WRONG";
  wrong.crc = 1;
  const RunResult r = extract(scene, ArchiveBuilder().entry(empty).entry(wrong).end());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kBanner + extracting("out/EMPTY") + extracting("out/WRONG") + kCrcFailed);
  EXPECT_EQ(scene.read("out/EMPTY"), Bytes{});
  EXPECT_EQ(scene.read("out/WRONG"), Bytes{});
}

}  // namespace
}  // namespace brimle::e2e
