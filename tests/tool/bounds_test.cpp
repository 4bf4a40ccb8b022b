// brimle-tool's bounds end to end: the overwrite question's input budget,
// the output cap against archives that expand without end, the nesting
// depth of the walk, the fall-backs under resource limits, and a standard
// output that was closed at the start.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "models/lzw_encoder.h"
#include "support/archive_builder.h"
#include "support/run.h"
#include "tool/tool_folder.h"
#include "tool/tool_run.h"

namespace {

// What the question says when standard input ends.
const std::string kEndOfInput =
    "brimle-tool: the end of standard input answers [N]one: every existing file is kept (-o replaces them, -n keeps "
    "them without asking)\n";

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::TempDir;
using brimle::testing::toBytes;
using brimle::testing::ToolFolder;
using brimle::testing::ToolResult;
using brimle::testing::ToolRun;

class Bounds : public ToolFolder {};

// ---- The overwrite question ---------------------------------------------------

// `size` bytes of answer lines that answer nothing ("aaaa\n", the last one
// shorter).
std::string noAnswers(size_t size) {
  std::string s;
  while (s.size() + 5 <= size) s += "aaaa\n";
  if (s.size() < size) s += std::string(size - s.size() - 1, 'a') + "\n";
  return s;
}

// `first`, `spaces` spaces, then `rest`; built by appending, as GCC 12 warns
// of an overlapping copy where a text is put in front of a string.
std::string padded(const char* first, size_t spaces, const char* rest) {
  std::string s = first;
  s.append(spaces, ' ');
  s += rest;
  return s;
}

TEST_F(Bounds, AnswerLinesAreReadWholeAndTheQuestionHasABudget) {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("new a\n")).stored("B.TXT", toBytes("new b\n")).end();
  put("two.pux", b.bytes());
  const std::string q = "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
  const std::string again = "please answer y, n, A, N or r: ";
  const std::string spent =
      "brimle-tool: no usable answer in 65536 bytes of standard input; every existing file is kept from here on, "
      "as with [N]one\n";
  struct Case {
    const char* what;
    std::string input;
    const char* replaced;  // letters of the files replaced
    std::string err;       // empty: not checked whole
    bool budgetSpent;
  };
  const Case cases[] = {
      // An answer's text of 16 bytes (the room) is read as it is.
      {"16 bytes", padded("y", 15, "\n"), "A",
       "replace A.TXT" + q + padded("y", 15, "\nreplace B.TXT") + q + "\n" + kEndOfInput, false},
      // Longer lines are no answer, even where their first 16 bytes are one.
      {"17 bytes", padded("yes", 13, "x\ny\n"), "A",
       "replace A.TXT" + q + padded("yes", 13, "...\n") + again + "y\nreplace B.TXT" + q + "\n" + kEndOfInput, false},
      {"100 bytes", padded("A", 98, "z\ny\n"), "A",
       "replace A.TXT" + q + padded("A", 15, "...\n") + again + "y\nreplace B.TXT" + q + "\n" + kEndOfInput, false},
      {"5000 bytes", padded("N", 4998, "z\ny\n"), "A",
       "replace A.TXT" + q + padded("N", 15, "...\n") + again + "y\nreplace B.TXT" + q + "\n" + kEndOfInput, false},
      // An answer that ends on the budget's last byte still counts; one byte
      // more and the question gives up, for the rest of the run.
      {"answer at the budget's end", noAnswers(65534) + "y\n", "A", "", false},
      {"answer past the budget", noAnswers(65535) + "y\ny\n", "", "", true},
      // Each question has a budget of its own.
      {"a budget per question", noAnswers(65534) + "y\n" + noAnswers(65534) + "y\n", "AB", "", false},
  };
  for (const Case& c : cases) {
    put("A.TXT", toBytes("old\n"));
    put("B.TXT", toBytes("old\n"));
    const ToolResult r = tool({"x", "two.pux"}, c.input);
    EXPECT_EQ(r.status, 0) << c.what;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.what;
    }
    const bool saidSpent = r.err.find(spent) != std::string::npos;
    EXPECT_EQ(saidSpent, c.budgetSpent) << c.what;
    if (c.budgetSpent) {
      // Said once, at the end of the first question's line, and B is not asked.
      EXPECT_TRUE(r.err.ends_with(again + "\n" + spent)) << c.what;
      EXPECT_EQ(r.err.find("replace B.TXT"), std::string::npos) << c.what;
    }
    const std::string replaced = c.replaced;
    EXPECT_EQ(read("A.TXT"), replaced.find('A') != std::string::npos ? "new a\n" : "old\n") << c.what;
    EXPECT_EQ(read("B.TXT"), replaced.find('B') != std::string::npos ? "new b\n" : "old\n") << c.what;
  }
}

// ---- The output cap -----------------------------------------------------------

// A method-8 member of 1 + 254 * pairs zero bytes with an honest header:
// one zero, then runs of 254 more (run-length codes "90 FF"), the codes
// LZW-coded.  The CRC of zeros is 0.
EntryFields zeros(const std::string& name, size_t pairs) {
  Bytes runs{0};
  runs.reserve(1 + 2 * pairs);
  for (size_t i = 0; i < pairs; ++i) {
    runs.push_back(0x90);
    runs.push_back(0xFF);
  }
  EntryFields f;
  f.type = 8;
  f.name = name;
  f.data = brimle::testing::withWidthByte(12, brimle::testing::lzwEncodeStream(runs, 12));
  f.crc = 0;
  f.uncompressedSize = static_cast<uint32_t>(1 + 254 * pairs);
  return f;
}

// Just over the default cap's floor of 1 GiB (1,073,741,824 bytes), from
// some kilobytes: the member passes the floor quickly.
constexpr size_t kPairs = 4230000;
constexpr uint64_t kBombSize = 1 + 254 * uint64_t{kPairs};  // 1,074,420,001

const EntryFields& bombMember() {
  static const EntryFields member = zeros("Z.BIN", kPairs);
  return member;
}

const std::string kDefaultCap =
    " bytes (1 GiB, or 1000 times the archive's size if that is more) is reached; stopping"
    " (--max-output SIZE sets another, --max-output none lifts it)\n";

TEST_F(Bounds, TheDefaultOutputCapStopsAnArchiveThatExpandsWithoutEnd) {
  ArchiveBuilder b;
  b.entry(bombMember()).stored("AFTER.TXT", toBytes("after\n")).end();
  put("bomb.pux", b.bytes());
  ASSERT_LT(b.bytes().size() * 1000, uint64_t{1} << 30);  // the floor is the cap
  ArchiveBuilder small;
  small.stored("A.TXT", toBytes("a small archive\n")).end();
  put("small.pux", small.bytes());

  // Each archive has a cap of its own: the next one is decoded whole.
  const ToolResult t = tool({"test", "bomb.pux", "small.pux"});
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(t.out,
            "FAILED Z.BIN: output limit reached\nbomb.pux: 1 member, 1 failed, not read to its end\n"
            "OK A.TXT\nsmall.pux: 1 member, 0 failed\ntotal: 2 archives, 2 members, 1 failed\n");
  EXPECT_EQ(t.err, "brimle-tool: bomb.pux: the default output limit of 1073741824" + kDefaultCap);

  const ToolResult x = tool({"x", "-d", "out", "bomb.pux"});
  EXPECT_EQ(x.status, 1);
  EXPECT_TRUE(x.err.ends_with("brimle-tool: bomb.pux: the default output limit of 1073741824" + kDefaultCap))
      << x.err;
  EXPECT_EQ(brimle::testing::listDirectory(dir_ / "out"), std::vector<std::string>{});

  const ToolResult lifted = tool({"test", "--max-output", "none", "bomb.pux"});
  EXPECT_EQ(lifted.status, 0) << lifted.err;
  EXPECT_EQ(lifted.out, "OK Z.BIN\nOK AFTER.TXT\nbomb.pux: 2 members, 0 failed\n");
  EXPECT_EQ(lifted.err, "");
}

TEST_F(Bounds, TheDefaultCapIsAThousandTimesALargeArchivesSize) {
  // Stored bytes before the member make the archive large enough that 1000
  // times its size passes the floor: far enough to hold every decoded byte,
  // or just past the floor, short of the member's end.
  ArchiveBuilder bare;
  bare.stored("PAD.BIN", {}).entry(bombMember()).end();
  const size_t overhead = bare.bytes().size();
  const size_t pastTheFloor = (uint64_t{1} << 30) / 1000 + 300 - overhead;
  struct Case {
    size_t padding;
    bool whole;  // 1000 times the archive's size holds every decoded byte
  };
  for (const Case c : {Case{1100000, true}, Case{pastTheFloor, false}}) {
    ArchiveBuilder b;
    b.stored("PAD.BIN", Bytes(c.padding, 0x5A)).entry(bombMember()).end();
    put("padded.pux", b.bytes());
    const uint64_t cap = 1000 * uint64_t{b.bytes().size()};
    ASSERT_GT(cap, uint64_t{1} << 30);
    ASSERT_EQ(cap >= kBombSize + c.padding, c.whole);
    const ToolResult t = tool({"test", "-q", "padded.pux"});
    if (c.whole) {
      EXPECT_EQ(t.status, 0) << t.err;
      EXPECT_EQ(t.err, "");
    } else {
      EXPECT_EQ(t.status, 1);
      EXPECT_EQ(t.err, "brimle-tool: padded.pux: Z.BIN: output limit reached\n"
                       "brimle-tool: padded.pux: the default output limit of " + std::to_string(cap) + kDefaultCap);
    }
  }
}

TEST_F(Bounds, CatSaysWhichCapStoppedIt) {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("0123456789abcdef\n")).end();
  put("a.pux", b.bytes());
  const ToolResult r = tool({"cat", "--max-output", "10", "a.pux", "A.TXT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "0123456789");
  EXPECT_EQ(r.err,
            "brimle-tool: a.pux: A.TXT: output limit reached\n"
            "brimle-tool: a.pux: the output limit of 10 bytes set by --max-output is reached; stopping"
            " (--max-output none lifts it)\n");
  const ToolResult lifted = tool({"cat", "--max-output", "10", "--max-output", "none", "a.pux", "A.TXT"});
  EXPECT_EQ(lifted.status, 0);
  EXPECT_EQ(lifted.out, "0123456789abcdef\n");
}

// ---- Nesting depth ------------------------------------------------------------

// FIRST.TXT, then `levels` nested directories "D" with IN.TXT in the deepest,
// then LAST.TXT behind them.
Bytes nested(unsigned levels) {
  ArchiveBuilder b;
  b.stored("FIRST.TXT", toBytes("first\n"));
  for (unsigned i = 0; i < levels; ++i) b.beginDirectory("D");
  b.stored("IN.TXT", toBytes("in\n"));
  for (unsigned i = 0; i < levels; ++i) b.endDirectory();
  b.stored("LAST.TXT", toBytes("last\n")).end();
  return b.bytes();
}

// Where the directory entry of level `level` (from 1) starts in nested():
// FIRST.TXT takes a header of 29 bytes and its 6 data bytes, each directory
// entry a header.
uint64_t levelOffset(unsigned level) { return 35 + 29 * uint64_t{level - 1}; }

TEST_F(Bounds, TheWalkStopsWhereDirectoriesNestTooDeep) {
  struct Case {
    std::vector<std::string> command;  // the archive goes behind it
    unsigned levels;
    unsigned bound;  // the levels followed; 0: the archive is within it
  };
  const Case cases[] = {
      {{"list", "-1"}, 1024, 0},
      {{"list", "-1"}, 1025, 1024},
      {{"test", "-q"}, 1024, 0},
      {{"test", "-q"}, 1025, 1024},
      {{"list", "-1", "--jobs", "2"}, 1025, 1024},
      // extract follows the writer's levels: 513 less its base.
      {{"x", "-q", "-d", "out"}, 512, 0},
      {{"x", "-q", "-d", "out"}, 513, 512},
  };
  for (const Case& c : cases) {
    put("deep.pux", nested(c.levels));
    std::filesystem::remove_all(dir_ / "out");
    std::vector<std::string> args = c.command;
    args.push_back("deep.pux");
    const ToolResult r = tool(args);
    const std::string what = args[0] + " of " + std::to_string(c.levels) + " levels";
    const std::string tooDeep = "brimle-tool: deep.pux: at offset " + std::to_string(levelOffset(c.levels)) +
                                ": too deep: the directories nest more than " + std::to_string(c.bound) +
                                " levels\n";
    if (c.bound == 0) {
      EXPECT_EQ(r.err.find("too deep"), std::string::npos) << what << ": " << r.err.substr(0, 200);
      EXPECT_NE(r.status, 2) << what;
    } else {
      EXPECT_EQ(r.status, 2) << what;
      EXPECT_TRUE(r.err.ends_with(tooDeep)) << what << ": " << r.err.substr(0, 200);
    }
    // The entries behind the deep levels are reached only within the bound.
    const bool reachedTheEnd = args[0] == "x" ? brimle::testing::fileExists(dir_ / "out/LAST.TXT")
                                              : args[0] == "test" ? r.status == 0
                                                                  : r.out.ends_with("\nLAST.TXT\n");
    EXPECT_EQ(reachedTheEnd, c.bound == 0) << what;
  }
}

// The longest path the walk can give: the deepest levels it follows, every
// name twelve characters of three UTF-8 bytes each (code page 437's 0xB0 is
// U+2591), and a member of such a name at the bottom.
TEST_F(Bounds, TheDeepestPathOfTheLongestNamesIsGivenWhole) {
  const std::string raw(12, '\xB0');
  std::string utf8;
  for (int i = 0; i < 12; ++i) utf8 += "\xE2\x96\x91";
  constexpr unsigned kLevels = 1024;
  ArchiveBuilder b;
  for (unsigned i = 0; i < kLevels; ++i) b.beginDirectory(raw);
  b.stored(raw, toBytes("bottom\n"));
  for (unsigned i = 0; i < kLevels; ++i) b.endDirectory();
  b.stored("LAST.TXT", toBytes("last\n")).end();
  put("long.pux", b.bytes());
  std::string deepest = utf8;
  for (unsigned i = 0; i < kLevels; ++i) deepest += "/" + utf8;
  const ToolResult r = tool({"list", "-1", "long.pux"});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
  EXPECT_TRUE(r.out.ends_with("\n" + deepest + "\nLAST.TXT\n")) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
}

// ---- Resource limits ----------------------------------------------------------

// The sanitizers reserve terabytes of address space, which a limit on it
// does not leave them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif
#else
constexpr bool kThreadSanitized = false;
#endif

// The user and group the limited runs take: root is not held to
// RLIMIT_NPROC, another user is.
constexpr uid_t kNobody = 65534;

TEST_F(Bounds, ThreadsTheSystemRefusesLeaveTheWorkToThoseThatStarted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the tool as another user whom RLIMIT_NPROC holds";
  if (kThreadSanitized) GTEST_SKIP() << "the thread sanitizer starts a thread of its own, which the limit refuses";
  // The other user reads the archives.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  std::vector<std::string> args = {"test", "--jobs", "8"};
  std::string expected;
  for (int i = 1; i <= 8; ++i) {
    ArchiveBuilder b;
    b.stored("A.TXT", toBytes("a\n")).end();
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'a');
    name += ".pux";
    put(name, b.bytes());
    ASSERT_EQ(chmod((dir_ / name).c_str(), 0644), 0);
    args.push_back(name);
    expected += "OK A.TXT\n" + name + ": 1 member, 0 failed\n";
  }
  expected += "total: 8 archives, 8 members, 0 failed\n";
  // A limit of 1 leaves no thread to start (the tool is the user's process);
  // higher ones some, as many as the user's other processes leave.
  for (const rlim_t processes : {rlim_t{1}, rlim_t{2}, rlim_t{4}}) {
    ToolRun run;
    run.args = args;
    run.cwd = dir_.path();
    // The leak check of a sanitizer build starts a process at the exit,
    // which the limit refuses.
    run.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    run.beforeExec = [processes] {
      const struct rlimit limit {processes, processes};
      if (setrlimit(RLIMIT_NPROC, &limit) != 0 || setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
          setuid(kNobody) != 0)
        _exit(125);
    };
    const ToolResult r = brimle::testing::runTool(run);
    ASSERT_NE(r.status, 125) << "cannot become user " << kNobody;
    EXPECT_EQ(r.status, 0) << processes << " processes: " << r.err;
    EXPECT_EQ(r.out, expected) << processes << " processes";
    EXPECT_EQ(r.err, "") << processes << " processes";
  }
}

TEST_F(Bounds, RunningOutOfMemoryEndsWithStatusThree) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer cannot run under a limit on address space";
  // Eighty towers of 1024 levels: a listing of 550 MB from 2.5 MB, which
  // --jobs 2 collects before it writes it, in more than the 400 MB allowed.
  ArchiveBuilder b;
  for (int tower = 0; tower < 80; ++tower) {
    for (int i = 0; i < 1024; ++i) b.beginDirectory("DDDDDDDD.DDD");
    for (int i = 0; i < 1024; ++i) b.endDirectory();
  }
  b.end();
  put("towers.pux", b.bytes());
  ArchiveBuilder small;
  small.stored("A.TXT", toBytes("a\n")).end();
  put("small.pux", small.bytes());
  ToolRun run;
  run.args = {"list", "--jobs", "2", "towers.pux", "small.pux"};
  run.cwd = dir_.path();
  run.beforeExec = [] {
    const rlim_t bytes = 400000 * rlim_t{1024};
    const struct rlimit limit {bytes, bytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
  };
  const ToolResult r = brimle::testing::runTool(run);
  ASSERT_NE(r.status, 125) << "cannot limit the address space";
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "brimle-tool: out of memory\n");
  // Nothing of the archive that ran out, nor of the one behind it.
  EXPECT_EQ(r.out.size(), 0u) << r.out.substr(0, 100);
}

// ---- A closed standard output -------------------------------------------------

TEST_F(Bounds, CatRefusesAStandardOutputClosedAtTheStart) {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("a text\n")).end();
  put("a.pux", b.bytes());
  struct Case {
    int closed;  // the standard descriptor closed before the tool starts
    int status;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {1, 3, "", "brimle-tool: standard output is closed: cat has nowhere to write\n"},
      // Another closed descriptor is no reason to stop.
      {0, 0, "a text\n", ""},
      {2, 0, "a text\n", ""},
  };
  for (const Case& c : cases) {
    ToolRun run;
    run.args = {"cat", "a.pux", "A.TXT"};
    run.cwd = dir_.path();
    run.closed = {c.closed};
    const ToolResult r = brimle::testing::runTool(run);
    EXPECT_EQ(r.status, c.status) << "descriptor " << c.closed;
    EXPECT_EQ(r.out, c.out) << "descriptor " << c.closed;
    EXPECT_EQ(r.err, c.err) << "descriptor " << c.closed;
  }
}

}  // namespace
