// An archive that shrinks while the program runs: stored data is mapped into
// memory piece by piece, and a mapped file that shrinks faults where its
// bytes are gone.  These tests shrink the archive while the program waits at
// the overwrite question, before it has touched the member's data beyond its
// first chunk; the host tests shrink it under a piece already mapped.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "e2e/e2e_support.h"

namespace brimle::e2e {
namespace {

struct Answered {
  int status;          // exit status, or 128 + signal
  std::string output;  // all of standard output
};

// Runs `args` in `scene`; when standard output ends with `question`, cuts
// the scene's DATA.PUX to `keep` bytes and then answers `answer`.
Answered runShrinkingAtQuestion(const Scene& scene, const std::vector<std::string>& args, const std::string& question,
                                off_t keep, const std::string& answer) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    RunOptions options;
    options.args = args;
    options.cwd = scene.path();
    options.env = {{"TZ", "UTC"}};
    testing::execProgram(options);
  }
  close(in[0]);
  close(out[1]);
  signal(SIGPIPE, SIG_IGN);
  Answered result{0, {}};
  bool answered = false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
    if (!answered && result.output.size() >= question.size() &&
        result.output.compare(result.output.size() - question.size(), question.size(), question) == 0) {
      EXPECT_EQ(truncate(scene.path("DATA.PUX").c_str(), keep), 0);
      EXPECT_EQ(write(in[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
      close(in[1]);
      answered = true;
    }
  }
  if (!answered) close(in[1]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  EXPECT_TRUE(answered) << result.output;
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
    const Answered r = runShrinkingAtQuestion(scene, {"DATA", "out"}, overwriteQuestion("out/BIG.BIN"), c.keep, "y\n");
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
