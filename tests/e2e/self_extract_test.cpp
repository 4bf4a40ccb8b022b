// Self-extract mode: a copy of the program whose settings block is patched
// the way a self-extract builder patches it, with the archive behind it.  The
// shipped program opens its own file through /proc, wherever it is run from
// and by whatever name.  The test build can be told that there is no /proc;
// it then finds itself by its first argument, by PATH, and last by the name
// stored in the block, in the current directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "tools/strip.h"

namespace brimle::e2e {
namespace {

struct Settings {
  uint8_t quiet = 0;
  uint8_t overwrite = 0;
  uint16_t archiveOffset = 0;
  std::string name = "SFX.EXE";  // at most 12 characters
};

// A copy of the program `from` with its settings block patched.  The block
// is found by its markers and its two reserved words.
Bytes patchedCopy(const Settings& s, const std::string& from) {
  Bytes program = testing::readFile(from);
  size_t at = std::string::npos;
  int found = 0;
  for (size_t i = 0; i + 24 <= program.size(); ++i) {
    if (program[i] == '{' && program[i + 6] == 0x80 && program[i + 7] == 0x04 && program[i + 8] == 0x99 &&
        program[i + 9] == 0x01 && program[i + 10] == '}') {
      at = i;
      ++found;
    }
  }
  EXPECT_EQ(found, 1) << "settings block not found once in the program";
  if (found != 1) return program;
  program[at + 1] = s.quiet;
  program[at + 2] = s.overwrite;
  program[at + 3] = 1;
  program[at + 4] = static_cast<uint8_t>(s.archiveOffset);
  program[at + 5] = static_cast<uint8_t>(s.archiveOffset >> 8);
  for (size_t i = 0; i < 13; ++i) program[at + 11 + i] = i < s.name.size() ? static_cast<uint8_t>(s.name[i]) : 0;
  return program;
}

void makeExecutable(const std::string& path) { EXPECT_EQ(::chmod(path.c_str(), 0755), 0) << path; }

const Bytes kPlain = testing::toBytes("self-extracted\r\n");
const Bytes kPlanted = testing::toBytes("planted, must not be extracted\r\n");
const Bytes kInCurrent = testing::toBytes("a program of the same name in the current directory\r\n");

Bytes archiveOf(const Bytes& contents) { return ArchiveBuilder().stored("A.TXT", contents).end().bytes(); }

// `offset` bytes that are no archive, then the archive of `contents`.
Bytes behindOffset(uint16_t offset, const Bytes& contents) {
  Bytes file(offset, 'Z');
  const Bytes archive = archiveOf(contents);
  file.insert(file.end(), archive.begin(), archive.end());
  return file;
}

// Writes the program `from`, stripped as it is shipped and patched with `s`,
// with the archive of `contents` right behind it (the offset is the stripped
// program's size), as `relative` in the scene, executable; gives its path,
// or an empty string when the program is too large to carry an archive
// (sanitizer builds).
std::string selfExtractingFile(const Scene& scene, Settings s, const std::string& relative,
                               const std::string& from = BRIMLE_BINARY, const Bytes& contents = kPlain) {
  const std::string stripped = scene.path(relative + ".stripped");
  EXPECT_EQ(testing::stripCopy(from, stripped), 0);
  const size_t size = testing::readFile(stripped).size();
  if (size > 65535) return "";
  s.archiveOffset = static_cast<uint16_t>(size);
  Bytes file = patchedCopy(s, stripped);
  ::unlink(stripped.c_str());
  const Bytes archive = archiveOf(contents);
  file.insert(file.end(), archive.begin(), archive.end());
  const std::string path = scene.write(relative, file);
  makeExecutable(path);
  return path;
}

#define SKIP_WHEN_TOO_LARGE(program) \
  if ((program).empty()) GTEST_SKIP() << "the stripped program is too large to carry an archive"

// Runs `program` with `argv0` as its first argument, in the scene's
// directory `cwd`, with TZ=UTC.
RunResult runAs(const Scene& scene, const std::string& program, const std::string& argv0,
                const std::vector<std::string>& args, const std::string& cwd,
                std::vector<std::pair<std::string, std::string>> env = {}) {
  RunOptions options;
  options.program = program;
  options.argv0 = argv0;
  options.args = args;
  options.cwd = scene.path(cwd);
  env.emplace_back("TZ", "UTC");
  options.env = std::move(env);
  return testing::run(options);
}

const std::vector<std::pair<std::string, std::string>> kNoProc = {{"BRIMLE_NO_OWN_PATH", "1"}};

TEST(SelfExtract, CommandLineGivesOnlyOptionsAndPath) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string output;
    std::string file;  // where A.TXT lands
  };
  const std::vector<Case> cases = {
      {"path", {"out"}, kBanner + extracting("out/A.TXT"), "out/A.TXT"},
      {"no path", {}, kBanner + extracting("A.TXT"), "A.TXT"},
      {"second plain token", {"out", "EXTRA"}, kFormatError + kBanner + extracting("out/A.TXT"), "out/A.TXT"},
      {"option behind the extra token", {"out", "EXTRA", "/q"}, kFormatError + kBanner + extracting("out/A.TXT"),
       "out/A.TXT"},
      {"quiet", {"/q", "out"}, "", "out/A.TXT"},
  };
  for (const Case& c : cases) {
    Scene scene;
    scene.mkdir("out");
    const std::string program = selfExtractingFile(scene, Settings{}, "SFX.EXE");
    SKIP_WHEN_TOO_LARGE(program);
    const RunResult r = scene.run(c.args, "", {}, -1, program);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.output, c.output) << c.label;
    ASSERT_TRUE(scene.exists(c.file)) << c.label;
    EXPECT_EQ(scene.read(c.file), kPlain) << c.label;
  }
}

// The shipped program opens its own file from any directory and through a
// symbolic link, never a file of its stored name in the current directory,
// whatever the test settings say.
TEST(SelfExtract, ShippedProgramOpensItsOwnFile) {
  struct Case {
    const char* label;
    std::string program;  // relative to the scene
    std::string argv0;    // empty: the program's full path
    std::vector<std::pair<std::string, std::string>> env;
  };
  const std::vector<Case> cases = {
      {"from another directory", "home/SFX.EXE", "", {}},
      {"through a symbolic link", "links/run-me", "", {}},
      {"by a bare name not on PATH", "home/SFX.EXE", "SFX.EXE", {{"PATH", "/nonexistent"}}},
      {"told by the test setting that there is no /proc", "home/SFX.EXE", "SFX.EXE",
       {{"BRIMLE_NO_OWN_PATH", "1"}, {"PATH", "/nonexistent"}}},
  };
  for (const Case& c : cases) {
    Scene scene;
    scene.mkdir("home");
    scene.mkdir("links");
    scene.mkdir("work");
    scene.mkdir("work/out");
    const std::string program = selfExtractingFile(scene, Settings{}, "home/SFX.EXE");
    SKIP_WHEN_TOO_LARGE(program);
    ASSERT_EQ(::symlink(program.c_str(), scene.path("links/run-me").c_str()), 0);
    scene.write("work/SFX.EXE", behindOffset(0, kPlanted));
    const std::string path = scene.path(c.program);
    const RunResult r = runAs(scene, path, c.argv0.empty() ? path : c.argv0, {"out"}, "work", c.env);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.output, kBanner + extracting("out/A.TXT")) << c.label;
    ASSERT_TRUE(scene.exists("work/out/A.TXT")) << c.label;
    EXPECT_EQ(scene.read("work/out/A.TXT"), kPlain) << c.label;
  }
}

// Without /proc (test build): the first argument when it holds a '/', else
// the first executable file of that name on PATH, and only then the stored
// name in the current directory.
TEST(SelfExtract, OwnFileWithoutProc) {
  struct Case {
    const char* label;
    std::string argv0;  // PROG stands for the program's full path
    std::string path;   // PATH; SCENE stands for the scene's directory
    const Bytes* extracted;  // kPlain: its own archive; kPlanted: the stored name's
  };
  const std::vector<Case> cases = {
      {"a full path", "PROG", "/nonexistent", &kPlain},
      {"a relative path", "../home/sfx", "/nonexistent", &kPlain},
      {"a bare name on PATH", "sfx", "/nonexistent:SCENE/home", &kPlain},
      {"a file of the name without execute permission comes first", "sfx", "SCENE/plain:SCENE/home", &kPlain},
      {"an empty PATH entry is the current directory", "sfx", "/nonexistent::SCENE/home", &kInCurrent},
      {"a bare name not on PATH", "sfx", "/nonexistent", &kPlanted},
  };
  for (const Case& c : cases) {
    Scene scene;
    scene.mkdir("home");
    scene.mkdir("plain");
    scene.mkdir("work");
    scene.mkdir("work/out");
    const std::string program = selfExtractingFile(scene, Settings{}, "home/sfx", BRIMLE_TEST_BINARY);
    SKIP_WHEN_TOO_LARGE(program);
    scene.write("plain/sfx", testing::toBytes("not a program"));
    // In the current directory: the stored name and an executable "sfx",
    // each with another archive at the same offset.
    const auto offset = static_cast<uint16_t>(testing::readFile(program).size() - archiveOf(kPlain).size());
    scene.write("work/SFX.EXE", behindOffset(offset, kPlanted));
    scene.write("work/sfx", behindOffset(offset, kInCurrent));
    makeExecutable(scene.path("work/sfx"));

    std::string searchPath = c.path;
    for (size_t at; (at = searchPath.find("SCENE")) != std::string::npos;) searchPath.replace(at, 5, scene.path());
    std::vector<std::pair<std::string, std::string>> env = kNoProc;
    env.emplace_back("PATH", searchPath);
    const RunResult r = runAs(scene, program, c.argv0 == "PROG" ? program : c.argv0, {"out"}, "work", env);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.output, kBanner + extracting("out/A.TXT")) << c.label;
    ASSERT_TRUE(scene.exists("work/out/A.TXT")) << c.label;
    EXPECT_EQ(scene.read("work/out/A.TXT"), *c.extracted) << c.label;
  }
}

// The offset is an unsigned 16-bit distance: one above 32767 must not turn
// into a move backwards.  The stored name's file, found without /proc,
// holds the archive behind the offset (test build).
TEST(SelfExtract, ArchiveOffsets) {
  for (const uint16_t offset : {uint16_t{0}, uint16_t{1}, uint16_t{40000}, uint16_t{65535}}) {
    Scene scene;
    scene.mkdir("out");
    const Settings s{0, 0, offset, "PACK.EXE"};
    const std::string program = scene.write("sfx-program", patchedCopy(s, BRIMLE_TEST_BINARY));
    makeExecutable(program);
    scene.write(s.name, behindOffset(offset, kPlain));
    std::vector<std::pair<std::string, std::string>> env = kNoProc;
    env.emplace_back("PATH", "/nonexistent");
    const RunResult r = runAs(scene, program, "sfx-program", {"out"}, "", env);
    EXPECT_EQ(r.status, 0) << offset;
    EXPECT_EQ(r.output, kBanner + extracting("out/A.TXT")) << offset;
    ASSERT_TRUE(scene.exists("out/A.TXT")) << offset;
    EXPECT_EQ(scene.read("out/A.TXT"), kPlain) << offset;
  }
}

TEST(SelfExtract, UsageTextIsTheSameAsInNormalMode) {
  Scene scene;
  const std::string program = selfExtractingFile(scene, Settings{}, "SFX.EXE");
  SKIP_WHEN_TOO_LARGE(program);
  const RunResult normal = scene.run({"/x"});
  const RunResult selfExtract = scene.run({"/x"}, "", {}, -1, program);
  EXPECT_EQ(selfExtract.status, 1);
  EXPECT_EQ(selfExtract.output.substr(0, kUsageHead.size()), kUsageHead);
  EXPECT_EQ(selfExtract.output, normal.output);
}

// Nothing found at all (test build without /proc).
TEST(SelfExtract, StoredNameMissing) {
  Scene scene;
  const std::string program = scene.write("sfx-program", patchedCopy(Settings{0, 0, 10, "SFX.EXE"}, BRIMLE_TEST_BINARY));
  makeExecutable(program);
  std::vector<std::pair<std::string, std::string>> env = kNoProc;
  env.emplace_back("PATH", "/nonexistent");
  const RunResult r = runAs(scene, program, "sfx-program", {}, "", env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kBanner + kCannotOpen);
}

// The block's defaults: the command line can set them but never clear them.
TEST(SelfExtract, QuietAndOverwriteDefaults) {
  Scene scene;
  scene.mkdir("out");
  const std::string program = selfExtractingFile(scene, Settings{1, 1, 0, "SFX.EXE"}, "SFX.EXE");
  SKIP_WHEN_TOO_LARGE(program);
  scene.write("out/A.TXT", testing::toBytes("old contents"));
  // The format-error line is hidden by the quiet default too.
  const RunResult r = scene.run({"out", "EXTRA"}, "", {}, -1, program);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(scene.read("out/A.TXT"), kPlain);
}

}  // namespace
}  // namespace brimle::e2e
