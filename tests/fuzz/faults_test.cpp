// Faults around a run, end to end with the real program: an archive that
// cannot be opened or ends while it is read, a disk that fills, an output
// path that cannot take files, something in the way of a file or directory,
// and an archive cut at every byte (run in-process, hundreds of times).  Each
// run must end with status 0 or 1 and its message, what was extracted before
// the fault must stay intact, and a member cut short gives exactly what lies
// whole in its bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace brimle::testing::faults {
namespace {

namespace fs = std::filesystem;

Bytes prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(std::min(n, b.size()))); }

// Every file and directory under `root`, as paths relative to it.
std::set<std::string> treeOf(const std::string& root) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    names.insert(fs::relative(it->path(), root).string());
  return names;
}

// ---- The archive itself ---------------------------------------------------------

TEST(ArchiveFaults, ArchiveThatIsADirectoryCannotBeOpened) {
  TempDir dir;
  fs::create_directory(dir / "ARCH.PUX");
  fs::create_directory(dir / "out");
  const RunResult r = run(withArgs({dir / "ARCH.PUX", dir / "out"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(endsWith(r.output, kOpenFailed)) << lastOf(r.output);
  EXPECT_EQ(r.output.find(kAdvice), std::string::npos);
  EXPECT_TRUE(listDirectory(dir / "out").empty());
}

// An archive that is a pipe cannot be read back and forth: it is refused at
// open, before anything is made.
TEST(ArchiveFaults, PipeAsArchiveIsRefused) {
  TempDir dir;
  const std::string pipePath = dir / "ARCH.PUX";
  ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
  fs::create_directory(dir / "out");
  const RunResult r = run(withArgs({pipePath, dir / "out", "/o"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(endsWith(r.output, kOpenFailed)) << lastOf(r.output);
  EXPECT_TRUE(listDirectory(dir / "out").empty());
}

// The archive becomes unreadable in the middle of a member (a simulated read
// fault): the run ends with the read message, the member before stays whole
// and the one being read keeps what was written of it.
struct ReadFault {
  const char* name;
  size_t firstSize;   // bytes of the first member
  size_t failsAfter;  // archive bytes read before reads fail
};

class ArchiveBecomesUnreadable : public ::testing::TestWithParam<ReadFault> {};

TEST_P(ArchiveBecomesUnreadable, EndsWithTheReadMessageAndKeepsWhatWasWritten) {
  const ReadFault& c = GetParam();
  const Bytes first = sampleBytes(c.firstSize, 1);
  const Bytes second = sampleBytes(70000, 2);
  ArchiveBuilder a;
  a.stored("FIRST.BIN", first);
  const size_t secondData = a.bytes().size() + 29;
  a.stored("SECOND.BIN", second).end();

  TempDir dir;
  writeFile(dir / "ARCH.PUX", a.bytes());
  fs::create_directory(dir / "out");
  RunOptions options = withArgs({dir / "ARCH.PUX", dir / "out", "/o"});
  options.program = BRIMLE_TEST_BINARY;
  options.env.emplace_back("BRIMLE_READ_FAILS_AFTER", std::to_string(c.failsAfter));
  const RunResult r = run(options);

  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(endsWith(r.output, kReadFailed)) << lastOf(r.output);
  EXPECT_EQ(r.output.find(kAdvice), std::string::npos);
  EXPECT_EQ(readFile(dir / "out/FIRST.BIN"), first);
  // Whole chunks of 20000 bytes were handed out; the failing refill gave none.
  const size_t handedOut = c.failsAfter / 20000 * 20000 - secondData;
  EXPECT_EQ(readFile(dir / "out/SECOND.BIN"), prefix(second, handedOut));
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveBecomesUnreadable,
                         ::testing::Values(ReadFault{"InTheSecondChunk", 3000, 25000},
                                           ReadFault{"InALaterChunk", 15000, 65432}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- The disk fills -----------------------------------------------------------------

struct DiskFull {
  const char* name;
  uint8_t method;  // of the big member
  long limit;      // largest file the system lets the program write (bytes)
  bool quiet;
};

class DiskFills : public ::testing::TestWithParam<DiskFull> {};

TEST_P(DiskFills, EndsWithTheWriteMessageAndKeepsWhatWasWritten) {
  const DiskFull& c = GetParam();
  const Bytes small = sampleBytes(100, 3);
  const Bytes big = sampleBytes(150000, 4);
  ArchiveBuilder a;
  a.stored("SMALL.TXT", small);
  a.member(c.method, "BIG.BIN", encodeMember(c.method, big), big);
  a.stored("LAST.TXT", small).end();

  TempDir dir;
  writeFile(dir / "ARCH.PUX", a.bytes());
  fs::create_directory(dir / "out");
  std::vector<std::string> args = {dir / "ARCH.PUX", dir / "out"};
  if (c.quiet) args.push_back("/q");
  const RunResult r = run(withArgs(args, c.limit));

  EXPECT_EQ(r.status, 1);
  if (c.quiet) {
    EXPECT_EQ(r.output, kWriteFailed);
  } else {
    EXPECT_TRUE(endsWith(r.output, kWriteFailed)) << lastOf(r.output);
    EXPECT_EQ(r.output.find(kAdvice), std::string::npos);
  }
  // The file whose writing failed is removed (no temporary name is left
  // either); the files written whole before it stay.
  const auto limit = static_cast<size_t>(c.limit);
  const std::set<std::string> whole = limit < small.size() ? std::set<std::string>{} : std::set<std::string>{"SMALL.TXT"};
  EXPECT_EQ(treeOf(dir / "out"), whole);
  if (limit >= small.size()) {
    EXPECT_EQ(readFile(dir / "out/SMALL.TXT"), small);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskFills,
    ::testing::Values(DiskFull{"Stored", 2, 70000, false}, DiskFull{"RunLength", 3, 70000, false},
                      DiskFull{"Lzw8", 8, 70000, false}, DiskFull{"Lzw9", 9, 70000, false},
                      DiskFull{"Sliding", 10, 70000, false}, DiskFull{"StoredQuiet", 2, 70000, true},
                      DiskFull{"SlidingQuiet", 10, 70000, true},
                      // The first block fits exactly; the next write gets nothing.
                      DiskFull{"RunLengthAtABlockEnd", 3, 39996, false},
                      DiskFull{"NothingFits", 2, 0, false}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- The output path ---------------------------------------------------------------------

struct OutputPath {
  const char* name;
  const char* path;  // relative to the scratch directory, where the program runs
  bool quiet;
};

class UnusableOutputPath : public ::testing::TestWithParam<OutputPath> {};

TEST_P(UnusableOutputPath, FirstFileCannotBeCreated) {
  const OutputPath& c = GetParam();
  ArchiveBuilder a;
  a.beginDirectory("SUB").stored("A.TXT", toBytes("first")).endDirectory();
  a.stored("B.TXT", toBytes("second")).end();
  TempDir dir;
  writeFile(dir / "ARCH.PUX", a.bytes());
  writeFile(dir / "FILE", toBytes("a file, not a directory"));
  RunOptions options = withArgs({"ARCH.PUX", c.path});
  if (c.quiet) options.args.push_back("/q");
  options.cwd = dir.path();
  const RunResult r = run(options);

  EXPECT_EQ(r.status, 1);
  if (c.quiet) {
    EXPECT_EQ(r.output, kAdvice);
  } else {
    EXPECT_TRUE(endsWith(r.output, kCannotCreate + c.path + "/SUB/A.TXT" + kAdvice)) << lastOf(r.output);
  }
  EXPECT_EQ(treeOf(dir.path()), (std::set<std::string>{"ARCH.PUX", "FILE"}));
  EXPECT_EQ(readFile(dir / "FILE"), toBytes("a file, not a directory"));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableOutputPath,
                         ::testing::Values(OutputPath{"Missing", "none", false},
                                           OutputPath{"MissingWithItsParent", "none/out", false},
                                           OutputPath{"MissingQuiet", "none/out", true},
                                           OutputPath{"ThroughAFile", "FILE/out", false},
                                           OutputPath{"ThroughAFileQuiet", "FILE/out", true}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Something in the way -----------------------------------------------------------------

struct Obstacle {
  const char* name;
  std::function<void(const std::string& out)> place;  // puts the obstacle into the output directory
  std::function<void(ArchiveBuilder&)> entries;       // the archive's entries before its end
  const char* failingPath;                            // the file that cannot be created
  std::vector<std::string> after;                     // the tree of the output directory afterwards
  bool overwrite;
  bool quiet;
};

class SomethingInTheWay : public ::testing::TestWithParam<Obstacle> {};

const Bytes kKept = toBytes("must stay as it is");

void directoryWithFile(const std::string& out, const std::string& name) {
  fs::create_directory(out + "/" + name);
  writeFile(out + "/" + name + "/KEEP", kKept);
}

void threeMembers(ArchiveBuilder& a) {
  a.stored("A.TXT", toBytes("alpha")).stored("B.TXT", toBytes("bravo")).stored("C.TXT", toBytes("charlie"));
}

TEST_P(SomethingInTheWay, StopsAtTheObstacleAndLeavesIt) {
  const Obstacle& c = GetParam();
  ArchiveBuilder a;
  c.entries(a);
  a.end();
  TempDir dir;
  writeFile(dir / "ARCH.PUX", a.bytes());
  const std::string out = dir / "out";
  fs::create_directory(out);
  c.place(out);
  std::vector<std::string> args = {dir / "ARCH.PUX", out};
  if (c.overwrite) args.push_back("/o");
  if (c.quiet) args.push_back("/q");
  const RunResult r = run(withArgs(args));

  EXPECT_EQ(r.status, 1);
  if (c.quiet) {
    EXPECT_EQ(r.output, kAdvice);
  } else {
    EXPECT_TRUE(endsWith(r.output, kCannotCreate + out + "/" + c.failingPath + kAdvice)) << lastOf(r.output);
  }
  EXPECT_EQ(treeOf(out), std::set<std::string>(c.after.begin(), c.after.end()));
  for (const std::string& kept : c.after) {
    if (fs::path(kept).filename() == "KEEP" || kept == "SUB") {
      EXPECT_EQ(readFile(out + "/" + kept), kKept) << kept;
    }
  }
  EXPECT_EQ(readFile(out + "/A.TXT"), toBytes("alpha"));
}

const std::vector<std::string> kAfterDirectoryAtB = {"A.TXT", "B.TXT", "B.TXT/KEEP"};

INSTANTIATE_TEST_SUITE_P(
    Cases, SomethingInTheWay,
    ::testing::Values(
        Obstacle{"DirectoryWhereAFileGoes", [](const std::string& out) { directoryWithFile(out, "B.TXT"); },
                 threeMembers, "B.TXT", kAfterDirectoryAtB, false, false},
        Obstacle{"DirectoryWhereAFileGoesOverwriting", [](const std::string& out) { directoryWithFile(out, "B.TXT"); },
                 threeMembers, "B.TXT", kAfterDirectoryAtB, true, false},
        Obstacle{"DirectoryWhereAFileGoesQuiet", [](const std::string& out) { directoryWithFile(out, "B.TXT"); },
                 threeMembers, "B.TXT", kAfterDirectoryAtB, true, true},
        Obstacle{"FileWhereADirectoryGoes", [](const std::string& out) { writeFile(out + "/SUB", kKept); },
                 [](ArchiveBuilder& a) {
                   a.stored("A.TXT", toBytes("alpha")).beginDirectory("SUB").stored("X.TXT", toBytes("x"));
                   a.endDirectory();
                 },
                 "SUB/X.TXT", {"A.TXT", "SUB"}, true, false},
        Obstacle{"MemberNamedLikeAnEarlierDirectory", [](const std::string&) {},
                 [](ArchiveBuilder& a) {
                   a.stored("A.TXT", toBytes("alpha")).beginDirectory("D").endDirectory().stored("D", toBytes("d"));
                 },
                 "D", {"A.TXT", "D"}, true, false}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- An archive cut at every byte --------------------------------------------------------------

// One entry of the archive and where it lies.
struct Placed {
  enum class Kind { member, directory, twoBytes } kind;
  size_t start;       // the marker byte
  size_t headerEnd;   // behind the 27-byte header (entries with one)
  size_t end;         // behind the entry (a directory: behind its header)
  std::string path;   // member or directory, relative to the output path
  Bytes plain;        // a member's file
  uint8_t method = 0;

  // Whether a cut at `k` leaves the entry whole for the reader: a header is
  // taken only with one more byte behind it.
  bool wholeAt(size_t k) const { return kind == Kind::directory ? k > headerEnd : k >= end; }
};

struct CutArchive {
  Bytes bytes;
  std::vector<Placed> entries;
};

CutArchive memberOfEachMethod() {
  CutArchive c;
  ArchiveBuilder a;
  auto member = [&](uint8_t method, const std::string& dir, const std::string& name, const Bytes& plain) {
    const size_t start = a.bytes().size();
    a.member(method, name, encodeMember(method, plain), plain);
    c.entries.push_back({Placed::Kind::member, start, start + 29, a.bytes().size(), dir + name, plain, method});
  };
  auto begin = [&](const std::string& parent, const std::string& name) {
    const size_t start = a.bytes().size();
    a.beginDirectory(name);
    c.entries.push_back({Placed::Kind::directory, start, start + 29, start + 29, parent + name, {}});
  };
  auto twoBytes = [&](bool endOfArchive) {
    const size_t start = a.bytes().size();
    if (endOfArchive)
      a.end();
    else
      a.endDirectory();
    c.entries.push_back({Placed::Kind::twoBytes, start, start + 2, start + 2, "", {}});
  };
  member(2, "", "A.TXT", sampleBytes(40, 11));
  member(3, "", "B.TXT", sampleBytes(90, 12));
  begin("", "D1");
  begin("D1/", "D2");
  member(8, "D1/D2/", "C.TXT", sampleBytes(80, 13));
  member(9, "D1/D2/", "D.TXT", sampleBytes(80, 14));
  member(10, "D1/D2/", "E.TXT", sampleBytes(80, 15));
  twoBytes(false);
  member(2, "D1/", "F.TXT", sampleBytes(30, 16));
  twoBytes(false);
  twoBytes(true);
  c.bytes = a.bytes();
  return c;
}

TEST(ArchiveCut, AtEveryByteEndsAsTheReaderSaysAndKeepsWhatWasWhole) {
  const CutArchive archive = memberOfEachMethod();
  TempDir dir;
  const std::string arch = dir / "ARCH.PUX";
  const std::string out = dir / "out";
  std::cout << "archive of " << archive.bytes.size() << " bytes cut at every offset\n";
  for (size_t k = 0; k <= archive.bytes.size(); ++k) {
    writeFile(arch, prefix(archive.bytes, k));
    for (const bool quiet : {false, true}) {
      fs::remove_all(out);
      fs::create_directory(out);
      std::vector<std::string> args = {arch, out, "/o"};
      if (quiet) args.push_back("/q");
      const RunResult r = runInProcess(args);
      SCOPED_TRACE("cut at " + std::to_string(k) + (quiet ? ", quiet" : ""));

      // The first entry the cut leaves incomplete, if any.
      const Placed* cut = nullptr;
      std::set<std::string> expectedTree;
      for (const Placed& e : archive.entries) {
        if (!e.wholeAt(k)) {
          cut = &e;
          break;
        }
        if (!e.path.empty()) expectedTree.insert(e.path);
        if (e.kind == Placed::Kind::member) {
          EXPECT_EQ(readFile(out + "/" + e.path), e.plain) << e.path;
        }
      }

      int status = 0;
      std::string tail;  // what the console ends with; quiet: all it holds
      if (cut == nullptr) {
        status = 0;  // the whole archive
      } else if (k <= cut->start + 1) {
        status = 1;  // the archive ends where a marker or type byte is due
        tail = kAdvice;
      } else if (k == cut->start + 2) {
        status = 0;  // ends right behind a type byte: the run just stops
      } else if (k <= cut->headerEnd) {
        status = 1;  // a header cut short
        tail = quiet ? kAdvice : kProblem + kAdvice;
      } else {
        // Inside a member's data: what lies whole in the bytes there comes
        // out, and nothing else; the CRC verdict follows.  When those bytes
        // hold the whole file, the archive then ends where an entry is due.
        expectedTree.insert(cut->path);
        const Bytes expected = expectedFromCut(cut->method, cut->plain, k - cut->headerEnd);
        EXPECT_EQ(readFile(out + "/" + cut->path), expected) << cut->path << " of method " << int{cut->method};
        status = 1;
        tail = referenceCrc16(expected) != referenceCrc16(cut->plain) ? kCrcFailed : kAdvice;
      }
      EXPECT_EQ(r.status, status);
      if (quiet) {
        EXPECT_EQ(r.output, tail);
      } else {
        EXPECT_TRUE(endsWith(r.output, tail)) << lastOf(r.output);
      }
      if (status == 0) {
        EXPECT_EQ(r.output.find(kAdvice), std::string::npos);
      }
      // The CRC verdict fails at most once, for the member cut short.
      EXPECT_EQ(r.output.find(kCrcFailed), tail == kCrcFailed ? r.output.size() - kCrcFailed.size() : std::string::npos);
      EXPECT_EQ(treeOf(out), expectedTree);
      if (::testing::Test::HasFailure()) return;  // one cut's report is enough
    }
  }
}

}  // namespace
}  // namespace brimle::testing::faults
