// The self-extract builder's output and inputs, end to end: what stands at
// OUTPUT is replaced as a whole (a link there included, whose target is
// never written), a failure leaves the test's folder exactly as it was (no
// half-written output, no temporary file), and only regular files are read
// as STUB and ARCHIVE.  Every run has a file size limit, so that a builder
// that reads a device without end stops soon, and an alarm, so that one that
// blocks on a FIFO is ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/run.h"

namespace brimle::testing {
namespace {

constexpr long kFileSizeLimit = 1 << 20;  // bytes: far above every output here
constexpr unsigned kHangSeconds = 10;     // a run still going then is ended by SIGALRM
constexpr size_t kNameSize = 13;          // bytes of the block's own-name field

// A stub of `size` filler bytes with an unpatched settings block at its start
// (quiet, overwrite and self-extract 0, offset 0, the name BRIMLE).
Bytes smallStub(size_t size) {
  Bytes stub(size);
  for (size_t i = 0; i < size; ++i) stub[i] = static_cast<uint8_t>(0x10 + i % 100);
  const Bytes block = {'{', 0, 0, 0, 0, 0, 0x80, 0x04, 0x99, 0x01, '}', 'B', 'R', 'I', 'M', 'L', 'E'};
  std::copy(block.begin(), block.end(), stub.begin());
  std::fill(stub.begin() + static_cast<long>(block.size()), stub.begin() + 11 + kNameSize, 0);
  return stub;
}

// What the builder must make of smallStub(size) and `archive` for an output
// named `name` (at most 12 bytes): self-extract 1, the offset the stub's
// size, the output's name, then the archive.
Bytes expectedOutput(size_t stubSize, const Bytes& archive, const std::string& name) {
  Bytes out = smallStub(stubSize);
  out[3] = 1;
  out[4] = static_cast<uint8_t>(stubSize);
  out[5] = static_cast<uint8_t>(stubSize >> 8);
  std::fill(out.begin() + 11, out.begin() + 11 + kNameSize, 0);
  std::copy(name.begin(), name.end(), out.begin() + 11);
  out.insert(out.end(), archive.begin(), archive.end());
  return out;
}

Bytes sampleArchive() { return ArchiveBuilder().stored("A.TXT", toBytes("alpha\r\n")).end().bytes(); }

// Runs the builder with `args`, its standard error joined to its standard
// output, under a umask of 077, with SIGXFSZ at its default action (as a
// shell leaves it) and RLIMIT_FSIZE at `fileSizeLimit`, which binds root too;
// in `cwd` when it is given.
RunResult runBuilder(const std::vector<std::string>& args, long fileSizeLimit = kFileSizeLimit,
                     const std::string& cwd = "") {
  RunOptions options;
  options.program = BRIMLE_MKSFX_BINARY;
  options.args = args;
  options.cwd = cwd;
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(fileSizeLimit);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::umask(077);
    ::alarm(kHangSeconds);  // kept across the exec
    execProgram(options);
  }
  ::close(out[1]);
  RunResult result{0, {}};
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Every entry under `root`, links not followed, by its path below `root`:
// its kind, mode and bytes or link target.
using Snapshot = std::map<std::string, std::string>;

std::string describe(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  const std::string mode = " " + std::to_string(st.st_mode & 07777) + " ";
  if (S_ISLNK(st.st_mode)) return "link to " + std::filesystem::read_symlink(path).string();
  if (S_ISDIR(st.st_mode)) return "directory" + mode;
  if (S_ISFIFO(st.st_mode)) return "fifo" + mode;
  const Bytes bytes = readFile(path);
  return "file" + mode + std::string(bytes.begin(), bytes.end());
}

Snapshot snapshot(const std::string& root) {
  Snapshot entries;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    entries[e.path().lexically_relative(root).string()] = describe(e.path().string());
  return entries;
}

std::string fileDescription(unsigned mode, const Bytes& bytes) {
  return "file " + std::to_string(mode) + " " + std::string(bytes.begin(), bytes.end());
}

// Makes the test's folder: the stub and the archive, a 0600 file "private",
// a directory "dir" holding one file, and a FIFO "fifo".
void makeScene(const TempDir& dir, size_t stubSize) {
  writeFile(dir / "stub", smallStub(stubSize));
  writeFile(dir / "a.pux", sampleArchive());
  writeFile(dir / "private", toBytes("secret\n"));
  ASSERT_EQ(::chmod((dir / "private").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0755), 0);
  writeFile(dir / "dir/inside", toBytes("inside\n"));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
}

// What stands at OUTPUT before the run.
enum class Before { Nothing, OldFile, LinkToPrivate, DanglingLink, LinkToDirectory, HardLinkToPrivate, LinkToArchive };

void place(const TempDir& dir, const std::string& output, Before before) {
  const std::string path = dir / output;
  switch (before) {
    case Before::Nothing:
      break;
    case Before::OldFile:
      writeFile(path, toBytes("old contents"));
      ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
      break;
    case Before::LinkToPrivate:
      ASSERT_EQ(::symlink("private", path.c_str()), 0);
      break;
    case Before::DanglingLink:
      ASSERT_EQ(::symlink("absent", path.c_str()), 0);
      break;
    case Before::LinkToDirectory:
      ASSERT_EQ(::symlink("dir", path.c_str()), 0);
      break;
    case Before::HardLinkToPrivate:
      ASSERT_EQ(::link((dir / "private").c_str(), path.c_str()), 0);
      break;
    case Before::LinkToArchive:
      ASSERT_EQ(::symlink("a.pux", path.c_str()), 0);
      break;
  }
}

// The entry at OUTPUT is replaced by the new file, mode 0755; nothing else
// in the folder changes: a link's target keeps its bytes and mode (or stays
// absent), another name of the same file keeps the old bytes, and no
// temporary file is left beside the output.  A link to the archive is no
// name of the archive: it is replaced and the archive is kept.
TEST(MksfxOutputPath, TheEntryAtOutputIsReplacedAndNothingElseChanges) {
  constexpr size_t kStubSize = 200;
  struct Case {
    const char* what;
    Before before;
    bool bare = false;  // OUTPUT given as its bare name, run in the folder
  };
  const std::vector<Case> cases = {
      {"nothing there", Before::Nothing},
      {"an older file", Before::OldFile},
      {"an older file named without a directory", Before::OldFile, true},
      {"a link to a 0600 file", Before::LinkToPrivate},
      {"a link to nothing", Before::DanglingLink},
      {"a link to a directory", Before::LinkToDirectory},
      {"a link to the archive", Before::LinkToArchive},
      {"a second name of a 0600 file", Before::HardLinkToPrivate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    makeScene(dir, kStubSize);
    place(dir, "SELF.EXE", c.before);
    Snapshot expected = snapshot(dir.path());
    expected["SELF.EXE"] = fileDescription(0755, expectedOutput(kStubSize, sampleArchive(), "SELF.EXE"));

    const RunResult r = c.bare ? runBuilder({"stub", "a.pux", "SELF.EXE"}, kFileSizeLimit, dir.path())
                               : runBuilder({dir / "stub", dir / "a.pux", dir / "SELF.EXE"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(snapshot(dir.path()), expected);
  }
}

// Links given as STUB and ARCHIVE are followed: the user named the files.
TEST(MksfxInputs, LinksToRegularFilesAreFollowed) {
  constexpr size_t kStubSize = 200;
  struct Case {
    const char* what;
    std::string stub;
    std::string archive;
  };
  const std::vector<Case> cases = {
      {"the stub through a link", "stub-link", "a.pux"},
      {"the archive through a link", "stub", "a.pux-link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    makeScene(dir, kStubSize);
    ASSERT_EQ(::symlink("stub", (dir / "stub-link").c_str()), 0);
    ASSERT_EQ(::symlink("a.pux", (dir / "a.pux-link").c_str()), 0);
    const RunResult r = runBuilder({dir / c.stub, dir / c.archive, dir / "SELF.EXE"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(describe(dir / "SELF.EXE"), fileDescription(0755, expectedOutput(kStubSize, sampleArchive(), "SELF.EXE")));
  }
}

// A failed build exits with 1 and a message, not by a signal, and leaves the
// folder as it was: OUTPUT with its old bytes and mode (or absent, or the
// link it was), and no temporary file.
TEST(MksfxOutputPath, AFailureLeavesTheFolderAsItWas) {
  // The stub alone is larger than the limit of the first rows, so the
  // build fails in its first write.
  constexpr size_t kStubSize = 5000;
  constexpr long kBelowTheStub = 4096;
  struct Case {
    const char* what;
    Before before;
    std::string output;   // below the test's folder
    std::string message;  // the whole line, DIR standing for the folder
    long fileSizeLimit = kFileSizeLimit;
  };
  const std::vector<Case> cases = {
      {"the file size limit, nothing at OUTPUT", Before::Nothing, "SELF.EXE",
       "cannot write output DIR/SELF.EXE: File too large", kBelowTheStub},
      {"the file size limit, an older file at OUTPUT", Before::OldFile, "SELF.EXE",
       "cannot write output DIR/SELF.EXE: File too large", kBelowTheStub},
      {"the file size limit, a link at OUTPUT", Before::LinkToPrivate, "SELF.EXE",
       "cannot write output DIR/SELF.EXE: File too large", kBelowTheStub},
      {"OUTPUT's directory is missing", Before::Nothing, "missing/SELF.EXE",
       "cannot create output DIR/missing/SELF.EXE: No such file or directory"},
      {"OUTPUT's directory is a file", Before::Nothing, "private/SELF.EXE",
       "cannot create output DIR/private/SELF.EXE: Not a directory"},
      {"a directory at OUTPUT", Before::Nothing, "dir", "cannot create output DIR/dir: Is a directory"},
      {"OUTPUT ends in '/'", Before::Nothing, "dir/", "cannot create output DIR/dir/: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    makeScene(dir, kStubSize);
    place(dir, c.output, c.before);
    const Snapshot before = snapshot(dir.path());

    const RunResult r = runBuilder({dir / "stub", dir / "a.pux", dir / c.output}, c.fileSizeLimit);
    EXPECT_EQ(r.status, 1) << r.output;
    std::string message = c.message;
    message.replace(message.find("DIR"), 3, dir.path());
    EXPECT_EQ(r.output, "brimle-mksfx: " + message + "\n");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// A device, a FIFO or a directory as STUB or ARCHIVE is refused at once,
// before anything is written: /dev/zero is not read until the file size
// limit, and the open of a FIFO does not wait for a writer.
TEST(MksfxInputs, OnlyRegularFilesAreRead) {
  constexpr size_t kStubSize = 200;
  struct Case {
    const char* what;
    std::string stub;     // a path below the test's folder, or a device
    std::string archive;
    std::string message;  // the whole line, DIR standing for the folder
  };
  const std::vector<Case> cases = {
      {"/dev/zero as the archive", "stub", "/dev/zero", "archive /dev/zero: not a regular file"},
      {"/dev/null as the archive", "stub", "/dev/null", "archive /dev/null: not a regular file"},
      {"a FIFO as the archive", "stub", "fifo", "archive DIR/fifo: not a regular file"},
      {"a directory as the archive", "stub", "dir", "archive DIR/dir: not a regular file"},
      {"/dev/zero as the stub", "/dev/zero", "a.pux", "stub /dev/zero: not a regular file"},
      {"a FIFO as the stub", "fifo", "a.pux", "stub DIR/fifo: not a regular file"},
      {"a directory as the stub", "dir", "a.pux", "stub DIR/dir: not a regular file"},
  };
  const auto where = [](const TempDir& dir, const std::string& name) {
    return name[0] == '/' ? name : dir / name;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    makeScene(dir, kStubSize);
    place(dir, "SELF.EXE", Before::OldFile);
    const Snapshot before = snapshot(dir.path());

    const RunResult r = runBuilder({where(dir, c.stub), where(dir, c.archive), dir / "SELF.EXE"});
    EXPECT_EQ(r.status, 1) << r.output;
    std::string message = c.message;
    if (const size_t at = message.find("DIR"); at != std::string::npos) message.replace(at, 3, dir.path());
    EXPECT_EQ(r.output, "brimle-mksfx: " + message + "\n");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

}  // namespace
}  // namespace brimle::testing
