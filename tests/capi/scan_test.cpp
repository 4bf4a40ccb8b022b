// The C API's recovery scan (BRIMLE_OPEN_SCAN), self-extracting files and
// other programs' stubs, and brimle_probe.  Every fixture is built here, so
// the skipped ranges' offsets and lengths are written from how it was built;
// brimle-tool's `list --json --scan` on the same files gives the same
// offsets and names.
#include "brimle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_builder.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::toBytes;

constexpr uint64_t kMember = 29;     // a member's marker, type and header
constexpr uint8_t kFiller = 0x33;    // bytes that hold no marker
constexpr int kSkipped = BRIMLE_ENTRY_SKIPPED;
constexpr int kFile = BRIMLE_ENTRY_MEMBER;
constexpr int kDir = BRIMLE_ENTRY_DIRECTORY;

Bytes filler(size_t size) { return Bytes(size, kFiller); }

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Our self-extract stub: `stub` bytes with a settings block at `blockAt`
// whose self-extract flag is `flag` and whose archive offset is `pointsTo`
// (the stub's end unless given), then the archive.
Bytes selfExtracting(const Bytes& archive, size_t stub = 600, size_t blockAt = 100, uint8_t flag = 1,
                     std::optional<uint16_t> pointsTo = std::nullopt) {
  const uint16_t to = pointsTo.value_or(static_cast<uint16_t>(stub));
  Bytes out(stub, 'S');
  const uint8_t block[] = {'{', 0, 0, flag, static_cast<uint8_t>(to & 0xFF), static_cast<uint8_t>(to >> 8),
                           0x80, 0x04, 0x99, 0x01, '}', 'X', '.', 'E', 'X', 'E', 0};
  std::copy(std::begin(block), std::end(block), out.begin() + static_cast<long>(blockAt));
  return cat(out, archive);
}

// `size` bytes of stub with the eleven bytes of a self-extract block at
// `at`, pointing at an entry marker at `pointsTo`.
Bytes blockAt(size_t size, size_t at, uint16_t pointsTo) {
  Bytes out(size, 'S');
  const uint8_t block[] = {'{', 0, 0, 1, static_cast<uint8_t>(pointsTo & 0xFF), static_cast<uint8_t>(pointsTo >> 8),
                           0x80, 0x04, 0x99, 0x01, '}'};
  std::copy(std::begin(block), std::end(block), out.begin() + static_cast<long>(at));
  out[pointsTo] = 0x1A;
  return out;
}

// Another program's executable: "MZ" and `size` - 2 bytes of filler.
Bytes foreignStub(size_t size) {
  Bytes out = filler(size);
  out[0] = 'M';
  out[1] = 'Z';
  return out;
}

struct Step {
  int type;
  uint64_t offset;
  uint64_t length;  // skipped: its length
  int status;       // skipped: its status
  unsigned flags;
  std::string path;
  bool operator==(const Step&) const = default;
};

void PrintTo(const Step& s, std::ostream* os) {
  *os << "{" << s.type << " @" << s.offset << " +" << s.length << " " << s.status << " " << s.flags << " '"
      << s.path << "'}";
}

struct Walk {
  std::vector<Step> steps;
  int end = BRIMLE_OK;     // what ended the walk
  std::string endText;     // brimle_error_string then
};

Walk walk(brimle_archive* a) {
  Walk w;
  const brimle_entry* e = nullptr;
  for (int guard = 0; guard < 1000; ++guard) {
    const int s = brimle_next_entry(a, &e);
    if (s != BRIMLE_OK) {
      w.end = s;
      w.endText = brimle_error_string(a);
      return w;
    }
    if (e->type == BRIMLE_ENTRY_DIRECTORY_END || e->type == BRIMLE_ENTRY_DESCRIPTION) continue;
    w.steps.push_back({e->type, e->offset, e->skipped_length, e->skipped_status, e->flags, e->path});
  }
  ADD_FAILURE() << "the walk does not end";
  return w;
}

brimle_open_options scanOptions(unsigned flags = BRIMLE_OPEN_SCAN) {
  brimle_open_options o;
  BRIMLE_OPEN_OPTIONS_INIT(&o);
  o.flags = flags;
  return o;
}

int openMemory(const Bytes& bytes, unsigned flags, brimle_archive** a) {
  const brimle_open_options o = scanOptions(flags);
  return brimle_open_memory_ex(a, bytes.data(), bytes.size(), &o);
}

Walk walkMemory(const Bytes& bytes, unsigned flags = BRIMLE_OPEN_SCAN) {
  brimle_archive* a = nullptr;
  const int opened = openMemory(bytes, flags, &a);
  EXPECT_EQ(opened, BRIMLE_OK);
  if (opened != BRIMLE_OK) return Walk{{}, opened, ""};
  Walk w = walk(a);
  brimle_close(a);
  return w;
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of its own under /tmp for the test's files, removed with them.
class Scratch : public ::testing::Test {
 protected:
  Scratch() {
    char name[] = "/tmp/brimle-scan-XXXXXX";
    EXPECT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  ~Scratch() override { std::filesystem::remove_all(dir_); }
  std::string put(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string dir_;
};

// ---- The scan over damage --------------------------------------------------------

const Bytes kA = toBytes("a\n");  // A.TXT: 31 bytes
const Bytes kB = toBytes("b\n");

struct ScanCase {
  const char* name;
  Bytes archive;
  std::vector<Step> steps;
  int end;
};

std::vector<ScanCase> scanCases() {
  std::vector<ScanCase> cases;
  cases.push_back({"DamageAtTheStart", ArchiveBuilder().raw(filler(100)).stored("A.TXT", kA).stored("B.TXT", kB).end().bytes(),
                   {{kSkipped, 0, 100, BRIMLE_ERR_BAD_MARKER, 0, ""},
                    {kFile, 100, 0, 0, 0, "A.TXT"},
                    {kFile, 131, 0, 0, 0, "B.TXT"}},
                   BRIMLE_END});
  cases.push_back({"DamageInTheMiddle", ArchiveBuilder().stored("A.TXT", kA).raw(filler(100)).stored("B.TXT", kB).end().bytes(),
                   {{kFile, 0, 0, 0, 0, "A.TXT"},
                    {kSkipped, 31, 100, BRIMLE_ERR_BAD_MARKER, 0, ""},
                    {kFile, 131, 0, 0, 0, "B.TXT"}},
                   BRIMLE_END});
  // A member that ends right at the archive's end, beyond the reader's
  // first chunk: the scan takes it by the archive's length, measured, not
  // seen whole in memory.
  cases.push_back({"DamageBeforeALargeMemberAtTheEnd",
                   ArchiveBuilder().stored("A.TXT", kA).raw(filler(100)).stored("BIG.DAT", Bytes(30000, 'b')).bytes(),
                   {{kFile, 0, 0, 0, 0, "A.TXT"},
                    {kSkipped, 31, 100, BRIMLE_ERR_BAD_MARKER, 0, ""},
                    {kFile, 131, 0, 0, 0, "BIG.DAT"}},
                   BRIMLE_ERR_NO_END});
  // Nothing behind it: the range runs to the end, and the walk ends with
  // what stopped it.
  cases.push_back({"DamageAtTheEnd", ArchiveBuilder().stored("A.TXT", kA).raw(filler(100)).bytes(),
                   {{kFile, 0, 0, 0, 0, "A.TXT"}, {kSkipped, 31, 100, BRIMLE_ERR_BAD_MARKER, 0, ""}},
                   BRIMLE_ERR_BAD_MARKER});
  {
    Bytes cut = ArchiveBuilder().stored("A.TXT", kA).stored("B.TXT", kB).bytes();
    cut.resize(31 + 10);
    cases.push_back({"HeaderCutAtTheEnd", cut,
                     {{kFile, 0, 0, 0, 0, "A.TXT"}, {kSkipped, 31, 10, BRIMLE_ERR_CUT_HEADER, 0, ""}},
                     BRIMLE_ERR_CUT_HEADER});
  }
  // The executable's bytes are the first entry; the archive's offsets
  // count from the file's first byte.
  cases.push_back({"BehindAForeignStub",
                   cat(foreignStub(3002), ArchiveBuilder().stored("A.TXT", kA).stored("B.TXT", kB).end().bytes()),
                   {{kSkipped, 0, 3002, BRIMLE_ERR_BAD_MARKER, BRIMLE_ENTRY_STUB, ""},
                    {kFile, 3002, 0, 0, 0, "A.TXT"},
                    {kFile, 3033, 0, 0, 0, "B.TXT"}},
                   BRIMLE_END});
  // Inside a directory: the range keeps the depth, and the directory's end
  // behind it is found.
  cases.push_back({"DamageInsideADirectory",
                   ArchiveBuilder().beginDirectory("D").stored("A.TXT", kA).raw(filler(100)).endDirectory()
                       .stored("B.TXT", kB).end().bytes(),
                   {{kDir, 0, 0, 0, 0, "D"},
                    {kFile, 29, 0, 0, 0, "D/A.TXT"},
                    {kSkipped, 60, 100, BRIMLE_ERR_BAD_MARKER, 0, ""},
                    {kFile, 162, 0, 0, 0, "B.TXT"}},
                   BRIMLE_END});
  // An entry of a type no decoder reads is passed over whole, by its size,
  // and named as a member would be.
  {
    EntryFields odd;
    odd.type = 5;
    odd.name = "ODD.DAT";
    odd.data = filler(20);
    cases.push_back({"AWholeEntryOfAnUnsupportedType",
                     ArchiveBuilder().stored("A.TXT", kA).entry(odd).stored("B.TXT", kB).end().bytes(),
                     {{kFile, 0, 0, 0, 0, "A.TXT"},
                      {kSkipped, 31, kMember + 20, BRIMLE_ERR_UNSUPPORTED, BRIMLE_ENTRY_WHOLE, "ODD.DAT"},
                      {kFile, 80, 0, 0, 0, "B.TXT"}},
                     BRIMLE_END});
    cases.push_back({"AWholeEntryAtTheEndWithoutTheEndEntry", ArchiveBuilder().stored("A.TXT", kA).entry(odd).bytes(),
                     {{kFile, 0, 0, 0, 0, "A.TXT"},
                      {kSkipped, 31, kMember + 20, BRIMLE_ERR_UNSUPPORTED, BRIMLE_ENTRY_WHOLE, "ODD.DAT"}},
                     BRIMLE_ERR_NO_END});
  }
  return cases;
}

// Read and seek callbacks over bytes in memory, as a file moves: the
// scan measures their length by moves past the end.
struct Cursor {
  const Bytes* bytes;
  uint64_t at = 0;
};

long cursorRead(void* user, void* buffer, size_t size) {
  auto* c = static_cast<Cursor*>(user);
  if (c->at >= c->bytes->size()) return 0;
  const size_t n = std::min<size_t>(size, c->bytes->size() - c->at);
  std::memcpy(buffer, c->bytes->data() + c->at, n);
  c->at += n;
  return static_cast<long>(n);
}

int cursorSeek(void* user, int64_t distance) {
  auto* c = static_cast<Cursor*>(user);
  if (distance < 0 && static_cast<uint64_t>(-distance) > c->at) return -1;
  c->at = static_cast<uint64_t>(static_cast<int64_t>(c->at) + distance);
  return 0;
}

TEST(Scan, GivesEachRangePassedOverAsAnEntry) {
  for (const ScanCase& c : scanCases()) {
    SCOPED_TRACE(c.name);
    const Walk w = walkMemory(c.archive);
    EXPECT_EQ(w.steps, c.steps);
    EXPECT_EQ(w.end, c.end);
    Cursor cursor{&c.archive};
    const brimle_callbacks callbacks{cursorRead, cursorSeek, &cursor};
    const brimle_open_options o = scanOptions();
    brimle_archive* a = nullptr;
    ASSERT_EQ(brimle_open_callbacks_ex(&a, &callbacks, &o), BRIMLE_OK);
    const Walk viaCallbacks = walk(a);
    EXPECT_EQ(viaCallbacks.steps, c.steps);
    EXPECT_EQ(viaCallbacks.end, c.end);
    brimle_close(a);
  }
}

TEST(Scan, LeavesAnArchiveWithoutDamageAsItIs) {
  const Bytes archive = ArchiveBuilder().beginDirectory("D").stored("A.TXT", kA).endDirectory().stored("B.TXT", kB).end().bytes();
  const Walk with = walkMemory(archive);
  const Walk without = walkMemory(archive, 0);
  EXPECT_EQ(with.steps, without.steps);
  EXPECT_EQ(with.end, BRIMLE_END);
  EXPECT_EQ(without.end, BRIMLE_END);
}

TEST(Scan, AWholeEntryHasItsHeaderAndNoData) {
  EntryFields odd;
  odd.type = 5;
  odd.name = "ODD.DAT";
  odd.data = filler(20);
  odd.uncompressedSize = 77;
  odd.crc = 0xBEEF;
  const Bytes archive = ArchiveBuilder().stored("A.TXT", kA).entry(odd).stored("B.TXT", kB).end().bytes();
  brimle_archive* a = nullptr;
  ASSERT_EQ(openMemory(archive, BRIMLE_OPEN_SCAN, &a), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_EQ(e->type, BRIMLE_ENTRY_SKIPPED);
  EXPECT_EQ(e->method, 5u);
  EXPECT_STREQ(e->name, "ODD.DAT");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->raw_name), e->raw_name_length), "ODD.DAT");
  EXPECT_EQ(e->compressed_size, 20u);
  EXPECT_EQ(e->uncompressed_size, 77u);
  EXPECT_EQ(e->crc, 0xBEEF);
  EXPECT_EQ(e->dos_date, odd.date);
  EXPECT_EQ(e->dos_time, odd.time);
  EXPECT_EQ(e->data_offset, 0u);
  char buffer[8];
  EXPECT_EQ(brimle_read_data(a, buffer, sizeof buffer), BRIMLE_ERR_STATE);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_STREQ(e->path, "B.TXT");
  long n = 0;
  Bytes got;
  while ((n = brimle_read_data(a, buffer, sizeof buffer)) > 0) got.insert(got.end(), buffer, buffer + n);
  EXPECT_EQ(got, kB);
  EXPECT_EQ(brimle_member_status(a), BRIMLE_OK);
  brimle_close(a);
}

TEST(Scan, WithoutTheFlagTheWalkStopsAtTheDamage) {
  const Walk w = walkMemory(ArchiveBuilder().stored("A.TXT", kA).raw(filler(100)).stored("B.TXT", kB).end().bytes(), 0);
  EXPECT_EQ(w.steps, (std::vector<Step>{{kFile, 0, 0, 0, 0, "A.TXT"}}));
  EXPECT_EQ(w.end, BRIMLE_ERR_BAD_MARKER);
}

// Reads from memory through callbacks whose reads of more than one byte
// fail but at the start and the end: the reader's first chunk (the whole
// archive) comes in, and the scan's own reads fail (the length is measured
// with reads of one byte).
struct FailingScan {
  const Bytes* bytes;
  uint64_t at = 0;
};

long failingRead(void* user, void* buffer, size_t size) {
  auto* f = static_cast<FailingScan*>(user);
  if (size > 1 && f->at != 0 && f->at < f->bytes->size()) return -1;
  if (f->at >= f->bytes->size()) return 0;
  const size_t n = std::min<size_t>(size, f->bytes->size() - f->at);
  std::memcpy(buffer, f->bytes->data() + f->at, n);
  f->at += n;
  return static_cast<long>(n);
}

int movingSeek(void* user, int64_t distance) {
  auto* f = static_cast<FailingScan*>(user);
  if (distance < 0 && static_cast<uint64_t>(-distance) > f->at) return -1;
  f->at = static_cast<uint64_t>(static_cast<int64_t>(f->at) + distance);
  return 0;
}

TEST(Scan, AReadThatFailsDuringTheScanEndsTheWalkAsARead) {
  const Bytes archive = ArchiveBuilder().stored("A.TXT", kA).raw(filler(100)).stored("B.TXT", kB).end().bytes();
  FailingScan f{&archive};
  const brimle_callbacks callbacks{failingRead, movingSeek, &f};
  const brimle_open_options o = scanOptions();
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_callbacks_ex(&a, &callbacks, &o), BRIMLE_OK);
  const Walk w = walk(a);
  EXPECT_EQ(w.steps, (std::vector<Step>{{kFile, 0, 0, 0, 0, "A.TXT"}}));
  EXPECT_EQ(w.end, BRIMLE_ERR_READ);
  EXPECT_EQ(w.endText, "cannot read the archive: a read failed during the scan");
  brimle_close(a);
}

// ---- brimle-tool on the same files ----------------------------------------------

// The tool's view of a walk: its JSON lines' kind, offset, and the range's
// end (skipped, stub) or the path (entries); the stopped line's kind alone.
std::vector<std::string> toolSteps(const std::string& path) {
  const std::string command = std::string(BRIMLE_TOOL_BINARY) + " list --json --scan '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  size_t n = 0;
  while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pipe != nullptr) pclose(pipe);
  std::vector<std::string> steps;
  const std::regex kind("\"kind\":\"([a-z]+)\""), offset("\"offset\":([0-9]+)"), end("\"end\":([0-9]+)"),
      entryPath("\"path\":\"([^\"]*)\"");
  size_t from = 0;
  while (from < out.size()) {
    const size_t eol = out.find('\n', from);
    const std::string line = out.substr(from, eol - from);
    from = eol == std::string::npos ? out.size() : eol + 1;
    std::smatch k, o, x;
    if (!std::regex_search(line, k, kind)) continue;
    if (k[1] == "stopped") {
      steps.push_back("stopped");
      continue;
    }
    std::regex_search(line, o, offset);
    if (k[1] == "skipped" || k[1] == "stub") {
      std::regex_search(line, x, end);
      steps.push_back(k[1].str() + " " + o[1].str() + "-" + x[1].str());
    } else {
      std::regex_search(line, x, entryPath);
      steps.push_back(k[1].str() + " " + o[1].str() + " " + x[1].str());
    }
  }
  return steps;
}

// The same in the library's words.
std::vector<std::string> libraryAsTool(const Walk& w) {
  std::vector<std::string> steps;
  for (const Step& s : w.steps) {
    const std::string at = std::to_string(s.offset);
    if (s.type == kSkipped && (s.flags & BRIMLE_ENTRY_WHOLE) != 0) {
      steps.push_back("unsupported " + at + " " + s.path);
    } else if (s.type == kSkipped) {
      steps.push_back(std::string((s.flags & BRIMLE_ENTRY_STUB) != 0 ? "stub " : "skipped ") + at + "-" +
                      std::to_string(s.offset + s.length));
    } else {
      steps.push_back(std::string(s.type == kDir ? "directory " : "member ") + at + " " + s.path);
    }
  }
  if (w.end != BRIMLE_END) steps.push_back("stopped");
  return steps;
}

using ToolAgreement = Scratch;

TEST_F(ToolAgreement, TheToolsScanListsTheSameRangesAndEntries) {
  for (const ScanCase& c : scanCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = put("scan.pux", c.archive);
    const std::vector<std::string> tool = toolSteps(path);
    EXPECT_FALSE(tool.empty());
    brimle_archive* a = nullptr;
    const brimle_open_options o = scanOptions();
    ASSERT_EQ(brimle_open_path_ex(&a, path.c_str(), &o), BRIMLE_OK);
    EXPECT_EQ(libraryAsTool(walk(a)), tool);
    brimle_close(a);
  }
}

// ---- Files that are no archive at their first byte -------------------------------

TEST(NotArchive, WithoutTheScanOnlyOurSelfExtractingFilesOpen) {
  const Bytes archive = ArchiveBuilder().stored("A.TXT", kA).end().bytes();
  struct Case {
    const char* name;
    Bytes bytes;
    int plain;     // the open without the scan
    int scanned;   // with it
  };
  const Case cases[] = {
      {"Text", toBytes("just some text\n"), BRIMLE_ERR_NOT_ARCHIVE, BRIMLE_ERR_NOT_ARCHIVE},
      {"FillerOnly", filler(5000), BRIMLE_ERR_NOT_ARCHIVE, BRIMLE_ERR_NOT_ARCHIVE},
      {"AnExecutableWithNothingBehind", foreignStub(3000), BRIMLE_ERR_NOT_ARCHIVE, BRIMLE_ERR_NOT_ARCHIVE},
      {"AnArchiveBehindAForeignStub", cat(foreignStub(3000), archive), BRIMLE_ERR_NOT_ARCHIVE, BRIMLE_OK},
      {"AnArchiveDamagedAtItsStart", cat(filler(10), archive), BRIMLE_ERR_NOT_ARCHIVE, BRIMLE_OK},
      {"OurSelfExtractingFile", selfExtracting(archive), BRIMLE_OK, BRIMLE_OK},
      // A stub whose block is not marked self-extracting has its archive
      // elsewhere: the scan finds it, the block does not.
      {"AStubNotMadeSelfExtracting", selfExtracting(archive, 600, 100, 0), BRIMLE_ERR_NOT_ARCHIVE, BRIMLE_OK},
      // A block whose offset holds no marker.
      {"ABlockPointingAtNoEntry", selfExtracting(archive, 600, 100, 1, 599), BRIMLE_ERR_NOT_ARCHIVE, BRIMLE_OK},
      // An empty file opens, as in 1.0, and its walk has no end entry.
      {"Empty", {}, BRIMLE_OK, BRIMLE_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const unsigned flags : {0u, BRIMLE_OPEN_SCAN}) {
      brimle_archive* a = nullptr;
      EXPECT_EQ(openMemory(c.bytes, flags, &a), flags == 0 ? c.plain : c.scanned) << flags;
      EXPECT_EQ(a == nullptr, (flags == 0 ? c.plain : c.scanned) != BRIMLE_OK);
      brimle_close(a);
    }
  }
}

TEST(NotArchive, StartingOverOnBytesThatAreNoArchiveEndsTheWalk) {
  const Bytes archive = ArchiveBuilder().stored("A.TXT", kA).end().bytes();
  const Bytes sfx = selfExtracting(archive);
  const Bytes text = toBytes("just some text\n");
  brimle_archive* a = nullptr;
  ASSERT_EQ(openMemory(archive, 0, &a), BRIMLE_OK);
  EXPECT_EQ(brimle_reopen_memory(a, text.data(), text.size()), BRIMLE_ERR_NOT_ARCHIVE);
  EXPECT_EQ(walk(a).end, BRIMLE_ERR_NOT_ARCHIVE);
  // Started over on a self-extracting file, the offsets count from its start.
  ASSERT_EQ(brimle_reopen_memory(a, sfx.data(), sfx.size()), BRIMLE_OK);
  EXPECT_EQ(walk(a).steps, (std::vector<Step>{{kFile, 600, 0, 0, 0, "A.TXT"}}));
  brimle_close(a);
}

// ---- Self-extracting files -----------------------------------------------------

// Feeds `bytes` into a pipe from a thread; the read end is fd().
class Pipe {
 public:
  explicit Pipe(const Bytes& bytes) {
    // An open that refuses the bytes closes the pipe before they are all
    // written: the writer sees EPIPE, not the signal.
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(pipe(ends_), 0);
    writer_ = std::thread([this, &bytes] {
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = write(ends_[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(ends_[1]);
    });
  }
  ~Pipe() {
    close(ends_[0]);
    writer_.join();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int fd() const { return ends_[0]; }

 private:
  int ends_[2] = {-1, -1};
  std::thread writer_;
};

// The entries of `bytes` opened each way: from a path, from memory, from
// a descriptor of the file, and from a pipe.
std::vector<Walk> everyWay(const std::string& path, const Bytes& bytes) {
  std::vector<Walk> walks;
  brimle_archive* a = nullptr;
  EXPECT_EQ(brimle_open_path(&a, path.c_str(), nullptr), BRIMLE_OK);
  if (a != nullptr) walks.push_back(walk(a));
  brimle_close(a);
  EXPECT_EQ(brimle_open_memory(&a, bytes.data(), bytes.size(), nullptr), BRIMLE_OK);
  if (a != nullptr) walks.push_back(walk(a));
  brimle_close(a);
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(brimle_open_fd(&a, fd, nullptr), BRIMLE_OK);
  if (a != nullptr) walks.push_back(walk(a));
  brimle_close(a);
  close(fd);
  {
    // The pipe is closed before its writer is joined: a refused open reads
    // no more of it.
    Pipe p(bytes);
    EXPECT_EQ(brimle_open_fd(&a, p.fd(), nullptr), BRIMLE_OK);
    if (a != nullptr) walks.push_back(walk(a));
    brimle_close(a);
  }
  return walks;
}

using SelfExtract = Scratch;

TEST_F(SelfExtract, OpensFromAPathMemoryADescriptorAndAPipe) {
  const Bytes archive = ArchiveBuilder().stored("A.TXT", kA).beginDirectory("D").stored("B.TXT", kB).endDirectory().end().bytes();
  struct Case {
    const char* name;
    Bytes bytes;
    uint64_t base;
  };
  // A block across the end of the finder's first piece of 4096 bytes, one
  // that ends right at it, and archives beyond the first piece.
  const Case cases[] = {
      {"BlockNearTheStart", selfExtracting(archive), 600},
      {"BlockAcrossAPieceEnd", selfExtracting(archive, 9000, 4090), 9000},
      {"BlockEndingAtAPieceEnd", selfExtracting(archive, 9000, 4085), 9000},
      {"BlockAtTheStubsEnd", selfExtracting(archive, 40000, 40000 - 17), 40000},
      {"AtTheLastOffsetOfSixteenBits", selfExtracting(archive, 65535, 60000), 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = put("sfx.exe", c.bytes);
    const std::vector<Step> expected = {{kFile, c.base, 0, 0, 0, "A.TXT"},
                                        {kDir, c.base + 31, 0, 0, 0, "D"},
                                        {kFile, c.base + 60, 0, 0, 0, "D/B.TXT"}};
    for (const Walk& w : everyWay(path, c.bytes)) {
      EXPECT_EQ(w.steps, expected);
      EXPECT_EQ(w.end, BRIMLE_END);
    }
  }
  // A member's data offset and the bytes read count from the file's start
  // too.
  const Bytes sfx = selfExtracting(archive);
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_memory(&a, sfx.data(), sfx.size(), nullptr), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_EQ(e->data_offset, 600 + kMember);
  while (brimle_next_entry(a, &e) == BRIMLE_OK) {
  }
  EXPECT_EQ(brimle_bytes_consumed(a), sfx.size());
  brimle_close(a);
}

TEST_F(SelfExtract, FilesOfTheBuilderOpenEveryWay) {
  const Bytes archive = ArchiveBuilder().stored("A.TXT", kA).stored("B.TXT", kB).end().bytes();
  const std::string pux = put("a.pux", archive);
  const std::string sfx = dir_ + "/sfx";
  const std::string build = std::string(BRIMLE_MKSFX_BINARY) + " " + BRIMLE_PROGRAM_BINARY + " " + pux + " " + sfx +
                            " 2>/dev/null";
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "this build's brimle is too large to be a stub (a sanitizer build)";
  const Bytes bytes = readFile(sfx);
  // The builder puts the archive behind the program, unchanged.
  ASSERT_GT(bytes.size(), archive.size());
  const uint64_t base = bytes.size() - archive.size();
  ASSERT_TRUE(std::equal(archive.begin(), archive.end(), bytes.begin() + static_cast<long>(base)));
  uint64_t probed = 0;
  EXPECT_EQ(brimle_probe(bytes.data(), bytes.size(), &probed), 2);
  EXPECT_EQ(probed, base);
  const std::vector<Step> expected = {{kFile, base, 0, 0, 0, "A.TXT"}, {kFile, base + 31, 0, 0, 0, "B.TXT"}};
  const std::vector<Walk> walks = everyWay(sfx, bytes);
  EXPECT_EQ(walks.size(), 4u);
  for (const Walk& w : walks) {
    EXPECT_EQ(w.steps, expected);
    EXPECT_EQ(w.end, BRIMLE_END);
  }
  EXPECT_EQ(toolSteps(sfx), (std::vector<std::string>{"member " + std::to_string(base) + " A.TXT",
                                                      "member " + std::to_string(base + 31) + " B.TXT"}));
}

// ---- Streams ---------------------------------------------------------------------

long readNothing(void*, void*, size_t) { return 0; }

TEST(StreamOpens, TheScanIsRefusedAtOpen) {
  const Bytes archive = ArchiveBuilder().stored("A.TXT", kA).end().bytes();
  const brimle_open_options o = scanOptions();
  brimle_archive* a = nullptr;
  {
    Pipe p(archive);
    EXPECT_EQ(brimle_open_fd_ex(&a, p.fd(), &o), BRIMLE_ERR_STATE);
    EXPECT_EQ(a, nullptr);
  }
  const brimle_callbacks forwardOnly{readNothing, nullptr, nullptr};
  EXPECT_EQ(brimle_open_callbacks_ex(&a, &forwardOnly, &o), BRIMLE_ERR_STATE);
  EXPECT_EQ(a, nullptr);
  // Without the flag the pipe opens and walks.
  Pipe p(archive);
  ASSERT_EQ(brimle_open_fd(&a, p.fd(), nullptr), BRIMLE_OK);
  EXPECT_EQ(walk(a).steps, (std::vector<Step>{{kFile, 0, 0, 0, 0, "A.TXT"}}));
  brimle_close(a);
}

TEST(StreamOpens, NoArchiveAndABlockBehindItsArchiveAreRefused) {
  const Bytes archive = ArchiveBuilder().stored("A.TXT", kA).end().bytes();
  // The block lies behind the offset it points at: read forward, that
  // offset is gone by the time the block is read.
  Bytes late = selfExtracting(archive, 6000, 5000, 1, 100);
  late[100] = 0x1A;
  for (const Bytes& bytes : {toBytes("just some text\n"), cat(foreignStub(3000), archive), late}) {
    Pipe p(bytes);
    brimle_archive* a = nullptr;
    EXPECT_EQ(brimle_open_fd(&a, p.fd(), nullptr), BRIMLE_ERR_NOT_ARCHIVE);
    EXPECT_EQ(a, nullptr);
  }
  // From memory the same block is found.
  uint64_t offset = 0;
  EXPECT_EQ(brimle_probe(late.data(), late.size(), &offset), 2);
  EXPECT_EQ(offset, 100u);
}

// ---- brimle_probe ----------------------------------------------------------------

TEST(Probe, TellsPlainAndSelfExtractingArchivesFromOtherBytes) {
  const Bytes archive = ArchiveBuilder().stored("A.TXT", kA).end().bytes();
  Bytes random(3000);
  uint32_t state = 12345;
  for (uint8_t& b : random) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 24);
  }
  random[0] = 0x00;  // not the marker
  const Bytes sfx = selfExtracting(archive);
  const Bytes blockAtTheEnd = blockAt(600, 589, 50);
  const Bytes blockCutByTheEnd(blockAtTheEnd.begin(), blockAtTheEnd.end() - 1);
  struct Case {
    const char* name;
    Bytes bytes;
    int result;
    uint64_t offset;  // when the result is 1 or 2
  };
  const Case cases[] = {
      {"Empty", {}, 0, 0},
      {"OneMarkerByte", {0x1A}, 1, 0},
      {"OneOtherByte", {0x1B}, 0, 0},
      {"APlainArchive", archive, 1, 0},
      {"OurSelfExtractingFile", selfExtracting(archive), 2, 600},
      {"RandomBytes", random, 0, 0},
      {"AnMzFileWithoutABlock", cat(foreignStub(3000), archive), 0, 0},
      {"ABlockNotMarkedSelfExtracting", selfExtracting(archive, 600, 100, 0), 0, 0},
      {"ABlockWhoseOffsetLiesOutsideTheBytesGiven", Bytes(sfx.begin(), sfx.begin() + 600), 0, 0},
      {"ABlockWhoseOffsetIsTheLastByteGiven", Bytes(sfx.begin(), sfx.begin() + 601), 2, 600},
      {"ABlockPointingAtNoMarker", selfExtracting(archive, 600, 100, 1, 599), 0, 0},
      {"ABlockPointingAtZero", selfExtracting(archive, 600, 100, 1, 0), 0, 0},
      {"ABlockInTheLastBytesGiven", blockAtTheEnd, 2, 50},
      {"ABlockCutByTheEndOfTheBytes", blockCutByTheEnd, 0, 0},
      // Blocks are looked for in the first 65536 bytes only.
      {"ABlockEndingAtTheStubRoomsEnd", blockAt(70000, 65525, 10), 2, 10},
      {"ABlockEndingBeyondIt", blockAt(70000, 65526, 10), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t offset = 999;
    EXPECT_EQ(brimle_probe(c.bytes.data(), c.bytes.size(), &offset), c.result);
    EXPECT_EQ(offset, c.result == 0 ? 999u : c.offset);
    EXPECT_EQ(brimle_probe(c.bytes.data(), c.bytes.size(), nullptr), c.result);
  }
  EXPECT_EQ(brimle_probe(nullptr, 1, nullptr), BRIMLE_ERR_ARGUMENT);
  EXPECT_EQ(brimle_probe(nullptr, 0, nullptr), 0);
}

}  // namespace
