// An archive that shrinks while the program runs: stored data is mapped into
// memory piece by piece, and a mapped file that shrinks faults where its
// bytes are gone.  These tests shrink the archive while the program waits at
// the overwrite question, before it has touched the member's data beyond its
// first chunk; the host tests shrink it under a piece already mapped.
#include <unistd.h>

#include "e2e/e2e_support.h"

namespace brimle::e2e {
namespace {

// Runs `args` in `scene`; when standard output ends with `question`, cuts
// the scene's DATA.PUX to `keep` bytes and then answers `answer`.
RunResult runShrinkingAtQuestion(const Scene& scene, const std::vector<std::string>& args, const std::string& question,
                                 off_t keep, const std::string& answer) {
  RunOptions options;
  options.args = args;
  options.cwd = scene.path();
  options.env = {{"TZ", "UTC"}};
  options.input = answer;
  options.inputAfter = question;
  const std::string archive = scene.path("DATA.PUX");
  options.beforeInput = [&archive, keep] { EXPECT_EQ(truncate(archive.c_str(), keep), 0); };
  const RunResult result = testing::run(options);
  EXPECT_TRUE(result.fed) << result.output;
  return result;
}

// Cut before its bytes are lent, the member simply ends where the file now
// ends, as a cut archive does: what is left is written and the CRC fails.
TEST(ShrinkingArchive, EndsLikeACutArchiveWhenCutBeforeItsBytesAreLent) {
  const Bytes big = literalBytes(3'000'000, 11);
  struct Case {
    const char* label;
    off_t keep;  // bytes of the archive left
  };
  // Inside the member's data behind its first chunk, an odd length, and at
  // the first chunk's end.
  const Case cases[] = {{"middle", 1'000'000}, {"odd", 123'457}, {"first chunk", 20'000}};
  for (const Case& c : cases) {
    Scene scene;
    scene.archive(ArchiveBuilder().stored("BIG.BIN", big).stored("NEXT.TXT", testing::toBytes("next")).end());
    scene.mkdir("out");
    scene.write("out/BIG.BIN", testing::toBytes("old"));
    const RunResult r = runShrinkingAtQuestion(scene, {"DATA", "out"}, overwriteQuestion("out/BIG.BIN"), c.keep, "y\n");
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.output, kBanner + overwriteQuestion("out/BIG.BIN") + extracting("out/BIG.BIN") + kCrcFailed)
        << c.label;
    const size_t left = static_cast<size_t>(c.keep) - kEntryHead;
    EXPECT_EQ(scene.read("out/BIG.BIN"), Bytes(big.begin(), big.begin() + static_cast<long>(left))) << c.label;
    EXPECT_FALSE(scene.exists("out/NEXT.TXT")) << c.label;
  }
}

// Cut while a piece is mapped (the test build cuts the archive right after
// mapping each piece): the bytes past the cut are lost under the mapping,
// and the run ends with the read message instead of the fault.  The member's
// file keeps the first chunk, read before; nothing of the spoiled piece is
// written.  The shipped program ignores the setting.
TEST(ShrinkingArchive, EndsWithTheReadMessageWhenCutUnderAMappedPiece) {
  const Bytes big = literalBytes(3'000'000, 11);
  for (const char* keep : {"1000000", "123457", "20000"}) {
    for (const bool shipped : {false, true}) {
      Scene scene;
      const ArchiveBuilder archive = ArchiveBuilder().stored("BIG.BIN", big).stored("NEXT.TXT", testing::toBytes("next")).end();
      scene.archive(archive);
      scene.mkdir("out");
      const RunResult r = scene.run({"DATA", "out"}, "", {{"BRIMLE_SHRINK_LENT_TO", keep}}, -1,
                                    shipped ? BRIMLE_BINARY : BRIMLE_TEST_BINARY);
      if (shipped) {
        EXPECT_EQ(r.status, 0) << keep;
        EXPECT_EQ(scene.read("out/BIG.BIN"), big) << keep;
        EXPECT_EQ(scene.read("DATA.PUX"), archive.bytes()) << keep;
        continue;
      }
      EXPECT_EQ(r.status, 1) << keep;
      EXPECT_EQ(r.output, kBanner + extracting("out/BIG.BIN") + kCannotRead) << keep;
      EXPECT_EQ(scene.read("out/BIG.BIN"), Bytes(big.begin(), big.begin() + 20000 - kEntryHead)) << keep;
      EXPECT_FALSE(scene.exists("out/NEXT.TXT")) << keep;
    }
  }
}

}  // namespace
}  // namespace brimle::e2e
