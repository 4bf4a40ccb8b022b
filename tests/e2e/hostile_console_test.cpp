// What the archive sends to the terminal is inert, the program's bounds on
// reading answers and writing files hold, and the shipped program ignores
// the test settings.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace brimle::e2e {
namespace {

const Bytes kOld = testing::toBytes("old contents, must survive\r\n");
const Bytes kA = testing::toBytes("contents of A\r\n");

// ---- Control bytes and '$' from the archive ------------------------------------------

// Names as stored, as written on disk (the same bytes) and as shown.
struct NameCase {
  std::string stored;
  std::string shown;
};

const std::vector<NameCase> kNames = {
    {"\x1B]52;c;QQ\x07", "^[]52;c;QQ^G"},  // a clipboard write
    {"\x1B[2J\x1B[6n", "^[[2J^[[6n"},     // a screen clear and a cursor-position query
    {"A\rB\bC.TXT", "A^MB^HC.TXT"},
    {"DEL\x7F.TXT", "DEL^?.TXT"},
    {"A$B.TXT", "A$B.TXT"},
    {"\x01\x1F\t.TXT", "^A^_^I.TXT"},
    {"~^ok.TXT", "~^ok.TXT"},  // printable bytes around a caret pass unchanged
};

TEST(ConsoleSafety, NamesAreShownInertAndWrittenAsStored) {
  ArchiveBuilder archive;
  std::string expected = kBanner;
  std::vector<std::string> onDisk;
  for (const NameCase& c : kNames) {
    archive.stored(c.stored, kA);
    expected += extracting("out/" + c.shown);
    onDisk.push_back(c.stored);
  }
  archive.beginDirectory("D\x1B[1m").stored("IN\x07.TXT", kA).endDirectory().end();
  expected += extracting("out/D^[[1m/IN^G.TXT");
  onDisk.push_back("D\x1B[1m");
  std::sort(onDisk.begin(), onDisk.end());

  Scene scene;
  const RunResult r = extract(scene, archive);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(scene.list("out"), onDisk);
  for (const NameCase& c : kNames) EXPECT_EQ(scene.read("out/" + c.stored), kA) << c.shown;
  EXPECT_EQ(scene.read("out/D\x1B[1m/IN\x07.TXT"), kA);
}

// The question and the failure line show the name inert as well.
TEST(ConsoleSafety, QuestionAndFailureLinesShowTheNameInert) {
  {
    Scene scene;
    scene.mkdir("out");
    scene.write("out/Q\x1B[H$.TXT", kOld);
    const RunResult r = extract(scene, ArchiveBuilder().stored("Q\x1B[H$.TXT", kA).end(), {}, {}, -1, "n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, kBanner + overwriteQuestion("out/Q^[[H$.TXT"));
    EXPECT_EQ(scene.read("out/Q\x1B[H$.TXT"), kOld);
  }
  {
    Scene scene;
    scene.mkdir("out");
    scene.mkdir("out/F\r$\x7F");
    const RunResult r = extract(scene, ArchiveBuilder().stored("F\r$\x7F", kA).end(), {"/o"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, kBanner + cannotCreate("out/F^M$^?") + kAdvice);
  }
}

TEST(ConsoleSafety, DescriptionsAreShownInert) {
  struct Case {
    std::string text;   // stored, a NUL behind it
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"Title\x1B]0;pwned\x07", "Title^[]0;pwned^G"},
      {"Costs $5\r\n", "Costs $5^M^J"},
      {"Bell\x07 back\b\b", "Bell^G back^H^H"},
      {"\x7F$", "^?$"},
  };
  for (const Case& c : cases) {
    Scene scene;
    const RunResult r = extract(scene, ArchiveBuilder()
                                           .info(21, {{0, testing::toBytes(c.text + std::string(1, '\0'))}})
                                           .stored("A.TXT", kA)
                                           .end());
    EXPECT_EQ(r.status, 0) << c.shown;
    EXPECT_EQ(r.output, kBanner + infoLineIndented(c.shown)) << c.shown;
  }
}

// ---- Answers of bounded length -------------------------------------------------------

TEST(AnswerBounds, LongLinesAndEndlessInputFailTheAnswer) {
  const std::string line4095 = std::string(4095, 'x') + "\n";
  std::string fifteenLines;
  for (int i = 0; i < 15; ++i) fifteenLines += line4095;
  struct Case {
    const char* label;
    std::string input;
    int prompts;  // "Please respond" lines
    bool yes;     // else a failed answer: status 1
  };
  const std::vector<Case> cases = {
      {"a line of 4096 bytes is read", std::string(4096, 'x') + "\ny\n", 1, true},
      {"a line of 4097 bytes fails", std::string(4097, 'x') + "\ny\n", 0, false},
      {"a long line of a usable answer is read", "y" + std::string(4095, 'x') + "\n", 0, true},
      {"an answer within 65536 bytes", fifteenLines + std::string(4093, 'x') + "\ny\n", 16, true},
      {"an answer beyond 65536 bytes", fifteenLines + std::string(4094, 'x') + "\ny\n", 16, false},
      {"65536 bytes without an answer", fifteenLines + line4095 + "y\n", 16, false},
  };
  for (const Case& c : cases) {
    Scene scene;
    scene.mkdir("out");
    scene.write("out/A.TXT", kOld);
    const RunResult r = extract(scene, ArchiveBuilder().stored("A.TXT", kA).end(), {}, {}, -1, c.input);
    std::string expected = kBanner + overwriteQuestion("out/A.TXT");
    for (int i = 0; i < c.prompts; ++i) expected += kRespond;
    if (c.yes) expected += extracting("out/A.TXT");
    EXPECT_EQ(r.status, c.yes ? 0 : 1) << c.label;
    EXPECT_EQ(r.output, expected) << c.label;
    EXPECT_EQ(scene.read("out/A.TXT"), c.yes ? kA : kOld) << c.label;
  }
}

TEST(AnswerBounds, StandardInputFromDevZero) {
  Scene scene;
  scene.mkdir("out");
  scene.write("out/A.TXT", kOld);
  scene.archive(ArchiveBuilder().stored("A.TXT", kA).end());
  RunOptions options;
  options.args = {"DATA", "out"};
  options.cwd = scene.path();
  options.inputPath = "/dev/zero";
  const RunResult r = testing::run(options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kBanner + overwriteQuestion("out/A.TXT"));
  EXPECT_EQ(scene.read("out/A.TXT"), kOld);
}

// ---- A file size limit -------------------------------------------------------------

// `ulimit -f 8` (4096 bytes in the shell) in a child that leaves SIGXFSZ at
// its default: the over-limit write fails with the write message and the
// console reaches the user.
TEST(FileSizeLimit, UlimitInAChildEndsWithTheWriteMessage) {
  const Bytes big = literalBytes(10000);
  Scene scene;
  scene.mkdir("out");
  scene.archive(ArchiveBuilder().stored("SMALL.TXT", kA).stored("BIG.BIN", big).stored("LAST.TXT", kA).end());
  RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "trap - XFSZ; ulimit -f 8 && exec \"$0\" DATA out", BRIMLE_BINARY};
  options.cwd = scene.path();
  const RunResult r = testing::run(options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kBanner + extracting("out/SMALL.TXT") + extracting("out/BIG.BIN") + kCannotWrite);
  // The file that could not be written whole is removed.
  EXPECT_EQ(scene.list("out"), std::vector<std::string>{"SMALL.TXT"});
}

// ---- Test settings ---------------------------------------------------------------------

// Each setting changes what the test build does, and nothing of what the
// shipped program does.
TEST(TestSettings, OnlyTheTestBuildObeysThem) {
  struct Case {
    const char* name;
    const char* value;
    std::string testBuildTail;  // how the test build's run ends
  };
  const std::vector<Case> cases = {
      {"BRIMLE_DOS_PARAGRAPHS", "2561", kNotEnoughMemory},
      {"BRIMLE_DOS_REFUSE_ONCE", "40977", kNotEnoughMemory},
      {"BRIMLE_READ_FAILS_AFTER", "0", kCannotRead},
  };
  for (const Case& c : cases) {
    for (const bool shipped : {true, false}) {
      Scene scene;
      scene.mkdir("out");
      scene.archive(ArchiveBuilder().stored("A.TXT", kA).end());
      const RunResult r =
          scene.run({"DATA", "out"}, "", {{c.name, c.value}}, -1, shipped ? BRIMLE_BINARY : BRIMLE_TEST_BINARY);
      if (shipped) {
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.output, kBanner + extracting("out/A.TXT")) << c.name;
        EXPECT_EQ(scene.read("out/A.TXT"), kA) << c.name;
      } else {
        EXPECT_EQ(r.status, 1) << c.name;
        ASSERT_GE(r.output.size(), c.testBuildTail.size()) << c.name;
        EXPECT_EQ(r.output.substr(r.output.size() - c.testBuildTail.size()), c.testBuildTail) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace brimle::e2e
