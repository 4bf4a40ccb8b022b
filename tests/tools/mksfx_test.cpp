// The self-extract builder, end to end: self-extracting files built from the
// real (stripped) extractor and run from another directory, and the builder's
// patching and refusals on small fake stubs.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>

#include "strip.h"
#include "support/archive_builder.h"
#include "support/run.h"

namespace brimle::testing {
namespace {

// The extractor's console texts, written out as the user sees them.
namespace text {
const std::string kBanner = "\r\nBRIMLE " BRIMLE_VERSION " - extracts the files of PUX archives\r\n";
const std::string kExtractingFile = "\r\n      Extracting file: ";
const std::string kFileExists = "\r\nFile already exists: ";
const std::string kOverwriteQuestion = "\r\nDo you want to overwrite it (Y or N) ? ";
const std::string kCannotOpenArchive = "\r\nUnable to open compressed file\r\n";
const std::string kFormatError = "\r\nFormat error - extra characters on command line - ignored\r\n";
}  // namespace text

constexpr size_t kMaxStubSize = 65535;  // bytes: the archive offset is 16 bits
constexpr size_t kBlockSize = 24;       // bytes of the settings block
constexpr size_t kNameSize = 13;        // bytes of its own-name field

const char kUsageLine[] = "usage: brimle-mksfx [-q] [-o] [-n NAME] [STUB] ARCHIVE OUTPUT\n";

const Bytes kAlpha = toBytes("alpha\r\n");
const Bytes kBravo = toBytes("bravo, one directory down\r\n");
const Bytes kOld = toBytes("old contents");

// A stored member at the top and a stored member inside a directory.
Bytes sampleArchive() {
  return ArchiveBuilder()
      .stored("A.TXT", kAlpha)
      .beginDirectory("SUB")
      .stored("B.TXT", kBravo)
      .endDirectory()
      .end()
      .bytes();
}

// What the extractor prints for the sample archive written under `prefix`
// (the output path as it shows it, with its '/').
std::string extractionLines(const std::string& prefix) {
  return text::kExtractingFile + prefix + "A.TXT" + text::kExtractingFile + prefix + "SUB/B.TXT";
}

void makeDirectory(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

void expectSampleExtracted(const std::string& dir) {
  ASSERT_EQ(listDirectory(dir), (std::vector<std::string>{"A.TXT", "SUB"}));
  EXPECT_EQ(readFile(dir + "/A.TXT"), kAlpha);
  ASSERT_TRUE(fileExists(dir + "/SUB/B.TXT"));
  EXPECT_EQ(readFile(dir + "/SUB/B.TXT"), kBravo);
}

// Runs the builder with its standard error joined to its standard output,
// under a umask that would take the execute bits from a plain open(0755).
RunResult runBuilder(const std::vector<std::string>& args, long fileSizeLimit = -1) {
  RunOptions options;
  options.fileSizeLimit = fileSizeLimit;
  options.program = "/bin/sh";
  options.args = {"-c", "umask 077; exec \"$0\" \"$@\" 2>&1", BRIMLE_MKSFX_BINARY};
  options.args.insert(options.args.end(), args.begin(), args.end());
  return run(options);
}

// ---- Self-extracting files built from the real extractor ------------------

class SelfExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(stripCopy(BRIMLE_BINARY, stub()), 0);
    const size_t size = readFile(stub()).size();
    // Sanitizer builds make the program several times larger; no such stub
    // can carry an archive.  Release and Debug builds fit.
    if (size > kMaxStubSize)
      GTEST_SKIP() << "the stripped extractor has " << size << " bytes, more than a stub can have";
    writeFile(archive(), sampleArchive());
    makeDirectory(dir_ / "elsewhere");
  }

  std::string stub() const { return dir_ / "stub"; }
  std::string archive() const { return dir_ / "sample.pux"; }
  std::string elsewhere() const { return dir_ / "elsewhere"; }

  // Builds `path` from `stub` (by default the shipped extractor's) and the
  // sample archive with the builder's `options`; the builder must succeed
  // silently.
  void build(const std::string& path, std::vector<std::string> options = {}, std::string from = "") {
    options.insert(options.end(), {from.empty() ? stub() : from, archive(), path});
    const RunResult r = runBuilder(options);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
  }

  // A fresh directory under the test's own.
  std::string newDirectory(const std::string& name) {
    const std::string path = dir_ / name;
    makeDirectory(path);
    return path;
  }

  TempDir dir_;
};

TEST_F(SelfExtract, ExtractsIntoThePathGivenOrTheCurrentDirectory) {
  const std::string sfx = newDirectory("sfx") + "/SELF.EXE";
  build(sfx);
  // The archive travels inside the self-extracting file.
  ASSERT_EQ(std::remove(archive().c_str()), 0);

  struct Case {
    const char* what;
    std::string out;                // where the files must land
    std::string cwd;
    std::vector<std::string> args;
    std::string shownPrefix;        // the output path as printed
  };
  const std::string absolute = newDirectory("absolute");
  const std::string relative = newDirectory("relative");
  const std::string current = newDirectory("current");
  const std::vector<Case> cases = {
      {"absolute path", absolute, elsewhere(), {absolute}, absolute + "/"},
      {"relative path", relative, elsewhere(), {"../relative"}, "../relative/"},
      {"no path: the current directory", current, current, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    options.program = sfx;
    options.cwd = c.cwd;
    options.args = c.args;
    const RunResult r = run(options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, text::kBanner + extractionLines(c.shownPrefix));
    expectSampleExtracted(c.out);
  }
  EXPECT_TRUE(listDirectory(elsewhere()).empty());
}

TEST_F(SelfExtract, QuietAndOverwriteDefaultsComeFromTheBuilder) {
  enum class Shown { Nothing, Progress, Question };
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool existing;       // A.TXT holds kOld before the run
    std::string input;   // answers on standard input
    Shown shown;
    const Bytes* alpha;  // A.TXT afterwards
    bool bravo;          // SUB/B.TXT was extracted
  };
  const std::vector<Case> cases = {
      {"-q: nothing printed", {"-q"}, false, "", Shown::Nothing, &kAlpha, true},
      {"-o: overwritten without a question", {"-o"}, true, "", Shown::Progress, &kAlpha, true},
      {"-q -o: overwritten silently", {"-q", "-o"}, true, "", Shown::Nothing, &kAlpha, true},
      // Quiet mode that meets an existing file ends the run, successfully.
      {"-q: an existing file stops the run", {"-q"}, true, "", Shown::Nothing, &kOld, false},
      // Without -o the question is asked; "n" declines it and ends the run.
      {"no option: the question is asked", {}, true, "n\n", Shown::Question, &kOld, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "case" + std::to_string(n++);
    const std::string home = newDirectory(name + "-sfx");
    build(home + "/SELF.EXE", c.options);
    const std::string out = newDirectory(name);
    if (c.existing) writeFile(out + "/A.TXT", kOld);

    RunOptions options;
    options.program = home + "/SELF.EXE";
    options.cwd = elsewhere();
    options.args = {out};
    options.input = c.input;
    const RunResult r = run(options);
    EXPECT_EQ(r.status, 0);
    std::string expected;
    if (c.shown == Shown::Progress) expected = text::kBanner + extractionLines(out + "/");
    if (c.shown == Shown::Question)
      expected = text::kBanner + text::kFileExists + out + "/A.TXT" + text::kOverwriteQuestion;
    EXPECT_EQ(r.output, expected);
    EXPECT_EQ(readFile(out + "/A.TXT"), *c.alpha);
    EXPECT_EQ(fileExists(out + "/SUB/B.TXT"), c.bravo);
    if (c.bravo) {
      EXPECT_EQ(readFile(out + "/SUB/B.TXT"), kBravo);
    }
  }
}

// Without a path of its own (no /proc, a bare program name not on PATH) the
// extractor opens the name stored in its block, in the current directory:
// the one given with -n, else the output's name when it fits in 12 bytes,
// else the stub's name (BRIMLE, matched ignoring case).  Only the test build
// can be told that there is no /proc.
TEST_F(SelfExtract, OpensTheStoredNameWithoutAnOwnPath) {
  const std::string testStub = dir_ / "test-stub";
  ASSERT_EQ(stripCopy(BRIMLE_TEST_BINARY, testStub), 0);
  if (readFile(testStub).size() > kMaxStubSize) GTEST_SKIP() << "the stripped test build is too large for a stub";
  struct Case {
    const char* what;
    std::string builtName;
    std::vector<std::string> options;
    std::string runName;  // the file is renamed to this before the run
    bool opens;
  };
  const std::vector<Case> cases = {
      {"the output's name", "SELF.EXE", {}, "SELF.EXE", true},
      {"-n wins over the output's name", "built.out", {"-n", "PACK.EXE"}, "PACK.EXE", true},
      {"an output name of 12 bytes", "ABCDEFGH.EXE", {}, "ABCDEFGH.EXE", true},
      {"an output name of 13 bytes keeps the stub's", "ABCDEFGHI.EXE", {}, "brimle", true},
      {"a renamed file is not found", "SELF.EXE", {}, "OTHER.EXE", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "case" + std::to_string(n++);
    const std::string home = newDirectory(name + "-sfx");
    build(home + "/" + c.builtName, c.options, testStub);
    ASSERT_EQ(std::rename((home + "/" + c.builtName).c_str(), (home + "/" + c.runName).c_str()), 0);
    const std::string out = newDirectory(name);

    RunOptions options;
    options.program = home + "/" + c.runName;
    options.argv0 = c.runName;
    options.cwd = home;
    options.args = {out};
    options.env = {{"BRIMLE_NO_OWN_PATH", "1"}, {"PATH", elsewhere()}};
    const RunResult r = run(options);
    if (c.opens) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.output, text::kBanner + extractionLines(out + "/"));
      expectSampleExtracted(out);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.output, text::kBanner + text::kCannotOpenArchive);
      EXPECT_TRUE(listDirectory(out).empty());
    }
  }
}

// In self-extract mode the first plain token is the output path; a second
// one draws the format-error line, and the rest of the line is not read.
TEST_F(SelfExtract, CommandLineTakesOnlyThePath) {
  const std::string sfx = newDirectory("sfx") + "/SELF.EXE";
  build(sfx);
  struct Case {
    const char* what;
    std::vector<std::string> args;  // OUT stands for the output directory
    bool printed;
  };
  const std::vector<Case> cases = {
      {"a second token", {"OUT", "EXTRA"}, true},
      {"an option behind it is not read", {"OUT", "EXTRA", "/q"}, true},
      {"quiet mode before it hides the line", {"-q", "OUT", "EXTRA"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = newDirectory("case" + std::to_string(n++));
    RunOptions options;
    options.program = sfx;
    options.cwd = elsewhere();
    for (const std::string& a : c.args) options.args.push_back(a == "OUT" ? out : a);
    const RunResult r = run(options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, c.printed ? text::kFormatError + (text::kBanner + extractionLines(out + "/")) : "");
    expectSampleExtracted(out);
    EXPECT_TRUE(listDirectory(elsewhere()).empty());
  }
}

// ---- Patching and refusals on fake stubs --------------------------------------

// A settings block as the extractor stores it, with a name of at most 12
// bytes padded with NULs.
Bytes settingsBlock(uint8_t quiet, uint8_t overwrite, uint8_t selfExtract, uint16_t offset, const std::string& name,
                    uint8_t lastReserved = 0x01) {
  Bytes b = {'{', quiet, overwrite, selfExtract, static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8),
             0x80, 0x04, 0x99, lastReserved, '}'};
  for (size_t i = 0; i < kNameSize; ++i) b.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
  return b;
}

// `size` filler bytes that hold neither marker nor reserved byte, with
// `blocks` laid over them at their offsets.
Bytes fakeStub(size_t size, const std::vector<std::pair<size_t, Bytes>>& blocks) {
  Bytes stub(size);
  for (size_t i = 0; i < size; ++i) stub[i] = static_cast<uint8_t>(0x10 + i % 100);
  for (const auto& [at, block] : blocks) std::copy(block.begin(), block.end(), stub.begin() + static_cast<long>(at));
  return stub;
}

TEST(MksfxPatch, PatchesTheOneBlockAndAppendsTheArchive) {
  const Bytes stored = settingsBlock(0, 0, 0, 0, "BRIMLE");
  const Bytes storedLong = settingsBlock(1, 1, 0, 0, "LONGNAME.EXE");
  const Bytes nearMiss = settingsBlock(0, 0, 0, 0, "NOT.ME", 0x02);
  struct Case {
    const char* what;
    Bytes stub;
    std::vector<std::string> options;
    std::string outputName;
    size_t blockAt;
    Bytes patched;
  };
  const std::vector<Case> cases = {
      {"block at the start, named after the output", fakeStub(100, {{0, stored}}), {}, "SELF.EXE", 0,
       settingsBlock(0, 0, 1, 100, "SELF.EXE")},
      {"block in the last 24 bytes, -q -o and a short -n over a long name",
       fakeStub(1000, {{1000 - kBlockSize, storedLong}}), {"-q", "-o", "-n", "A.B"}, "SELF.EXE", 1000 - kBlockSize,
       settingsBlock(1, 1, 1, 1000, "A.B")},
      {"a stub of 65535 bytes, an output name too long to store", fakeStub(kMaxStubSize, {{40000, storedLong}}), {},
       "a-long-output-name.bin", 40000, settingsBlock(0, 0, 1, 0xFFFF, "LONGNAME.EXE")},
      {"wrong reserved bytes are no block", fakeStub(500, {{10, nearMiss}, {200, stored}}), {"-n", "ABCDEFGH.EXE"},
       "x", 200, settingsBlock(0, 0, 1, 500, "ABCDEFGH.EXE")},
  };
  const Bytes archive = sampleArchive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir / "stub", c.stub);
    writeFile(dir / "a.pux", archive);
    // A longer file in the way must be replaced, not overwritten in part.
    writeFile(dir / c.outputName, Bytes(70000, 0xEE));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {dir / "stub", dir / "a.pux", dir / c.outputName});
    const RunResult r = runBuilder(args);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");

    Bytes expected = c.stub;
    std::copy(c.patched.begin(), c.patched.end(), expected.begin() + static_cast<long>(c.blockAt));
    expected.insert(expected.end(), archive.begin(), archive.end());
    EXPECT_EQ(readFile(dir / c.outputName), expected);
    struct stat st {};
    ASSERT_EQ(::stat((dir / c.outputName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
}

TEST(MksfxRefusal, RefusesWithAMessageAndLeavesNoOutput) {
  const Bytes block = settingsBlock(0, 0, 0, 0, "BRIMLE");
  struct Case {
    const char* what;
    std::optional<Bytes> stub;      // none: no stub file
    std::vector<std::string> args;  // STUB, ARCHIVE, OUTPUT stand for the paths
    std::string message;            // part of what is printed
    bool usage;                     // the usage line is printed too
    long fileSizeLimit = -1;        // bytes a file may have, -1: no limit
  };
  const std::vector<Case> cases = {
      {"a stub of 65536 bytes", fakeStub(kMaxStubSize + 1, {{100, block}}), {"STUB", "ARCHIVE", "OUTPUT"},
       "larger than 65535 bytes", false},
      {"a stub without the block", fakeStub(5000, {}), {"STUB", "ARCHIVE", "OUTPUT"}, "no settings block", false},
      {"a stub shorter than a block", Bytes(block.begin(), block.end() - 1), {"STUB", "ARCHIVE", "OUTPUT"},
       "no settings block", false},
      {"a stub with two blocks", fakeStub(5000, {{100, block}, {3000, block}}), {"STUB", "ARCHIVE", "OUTPUT"},
       "more than one settings block", false},
      {"a missing stub", std::nullopt, {"STUB", "ARCHIVE", "OUTPUT"}, "cannot open stub", false},
      {"a missing archive", fakeStub(100, {{0, block}}), {"STUB", "MISSING", "OUTPUT"}, "cannot open archive", false},
      {"an output in a missing directory", fakeStub(100, {{0, block}}), {"STUB", "ARCHIVE", "NODIR/OUT"},
       "cannot create output", false},
      {"a write that fails halfway", fakeStub(5000, {{0, block}}), {"STUB", "ARCHIVE", "OUTPUT"},
       "cannot write output", false, 4096},
      {"the output is the archive", fakeStub(100, {{0, block}}), {"STUB", "ARCHIVE", "ARCHIVE"},
       "is the archive itself", false},
      {"no arguments", fakeStub(100, {{0, block}}), {}, "are needed", true},
      {"one argument", fakeStub(100, {{0, block}}), {"ARCHIVE"}, "are needed", true},
      {"four arguments", fakeStub(100, {{0, block}}), {"STUB", "ARCHIVE", "OUTPUT", "MORE"}, "too many", true},
      {"an unknown option", fakeStub(100, {{0, block}}), {"-x", "STUB", "ARCHIVE", "OUTPUT"}, "unknown option -x",
       true},
      {"-n without its name", fakeStub(100, {{0, block}}), {"STUB", "ARCHIVE", "OUTPUT", "-n"}, "-n needs a name",
       true},
      {"a name of 13 bytes", fakeStub(100, {{0, block}}), {"-n", "ABCDEFGHI.EXE", "STUB", "ARCHIVE", "OUTPUT"},
       "1 to 12 bytes", true},
      {"an empty name", fakeStub(100, {{0, block}}), {"-n", "", "STUB", "ARCHIVE", "OUTPUT"}, "1 to 12 bytes", true},
  };
  const Bytes archive = sampleArchive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.stub) writeFile(dir / "stub", *c.stub);
    writeFile(dir / "a.pux", archive);
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      if (a == "STUB") args.push_back(dir / "stub");
      else if (a == "ARCHIVE") args.push_back(dir / "a.pux");
      else if (a == "OUTPUT") args.push_back(dir / "out");
      else if (a == "MISSING" || a == "NODIR/OUT") args.push_back(dir / a);
      else args.push_back(a);
    }
    const RunResult r = runBuilder(args, c.fileSizeLimit);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(kUsageLine) != std::string::npos, c.usage) << r.output;
    EXPECT_FALSE(fileExists(dir / "out"));
    EXPECT_EQ(readFile(dir / "a.pux"), archive);
  }
}

// Without a STUB argument the brimle next to brimle-mksfx is the stub: in
// the build tree that is the program just built, which works as one as it
// is.
TEST(MksfxDefaultStub, TheProgramBesideTheBuilderIsTheStub) {
  TempDir dir;
  writeFile(dir / "a.pux", sampleArchive());
  const RunResult built = runBuilder({dir / "a.pux", dir / "sfx"});
  if (built.status != 0 && built.output.find("larger than 65535 bytes") != std::string::npos)
    GTEST_SKIP() << "this build's brimle is too large to be a stub (a sanitizer build)";
  ASSERT_EQ(built.status, 0) << built.output;
  RunOptions extract;
  extract.program = dir / "sfx";
  extract.args = {dir / "out", "/q"};
  std::filesystem::create_directory(std::string(dir / "out"));
  EXPECT_EQ(testing::run(extract).status, 0);
  EXPECT_EQ(readFile(dir / "out/A.TXT"), kAlpha);
  EXPECT_EQ(readFile(dir / "out/SUB/B.TXT"), kBravo);
}

TEST(MksfxHelp, PrintsItsUsageOnStandardOutputAndSucceeds) {
  RunOptions options;
  options.program = BRIMLE_MKSFX_BINARY;
  options.args = {"--help"};
  const RunResult r = run(options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.rfind(kUsageLine, 0), 0u) << r.output;
  EXPECT_NE(r.output.find("-n NAME"), std::string::npos);
}

}  // namespace
}  // namespace brimle::testing
