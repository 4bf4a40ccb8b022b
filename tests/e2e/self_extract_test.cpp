// Self-extract mode: a copy of the program whose settings block is patched
// the way a self-extract builder patches it.  The host is told to give no
// program path, so the name stored in the block is opened in the current
// directory; that file holds the archive behind `archiveOffset` other bytes.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace brimle::e2e {
namespace {

struct Settings {
  uint8_t quiet = 0;
  uint8_t overwrite = 0;
  uint16_t archiveOffset = 0;
  std::string name = "SFX.EXE";  // at most 12 characters
};

// Writes a copy of the program with its settings block patched and gives its
// path.  The block is found by its markers and its two reserved words.
std::string patchedProgram(const Scene& scene, const Settings& s) {
  Bytes program = testing::readFile(BRIMLE_BINARY);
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
  if (found != 1) return BRIMLE_BINARY;
  program[at + 1] = s.quiet;
  program[at + 2] = s.overwrite;
  program[at + 3] = 1;
  program[at + 4] = static_cast<uint8_t>(s.archiveOffset);
  program[at + 5] = static_cast<uint8_t>(s.archiveOffset >> 8);
  for (size_t i = 0; i < 13; ++i) program[at + 11 + i] = i < s.name.size() ? static_cast<uint8_t>(s.name[i]) : 0;
  const std::string path = scene.write("sfx-program", program);
  EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
  return path;
}

const std::vector<std::pair<std::string, std::string>> kNoOwnPath = {{"BRIMLE_NO_OWN_PATH", "1"}};

const Bytes kPlain = testing::toBytes("self-extracted\r\n");

// The stored file: `offset` bytes that are no archive, then the archive.
void writeSelfExtractFile(const Scene& scene, const Settings& s) {
  Bytes file(s.archiveOffset, 'Z');
  const Bytes archive = ArchiveBuilder().stored("A.TXT", kPlain).end().bytes();
  file.insert(file.end(), archive.begin(), archive.end());
  scene.write(s.name, file);
}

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
    const Settings s{0, 0, 300, "SFX.EXE"};
    const std::string program = patchedProgram(scene, s);
    writeSelfExtractFile(scene, s);
    const RunResult r = scene.run(c.args, "", kNoOwnPath, -1, program);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.output, c.output) << c.label;
    ASSERT_TRUE(scene.exists(c.file)) << c.label;
    EXPECT_EQ(scene.read(c.file), kPlain) << c.label;
  }
}

// The offset is an unsigned 16-bit distance: one above 32767 must not turn
// into a move backwards.
TEST(SelfExtract, ArchiveOffsets) {
  for (const uint16_t offset : {uint16_t{0}, uint16_t{1}, uint16_t{40000}, uint16_t{65535}}) {
    Scene scene;
    scene.mkdir("out");
    const Settings s{0, 0, offset, "PACK.EXE"};
    const std::string program = patchedProgram(scene, s);
    writeSelfExtractFile(scene, s);
    const RunResult r = scene.run({"out"}, "", kNoOwnPath, -1, program);
    EXPECT_EQ(r.status, 0) << offset;
    EXPECT_EQ(r.output, kBanner + extracting("out/A.TXT")) << offset;
    EXPECT_TRUE(scene.exists("out/A.TXT")) << offset;
  }
}

TEST(SelfExtract, UsageTextIsTheSameAsInNormalMode) {
  Scene scene;
  const Settings s{0, 0, 10, "SFX.EXE"};
  const std::string program = patchedProgram(scene, s);
  writeSelfExtractFile(scene, s);
  const RunResult normal = scene.run({"/x"});
  const RunResult selfExtract = scene.run({"/x"}, "", kNoOwnPath, -1, program);
  EXPECT_EQ(selfExtract.status, 1);
  EXPECT_EQ(selfExtract.output.substr(0, kUsageHead.size()), kUsageHead);
  EXPECT_EQ(selfExtract.output, normal.output);
}

TEST(SelfExtract, StoredNameMissing) {
  Scene scene;
  const std::string program = patchedProgram(scene, Settings{0, 0, 10, "SFX.EXE"});
  const RunResult r = scene.run({}, "", kNoOwnPath, -1, program);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kBanner + kCannotOpen);
}

// The block's defaults: the command line can set them but never clear them.
TEST(SelfExtract, QuietAndOverwriteDefaults) {
  Scene scene;
  scene.mkdir("out");
  const Settings s{1, 1, 50, "SFX.EXE"};
  const std::string program = patchedProgram(scene, s);
  writeSelfExtractFile(scene, s);
  scene.write("out/A.TXT", testing::toBytes("old contents"));
  // The format-error line is hidden by the quiet default too.
  const RunResult r = scene.run({"out", "EXTRA"}, "", kNoOwnPath, -1, program);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(scene.read("out/A.TXT"), kPlain);
}

}  // namespace
}  // namespace brimle::e2e
