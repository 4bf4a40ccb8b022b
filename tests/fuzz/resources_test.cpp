// Resource bounds on hostile archives, end to end: nesting thousands of
// directories deep, 100,000 tiny members, sizes near 2^32 with little data
// behind them, and long runs of entries to pass over.  The program's memory
// must not grow with the archive, and what it reads (so its time) must follow
// the bytes that are there, not the sizes claimed.  Each test prints its
// figures to the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace brimle::testing::faults {
namespace {

namespace fs = std::filesystem;

// Slack for the loader's and the runtime's own reads (bytes).
constexpr long long kReadSlack = 1 << 20;
// Peak memory may differ by this much between two runs of the same program
// (KiB): page-granular noise, not growth.
constexpr long kRssNoiseKb = 2048;

// Prints the figures of a run; both counters must have been read.
void report(const char* what, const Measured& m, long long archiveBytes) {
  EXPECT_GT(m.maxRssKb, 0) << what << ": the peak memory could not be read";
  EXPECT_GE(m.bytesRead, 0) << what << ": the bytes read could not be counted";
  std::printf("%-40s status %d, %.3f s, peak RSS %ld KiB, read %lld bytes of a %lld-byte archive\n", what,
              m.result.status, m.seconds, m.maxRssKb, m.bytesRead, archiveBytes);
}

// ---- Nesting ------------------------------------------------------------------------

// How many directories named `name` lie nested in `root`.
int nestingDepth(const std::string& root, const std::string& name) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int depth = 0;
  while (fd >= 0) {
    const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = inner;
    if (fd >= 0) ++depth;
  }
  return depth;
}

// Removes a tree too deep for paths (deeper than PATH_MAX), one level at a
// time through directory handles.
void removeDeepTree(int parent, const std::string& name) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    for (const std::string& child : {std::string("D"), std::string("NESTEDNAMES1")}) removeDeepTree(fd, child);
    ::close(fd);
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

struct Nesting {
  const char* caseName;
  const char* name;  // of every directory
  int levels;
};

class DeepNesting : public ::testing::TestWithParam<Nesting> {};

TEST_P(DeepNesting, PathRoomStopsItWithTheProblemLine) {
  const Nesting& c = GetParam();
  ArchiveBuilder a;
  for (int i = 0; i < c.levels; ++i) a.beginDirectory(c.name);
  a.stored("BOTTOM.TXT", toBytes("at the bottom"));
  for (int i = 0; i < c.levels; ++i) a.endDirectory();
  a.end();
  TempDir dir;
  writeFile(dir / "ARCH.PUX", a.bytes());
  fs::create_directory(dir / "out");
  const Measured m = runMeasured(withArgs({dir / "ARCH.PUX", dir / "out", "/o"}));
  const int made = nestingDepth(dir / "out", c.name);
  report(c.caseName, m, static_cast<long long>(a.bytes().size()));
  std::printf("%-40s %d levels in the archive, %d made\n", "", c.levels, made);

  EXPECT_EQ(m.result.status, 1);
  EXPECT_TRUE(endsWith(m.result.output, kProblem + kAdvice)) << lastOf(m.result.output);
  // The nesting is followed until the path room runs out.
  EXPECT_GT(made, 0);
  EXPECT_LT(made, c.levels);
  EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"ARCH.PUX", "out"}));
  const int out = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  removeDeepTree(out, "out");
  ::close(out);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeepNesting,
                         ::testing::Values(Nesting{"ShortNames", "D", 5000}, Nesting{"LongNames", "NESTEDNAMES1", 5000}),
                         [](const auto& param) { return std::string(param.param.caseName); });

// ---- Many members ---------------------------------------------------------------------

// `count` members of one to three bytes, a thousand to a directory.
Bytes tinyMembers(int count) {
  ArchiveBuilder a;
  char name[16];
  for (int i = 0; i < count; ++i) {
    if (i % 1000 == 0) {
      if (i > 0) a.endDirectory();
      std::snprintf(name, sizeof name, "D%03d", i / 1000);
      a.beginDirectory(name);
    }
    std::snprintf(name, sizeof name, "F%03d.TXT", i % 1000);
    a.stored(name, Bytes(static_cast<size_t>(1 + i % 3), static_cast<uint8_t>('a' + i % 26)));
  }
  a.endDirectory().end();
  return a.bytes();
}

TEST(ResourceBounds, HundredThousandMembersTakeNoMoreMemoryThanTen) {
  Measured runs[2];
  const int counts[2] = {10, 100000};
  for (int k = 0; k < 2; ++k) {
    const Bytes archive = tinyMembers(counts[k]);
    TempDir dir;
    writeFile(dir / "ARCH.PUX", archive);
    fs::create_directory(dir / "out");
    runs[k] = runMeasured(withArgs({dir / "ARCH.PUX", dir / "out"}));
    report(k == 0 ? "10 tiny members" : "100,000 tiny members", runs[k], static_cast<long long>(archive.size()));

    EXPECT_EQ(runs[k].result.status, 0) << lastOf(runs[k].result.output);
    EXPECT_LE(runs[k].bytesRead, static_cast<long long>(archive.size()) + kReadSlack);
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
      if (e.is_regular_file()) ++files;
    EXPECT_EQ(files, static_cast<size_t>(counts[k]));
    const int last = counts[k] - 1;
    char path[32];
    std::snprintf(path, sizeof path, "out/D%03d/F%03d.TXT", last / 1000, last % 1000);
    EXPECT_EQ(readFile(dir / path), Bytes(static_cast<size_t>(1 + last % 3), static_cast<uint8_t>('a' + last % 26)));
  }
  EXPECT_LE(runs[1].maxRssKb, runs[0].maxRssKb + kRssNoiseKb);
}

// ---- Sizes claimed, not there -------------------------------------------------------------

constexpr uint32_t kHugeSize = 0xFFFFFFF0u;

// A member that claims nearly 4 GiB with its data, or only the first half of
// its data, behind its header, and the archive ending there.
struct Huge {
  const char* name;
  uint8_t method;
  bool half;  // only the first half of the member's data is there
};

class HugeMember : public ::testing::TestWithParam<Huge> {};

TEST_P(HugeMember, DecodesWhatIsThereAndStops) {
  const Huge& c = GetParam();
  const Bytes plain = sampleBytes(3000, 21);
  const Bytes data = encodeMember(c.method, plain);
  const size_t present = c.half ? data.size() / 2 : data.size();
  EntryFields f;
  f.type = c.method;
  f.name = "HUGE.BIN";
  f.data = Bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(present));
  f.compressedSize = kHugeSize;
  f.crc = referenceCrc16(plain);
  f.uncompressedSize = static_cast<uint32_t>(plain.size());
  ArchiveBuilder a;
  a.stored("FIRST.TXT", toBytes("first")).entry(f);  // the archive ends inside it
  TempDir dir;
  writeFile(dir / "ARCH.PUX", a.bytes());
  fs::create_directory(dir / "out");
  const Measured m = runMeasured(withArgs({dir / "ARCH.PUX", dir / "out"}));
  report(("member of method " + std::to_string(c.method) + " claiming 4 GiB" + (c.half ? ", half there" : "")).c_str(),
         m, static_cast<long long>(a.bytes().size()));

  EXPECT_EQ(m.result.status, 1);
  EXPECT_LE(m.bytesRead, static_cast<long long>(a.bytes().size()) + kReadSlack);
  EXPECT_EQ(readFile(dir / "out/FIRST.TXT"), toBytes("first"));
  const Bytes expected = c.half ? expectedFromCut(c.method, plain, present) : plain;
  ASSERT_NE(expected, Bytes{});
  EXPECT_EQ(readFile(dir / "out/HUGE.BIN"), expected);
  if (c.half) {
    ASSERT_NE(expected, plain);
    EXPECT_TRUE(endsWith(m.result.output, kCrcFailed)) << lastOf(m.result.output);
  } else {
    // Everything was there; the archive then ends where the next entry is due.
    EXPECT_TRUE(endsWith(m.result.output, kAdvice)) << lastOf(m.result.output);
    EXPECT_EQ(m.result.output.find(kCrcFailed), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, HugeMember,
                         ::testing::Values(Huge{"Stored", 2, false}, Huge{"RunLength", 3, false},
                                           Huge{"Lzw8", 8, false}, Huge{"Lzw9", 9, false},
                                           Huge{"Sliding", 10, false}, Huge{"StoredHalf", 2, true},
                                           Huge{"RunLengthHalf", 3, true}, Huge{"Lzw8Half", 8, true},
                                           Huge{"Lzw9Half", 9, true}, Huge{"SlidingHalf", 10, true}),
                         [](const auto& param) { return std::string(param.param.name); });

class HugeSkip : public ::testing::TestWithParam<uint8_t> {};

TEST_P(HugeSkip, MovesPastTheEndAndStops) {
  const uint8_t type = GetParam();
  EntryFields f;
  f.type = type;
  f.name = "SKIP";
  f.data = Bytes(500, 0x41);
  f.compressedSize = kHugeSize;
  ArchiveBuilder a;
  a.stored("FIRST.TXT", toBytes("first")).entry(f);
  TempDir dir;
  writeFile(dir / "ARCH.PUX", a.bytes());
  fs::create_directory(dir / "out");
  const Measured m = runMeasured(withArgs({dir / "ARCH.PUX", dir / "out"}));
  report(("type " + std::to_string(type) + " claiming 4 GiB").c_str(), m, static_cast<long long>(a.bytes().size()));

  EXPECT_EQ(m.result.status, 1);
  EXPECT_TRUE(endsWith(m.result.output, kAdvice)) << lastOf(m.result.output);
  EXPECT_EQ(m.result.output.find(kProblem), std::string::npos);
  EXPECT_LE(m.bytesRead, static_cast<long long>(a.bytes().size()) + kReadSlack);
  EXPECT_EQ(listDirectory(dir / "out"), std::vector<std::string>{"FIRST.TXT"});
  EXPECT_EQ(readFile(dir / "out/FIRST.TXT"), toBytes("first"));
}

INSTANTIATE_TEST_SUITE_P(Types, HugeSkip, ::testing::Values(20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 34),
                         [](const auto& param) { return "Type" + std::to_string(param.param); });

// ---- Runs of entries to pass over -------------------------------------------------------------

constexpr uint8_t kSkipTypes[] = {22, 23, 24, 25, 26, 27, 28, 29, 34};

Bytes skipRun(int count) {
  ArchiveBuilder a;
  for (int i = 0; i < count; ++i) {
    EntryFields f;
    f.type = kSkipTypes[i % 9];
    f.name = "SKIP";
    f.data = Bytes(static_cast<size_t>(i % 48), static_cast<uint8_t>(i));
    a.entry(f);
  }
  a.stored("AFTER.TXT", toBytes("behind the entries passed over")).end();
  return a.bytes();
}

TEST(ResourceBounds, HundredThousandSkipEntriesReadOnceInConstantMemory) {
  Measured runs[2];
  const int counts[2] = {10, 100000};
  for (int k = 0; k < 2; ++k) {
    const Bytes archive = skipRun(counts[k]);
    TempDir dir;
    writeFile(dir / "ARCH.PUX", archive);
    fs::create_directory(dir / "out");
    runs[k] = runMeasured(withArgs({dir / "ARCH.PUX", dir / "out"}));
    report(k == 0 ? "10 entries passed over" : "100,000 entries passed over", runs[k],
           static_cast<long long>(archive.size()));
    EXPECT_EQ(runs[k].result.status, 0) << lastOf(runs[k].result.output);
    EXPECT_LE(runs[k].bytesRead, static_cast<long long>(archive.size()) + kReadSlack);
    EXPECT_EQ(readFile(dir / "out/AFTER.TXT"), toBytes("behind the entries passed over"));
  }
  EXPECT_LE(runs[1].maxRssKb, runs[0].maxRssKb + kRssNoiseKb);
}

// Entries claiming nearly 4 GiB each in a sparse file: the program moves past
// them without reading, and finds the member behind them.
TEST(ResourceBounds, HugeSkipEntriesAreMovedPastNotRead) {
  TempDir dir;
  const std::string path = dir / "ARCH.PUX";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  off_t offset = 0;
  long long written = 0;
  auto put = [&](const Bytes& bytes) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    written += static_cast<long long>(bytes.size());
  };
  for (uint8_t type : kSkipTypes) {
    EntryFields f;
    f.type = type;
    f.name = "HOLE";
    f.compressedSize = kHugeSize;
    ArchiveBuilder header;
    header.entry(f);
    put(header.bytes());
    offset += static_cast<off_t>(header.bytes().size()) + static_cast<off_t>(kHugeSize);  // a hole
  }
  const Bytes plain = sampleBytes(5000, 22);
  ArchiveBuilder tail;
  tail.member(10, "AFTER.TXT", encodeMember(10, plain), plain).end();
  put(tail.bytes());
  ::close(fd);
  const long long claimed = static_cast<long long>(fs::file_size(path));

  fs::create_directory(dir / "out");
  const Measured m = runMeasured(withArgs({path, dir / "out"}));
  report("9 entries of 4 GiB in a sparse file", m, claimed);
  std::printf("%-40s %lld bytes of the file are data\n", "", written);

  EXPECT_EQ(m.result.status, 0) << lastOf(m.result.output);
  EXPECT_EQ(readFile(dir / "out/AFTER.TXT"), plain);
  EXPECT_LE(m.bytesRead, written + kReadSlack);
}

}  // namespace
}  // namespace brimle::testing::faults
