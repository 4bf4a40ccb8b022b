// The C API's verdicts: the flag on names the disk writer would refuse,
// errors that end the walk and stay, members whose size differs from their
// header's, a header that ends exactly where the archive ends, and the
// smaller rules (a read of nothing, why an open failed, an error string
// that a success clears, a file that is no archive).
#include "brimle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/bytes.h"
#include "support/capi_reads.h"
#include "support/folder.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::Folder;
using brimle::testing::letters;
using brimle::testing::readMember;
using brimle::testing::referenceCrc16;
using brimle::testing::storedClaiming;
using brimle::testing::toBytes;

brimle_archive* openBytes(const Bytes& bytes) {
  brimle_archive* a = nullptr;
  EXPECT_EQ(brimle_open_memory(&a, bytes.data(), bytes.size(), nullptr), BRIMLE_OK);
  return a;
}

// ---- Names the disk writer would refuse ---------------------------------------

struct Named {
  int type;
  std::string path;
  unsigned flags;
  bool operator==(const Named&) const = default;
};

void PrintTo(const Named& n, std::ostream* os) { *os << n.type << " '" << n.path << "' " << n.flags; }

struct NameCase {
  const char* name;
  Bytes archive;
  std::vector<Named> entries;  // up to the end-of-archive entry
};

constexpr int kMember = BRIMLE_ENTRY_MEMBER;
constexpr int kDir = BRIMLE_ENTRY_DIRECTORY;
constexpr int kEnd = BRIMLE_ENTRY_DIRECTORY_END;
constexpr unsigned kUnsafe = BRIMLE_ENTRY_UNSAFE_NAME;

std::vector<NameCase> nameCases() {
  const Bytes x = toBytes("x");
  return {
      {"DotDot", ArchiveBuilder().stored("..", x).end().bytes(), {{kMember, "..", kUnsafe}}},
      {"Dot", ArchiveBuilder().stored(".", x).end().bytes(), {{kMember, ".", kUnsafe}}},
      {"Empty", ArchiveBuilder().stored("", x).end().bytes(), {{kMember, "", kUnsafe}}},
      {"UpTwiceAndOver", ArchiveBuilder().stored("../../ETC", x).end().bytes(), {{kMember, "../../ETC", kUnsafe}}},
      {"SlashInTheStoredName", ArchiveBuilder().stored("A/B", x).end().bytes(), {{kMember, "A/B", kUnsafe}}},
      {"BackslashInTheStoredName", ArchiveBuilder().stored("A\\B", x).end().bytes(), {{kMember, "A\\B", kUnsafe}}},
      {"ColonInTheStoredName", ArchiveBuilder().stored("C:B", x).end().bytes(), {{kMember, "C:B", kUnsafe}}},
      // The same path from a member B inside a directory A is safe.
      {"MemberInsideADirectory",
       ArchiveBuilder().beginDirectory("A").stored("B", x).endDirectory().end().bytes(),
       {{kDir, "A", 0}, {kMember, "A/B", 0}, {kEnd, "A", 0}}},
      // Dots inside a name and code page 437 letters make no name unsafe.
      {"DotsAndHighLetters", ArchiveBuilder().stored("..A", x).stored("A..", x).stored("\x80.TXT", x).end().bytes(),
       {{kMember, "..A", 0}, {kMember, "A..", 0}, {kMember, "\xC3\x87.TXT", 0}}},
      // Everything inside an unsafe directory, at any depth, and the ends
      // that close it; the entries behind it are safe again.
      {"InsideAnUnsafeDirectory",
       ArchiveBuilder()
           .beginDirectory("..")
           .stored("IN.TXT", x)
           .beginDirectory("SUB")
           .stored("DEEP.TXT", x)
           .endDirectory()
           .endDirectory()
           .stored("AFTER.TXT", x)
           .end()
           .bytes(),
       {{kDir, "..", kUnsafe},
        {kMember, "../IN.TXT", kUnsafe},
        {kDir, "../SUB", kUnsafe},
        {kMember, "../SUB/DEEP.TXT", kUnsafe},
        {kEnd, "../SUB", kUnsafe},
        {kEnd, "..", kUnsafe},
        {kMember, "AFTER.TXT", 0}}},
      // An unsafe directory inside a safe one: the outer one stays safe, and
      // so does what follows the inner one's end.
      {"UnsafeInsideASafeDirectory",
       ArchiveBuilder()
           .beginDirectory("OUT")
           .beginDirectory("A:")
           .stored("X.TXT", x)
           .endDirectory()
           .stored("Y.TXT", x)
           .endDirectory()
           .end()
           .bytes(),
       {{kDir, "OUT", 0},
        {kDir, "OUT/A:", kUnsafe},
        {kMember, "OUT/A:/X.TXT", kUnsafe},
        {kEnd, "OUT/A:", kUnsafe},
        {kMember, "OUT/Y.TXT", 0},
        {kEnd, "OUT", 0}}},
      // A second unsafe directory after the first has closed is flagged on
      // its own; one inside another keeps the outer one's reach.
      {"UnsafeAgainAndNested",
       ArchiveBuilder()
           .beginDirectory(".")
           .endDirectory()
           .beginDirectory("..")
           .beginDirectory(".")
           .endDirectory()
           .stored("Z.TXT", x)
           .endDirectory()
           .end()
           .bytes(),
       {{kDir, ".", kUnsafe},
        {kEnd, ".", kUnsafe},
        {kDir, "..", kUnsafe},
        {kDir, "../.", kUnsafe},
        {kEnd, "../.", kUnsafe},
        {kMember, "../Z.TXT", kUnsafe},
        {kEnd, "..", kUnsafe}}},
  };
}

class UnsafeNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(UnsafeNames, AreFlaggedAsTheWriterWouldRefuseThem) {
  const NameCase& c = GetParam();
  brimle_archive* a = openBytes(c.archive);
  ASSERT_NE(a, nullptr);
  std::vector<Named> got;
  const brimle_entry* e = nullptr;
  int s;
  while ((s = brimle_next_entry(a, &e)) == BRIMLE_OK) got.push_back({e->type, e->path, e->flags});
  EXPECT_EQ(s, BRIMLE_END);
  EXPECT_EQ(got, c.entries);
  brimle_close(a);
}

INSTANTIATE_TEST_SUITE_P(Names, UnsafeNames, ::testing::ValuesIn(nameCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Errors that end the walk stay ------------------------------------------

// Callbacks over bytes in memory whose reads fail from byte `failAt` on.
struct FailingReads {
  const Bytes* bytes;
  size_t failAt;
  size_t pos = 0;

  static long read(void* user, void* buffer, size_t size) {
    auto* f = static_cast<FailingReads*>(user);
    if (f->pos >= f->failAt) return -1;
    const size_t n = std::min({size, f->bytes->size() - f->pos, f->failAt - f->pos});
    std::memcpy(buffer, f->bytes->data() + f->pos, n);
    f->pos += n;
    return static_cast<long>(n);
  }
  static int seek(void* user, int64_t distance) {
    auto* f = static_cast<FailingReads*>(user);
    f->pos = static_cast<size_t>(static_cast<int64_t>(f->pos) + distance);
    return 0;
  }
};

// `count` directories D0, D1, ... one inside the other, each holding a
// member IN<k>.TXT, and their ends.
Bytes nested(size_t count, const std::string& prefix) {
  ArchiveBuilder b;
  for (size_t k = 0; k < count; ++k)
    b.beginDirectory(prefix + std::to_string(k)).stored("IN" + std::to_string(k) + ".TXT", toBytes("in"));
  for (size_t k = 0; k < count; ++k) b.endDirectory();
  b.end();
  return b.bytes();
}

struct StayCase {
  const char* name;
  Bytes archive;
  size_t failAt;       // reads fail from this byte on (SIZE_MAX: never)
  bool readMembers;    // read each member (a read failure then comes from brimle_read_data)
  int error;           // what ends the walk
};

std::vector<StayCase> stayCases() {
  const Bytes big = ArchiveBuilder().stored("A.TXT", toBytes("a")).stored("B.BIN", letters(60000)).end().bytes();
  return {
      {"TooDeep", nested(1030, "D"), SIZE_MAX, true, BRIMLE_ERR_TOO_DEEP},
      // Names of 7 letters: the 1.0 path room of 8192 bytes ran out at 1000
      // levels; now only the depth ends the walk.
      {"TooDeepWithLongNames", nested(1030, "LONGNAM"), SIZE_MAX, true, BRIMLE_ERR_TOO_DEEP},
      {"ReadFailsInsideAMember", big, 30000, true, BRIMLE_ERR_READ},
      {"ReadFailsPassingOverAMember", big, 30000, false, BRIMLE_ERR_READ},
      {"BadMarker", ArchiveBuilder().stored("A.TXT", toBytes("a")).raw({0x00}).bytes(), SIZE_MAX, true,
       BRIMLE_ERR_BAD_MARKER},
      {"NoEnd", ArchiveBuilder().stored("A.TXT", toBytes("a")).bytes(), SIZE_MAX, true, BRIMLE_ERR_NO_END},
  };
}

class ErrorsStay : public ::testing::TestWithParam<StayCase> {};

// Every entry before the error has the path of its own depth (a directory
// end: of the directory that closes, at the depth it leaves); from the
// error on, every call that walks gives it again.
TEST_P(ErrorsStay, AtEveryLaterCall) {
  const StayCase& c = GetParam();
  FailingReads reads{&c.archive, c.failAt};
  const brimle_callbacks callbacks{FailingReads::read, FailingReads::seek, &reads};
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_callbacks(&a, &callbacks, nullptr), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  int s;
  int ended = BRIMLE_OK;
  while (ended == BRIMLE_OK && (s = brimle_next_entry(a, &e)) == BRIMLE_OK) {
    const std::string path = e->path;
    const size_t slashes = static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
    ASSERT_EQ(slashes, e->depth) << path;
    if (e->type == BRIMLE_ENTRY_MEMBER && c.readMembers) {
      long last = 0;
      (void)readMember(a, last);
      if (last < 0) ended = static_cast<int>(last);
    }
  }
  if (ended == BRIMLE_OK) ended = s;
  ASSERT_EQ(ended, c.error);
  EXPECT_TRUE(std::string(brimle_error_string(a)).ends_with(std::string(": ") + brimle_status_text(c.error)))
      << brimle_error_string(a);
  uint8_t byte;
  // The reads first: a read failure is met inside a member, before any
  // later brimle_next_entry.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(brimle_read_data(a, &byte, 1), c.error);
    EXPECT_EQ(brimle_skip_data(a), c.error);
    EXPECT_EQ(brimle_next_entry(a, &e), c.error);
    EXPECT_EQ(e, nullptr);
  }
  brimle_close(a);
}

INSTANTIATE_TEST_SUITE_P(Ends, ErrorsStay, ::testing::ValuesIn(stayCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// A call out of order is an error of its own: the walk goes on behind it.
TEST(ErrorsStay, AStateErrorDoesNotEndTheWalk) {
  const Bytes archive =
      ArchiveBuilder().beginDirectory("D").stored("A.TXT", toBytes("abc")).endDirectory().end().bytes();
  brimle_archive* a = openBytes(archive);
  ASSERT_NE(a, nullptr);
  const brimle_entry* e = nullptr;
  uint8_t buffer[8];
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_EQ(brimle_read_data(a, buffer, sizeof buffer), BRIMLE_ERR_STATE);
  EXPECT_EQ(brimle_skip_data(a), BRIMLE_ERR_STATE);
  EXPECT_EQ(brimle_member_status(a), BRIMLE_ERR_STATE);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_STREQ(e->path, "D/A.TXT");
  EXPECT_EQ(brimle_read_data(a, buffer, sizeof buffer), 3);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_EQ(e->type, BRIMLE_ENTRY_DIRECTORY_END);
  EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_END);
  // The end of the archive is no error: a read behind it is out of order.
  EXPECT_EQ(brimle_read_data(a, buffer, sizeof buffer), BRIMLE_ERR_STATE);
  brimle_close(a);
}

// ---- Members whose size differs from their header's ----------------------------

struct SizeCase {
  const char* name;
  EntryFields member;
  size_t got;  // bytes handed out
  int status;
  Bytes plain = {};  // what the member decodes to, when not its stored data
};

std::vector<SizeCase> sizeCases() {
  const Bytes ten = letters(10);
  const Bytes big = letters(100000);
  const Bytes eleven = letters(11);
  EntryFields bomb;  // runs of about a million bytes in 8004
  bomb.type = 3;
  bomb.name = "BOMB.BIN";
  bomb.data = {'a', 0x90, 0xFF, 'a'};
  for (int i = 0; i < 4000; ++i) bomb.data.insert(bomb.data.end(), {0x90, 0xFF});
  bomb.uncompressedSize = 100;
  bomb.crc = referenceCrc16(Bytes(100, 'a'));
  EntryFields cut = storedClaiming("CUT.TXT", ten, 20, ten);
  cut.compressedSize = 20;  // and the archive ends after its 10 bytes
  return {
      {"Exact", storedClaiming("OK.TXT", ten, 10, ten), 10, BRIMLE_OK},
      {"ExactWithABadCrc", storedClaiming("CRC.TXT", ten, 10, letters(9)), 10, BRIMLE_ERR_CRC},
      {"ManyMoreStopsAtTheHeadersSize", storedClaiming("BIG.TXT", big, 10, big), 10, BRIMLE_ERR_SIZE},
      {"OneMore", storedClaiming("ONE.TXT", eleven, 10, ten), 10, BRIMLE_ERR_SIZE},
      {"HeaderSaysNothing", storedClaiming("NONE.TXT", ten, 0, ten), 0, BRIMLE_ERR_SIZE},
      {"RunLengthBombStopsAtTheHeadersSize", bomb, 100, BRIMLE_ERR_SIZE, Bytes(100, 'a')},
      {"FewerWithTheirOwnCrc", storedClaiming("SMALL.TXT", ten, 5000, ten), 10, BRIMLE_ERR_SIZE},
      {"FewerWithABadCrc", storedClaiming("SMALL.TXT", ten, 5000, letters(9)), 10, BRIMLE_ERR_SIZE},
      {"OneFewer", storedClaiming("ONE.TXT", ten, 11, ten), 10, BRIMLE_ERR_SIZE},
      {"CutShortComesFirst", cut, 10, BRIMLE_ERR_CUT_SHORT},
  };
}

class MemberSize : public ::testing::TestWithParam<SizeCase> {};

// The member, then a good one (which the cut-short row does not have).
TEST_P(MemberSize, GivesTheVerdictAndTheWalkGoesOn) {
  const SizeCase& c = GetParam();
  const bool cut = c.status == BRIMLE_ERR_CUT_SHORT;
  ArchiveBuilder b;
  b.entry(c.member);
  if (!cut) b.stored("NEXT.TXT", toBytes("next")).end();
  brimle_archive* a = openBytes(b.bytes());
  ASSERT_NE(a, nullptr);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  const char* path = e->path;
  long last = 0;
  const Bytes got = readMember(a, last);
  EXPECT_EQ(last, 0);
  ASSERT_EQ(got.size(), c.got);
  const Bytes& plain = c.plain.empty() ? c.member.data : c.plain;
  EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin()));
  EXPECT_EQ(brimle_member_status(a), c.status);
  EXPECT_EQ(brimle_read_data(a, &last, 1), 0) << "the member stays at its end";
  EXPECT_EQ(e->path, path) << "reading leaves the entry as it was";
  EXPECT_EQ(std::string(e->path), c.member.name);
  EXPECT_EQ(brimle_error_string(a),
            c.status == BRIMLE_OK ? "" : c.member.name + " at offset 0: " + brimle_status_text(c.status));
  if (!cut) {
    ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
    EXPECT_STREQ(e->path, "NEXT.TXT");
    EXPECT_EQ(readMember(a, last), toBytes("next"));
    EXPECT_EQ(brimle_member_status(a), BRIMLE_OK);
    EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_END);
  }
  brimle_close(a);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MemberSize, ::testing::ValuesIn(sizeCases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(MemberSize, HasAText) {
  EXPECT_STREQ(brimle_status_text(BRIMLE_ERR_SIZE), "member size differs from its header");
}

// ---- A header that ends where the archive ends ---------------------------------

struct Expected {
  std::string path;
  uint64_t offset;
  Bytes bytes;
  int status;
};

struct EndCase {
  const char* name;
  Bytes archive;
  std::vector<Expected> members;
  int end;
};

std::vector<EndCase> endCases() {
  const Bytes hello = toBytes("hello");
  EntryFields claims500 = storedClaiming("HALF.TXT", {}, 500, {});
  claims500.compressedSize = 500;
  Bytes shortHeader = ArchiveBuilder().stored("A.TXT", hello).stored("E.TXT", {}).bytes();
  shortHeader.pop_back();
  return {
      {"EmptyMemberLast", ArchiveBuilder().stored("A.TXT", hello).stored("E.TXT", {}).bytes(),
       {{"A.TXT", 0, hello, BRIMLE_OK}, {"E.TXT", 34, {}, BRIMLE_OK}}, BRIMLE_ERR_NO_END},
      {"OnlyAHeaderWhoseDataIsMissing", ArchiveBuilder().entry(claims500).bytes(),
       {{"HALF.TXT", 0, {}, BRIMLE_ERR_CUT_SHORT}}, BRIMLE_ERR_NO_END},
      {"DirectoryLast", ArchiveBuilder().stored("A.TXT", hello).beginDirectory("D").bytes(),
       {{"A.TXT", 0, hello, BRIMLE_OK}}, BRIMLE_ERR_NO_END},
      {"HeaderOneByteShort", shortHeader, {{"A.TXT", 0, hello, BRIMLE_OK}}, BRIMLE_ERR_CUT_HEADER},
  };
}

class HeaderAtTheEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(HeaderAtTheEnd, IsTakenWhole) {
  const EndCase& c = GetParam();
  brimle_archive* a = openBytes(c.archive);
  ASSERT_NE(a, nullptr);
  const brimle_entry* e = nullptr;
  std::vector<Expected> got;
  int s;
  while ((s = brimle_next_entry(a, &e)) == BRIMLE_OK) {
    if (e->type != BRIMLE_ENTRY_MEMBER) continue;
    Expected m{e->path, e->offset, {}, 0};
    long last = 0;
    m.bytes = readMember(a, last);
    m.status = brimle_member_status(a);
    got.push_back(m);
  }
  EXPECT_EQ(s, c.end);
  ASSERT_EQ(got.size(), c.members.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].path, c.members[i].path) << i;
    EXPECT_EQ(got[i].offset, c.members[i].offset) << i;
    EXPECT_EQ(got[i].bytes, c.members[i].bytes) << i;
    EXPECT_EQ(got[i].status, c.members[i].status) << i;
  }
  brimle_close(a);
}

INSTANTIATE_TEST_SUITE_P(Ends, HeaderAtTheEnd, ::testing::ValuesIn(endCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Smaller rules -------------------------------------------------------------

// A read of nothing is refused and changes nothing: the member's bytes all
// come out behind it, and its verdict is the one they earn.
TEST(ReadOfNothing, IsRefusedAndChangesNothing) {
  const Bytes abc = toBytes("abc");
  brimle_archive* a = openBytes(ArchiveBuilder().stored("A.TXT", abc).end().bytes());
  ASSERT_NE(a, nullptr);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  uint8_t buffer[8];
  EXPECT_EQ(brimle_read_data(a, buffer, 0), BRIMLE_ERR_ARGUMENT);
  EXPECT_EQ(brimle_read_data(a, nullptr, 0), BRIMLE_ERR_ARGUMENT);
  EXPECT_EQ(brimle_member_status(a), BRIMLE_ERR_STATE) << "no verdict yet";
  EXPECT_EQ(brimle_read_data(a, buffer, 1), 1);
  EXPECT_EQ(brimle_read_data(a, buffer, 0), BRIMLE_ERR_ARGUMENT);
  EXPECT_EQ(brimle_read_data(a, buffer + 1, sizeof buffer - 1), 2);
  EXPECT_EQ(brimle_read_data(a, buffer, sizeof buffer), 0);
  EXPECT_EQ(Bytes(buffer, buffer + 3), abc);
  EXPECT_EQ(brimle_member_status(a), BRIMLE_OK);
  brimle_close(a);
}

// A bad member's error string, or a call out of order's, lasts until a
// later success: the next entry taken.
TEST(ErrorString, ALaterSuccessClearsIt) {
  const Bytes ten = letters(10);
  ArchiveBuilder b;
  b.entry(storedClaiming("BAD.TXT", ten, 10, letters(9))).stored("GOOD.TXT", ten).beginDirectory("D");
  b.stored("LAST.TXT", ten).endDirectory().end();
  brimle_archive* a = openBytes(b.bytes());
  ASSERT_NE(a, nullptr);
  const brimle_entry* e = nullptr;
  long last = 0;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  (void)readMember(a, last);
  EXPECT_STREQ(brimle_error_string(a), "BAD.TXT at offset 0: CRC mismatch");
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_STREQ(brimle_error_string(a), "");
  EXPECT_EQ(readMember(a, last), ten);
  EXPECT_STREQ(brimle_error_string(a), "");
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);  // the directory
  EXPECT_EQ(brimle_skip_data(a), BRIMLE_ERR_STATE);
  EXPECT_STREQ(brimle_error_string(a), "call out of order");
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_STREQ(brimle_error_string(a), "");
  brimle_close(a);
}

struct OpenFailCase {
  const char* name;
  const char* within;  // the path inside the test's folder
  const char* text;
};

class OpenFailure : public ::testing::TestWithParam<OpenFailCase> {};

// The folder holds a directory DIR, a FIFO PIPE and a file FILE.
TEST_P(OpenFailure, SaysWhy) {
  const OpenFailCase& c = GetParam();
  Folder folder;
  ASSERT_FALSE(folder.path.empty());
  ASSERT_EQ(::mkdir((folder.path + "/DIR").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((folder.path + "/PIPE").c_str(), 0644), 0);
  const int made = ::open((folder.path + "/FILE").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(made, 0);
  ::close(made);
  brimle_archive* a = nullptr;
  errno = 0;
  EXPECT_EQ(brimle_open_path(&a, (folder.path + "/" + c.within).c_str(), nullptr), BRIMLE_ERR_OPEN);
  EXPECT_STREQ(brimle_open_error_text(errno), c.text);
  EXPECT_EQ(a, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OpenFailure,
    ::testing::Values(OpenFailCase{"Directory", "DIR", "a directory, not a regular file"},
                      OpenFailCase{"Fifo", "PIPE", "not a regular file"},
                      OpenFailCase{"Missing", "NONE", "no such file"},
                      OpenFailCase{"FileOnThePath", "FILE/X", "a folder on the path is not a directory"}),
    [](const auto& param) { return std::string(param.param.name); });

// A descriptor that is neither a regular file nor a stream (a pipe is one,
// read forward only) is refused, and errno says which it was.
TEST(OpenFailure, ADescriptorOnNeitherAFileNorAStreamSaysWhy) {
  const struct {
    const char* path;
    int flags;
    const char* why;
  } kCases[] = {
      {"/", O_RDONLY | O_DIRECTORY, "a directory, not a regular file"},
      {"/dev/zero", O_RDONLY, "not a regular file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const int fd = ::open(c.path, c.flags);
    ASSERT_GE(fd, 0);
    brimle_archive* a = nullptr;
    errno = 0;
    EXPECT_EQ(brimle_open_fd(&a, fd, nullptr), BRIMLE_ERR_OPEN);
    EXPECT_EQ(a, nullptr);
    EXPECT_STREQ(brimle_open_error_text(errno), c.why);
    ::close(fd);
  }
}

// The EACCES text, which root never meets on a file of its own.
TEST(OpenFailure, PermissionHasItsText) {
  EXPECT_STREQ(brimle_open_error_text(EACCES), "permission denied");
  EXPECT_STREQ(brimle_open_error_text(0), "cannot open the archive");
}

// ---- Files that are no archive --------------------------------------------------

Bytes zipStart() { return {'P', 'K', 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00}; }

long readAll(void* user, void* buffer, size_t size) {
  auto* bytes = static_cast<Bytes*>(user);
  const size_t n = std::min(size, bytes->size());
  if (n != 0) std::memcpy(buffer, bytes->data(), n);
  bytes->erase(bytes->begin(), bytes->begin() + static_cast<ptrdiff_t>(n));
  return static_cast<long>(n);
}

struct NotArchiveCase {
  const char* name;
  Bytes bytes;
  int open;  // what every way of opening gives
  int walk;  // what the first brimle_next_entry gives after an open
};

class NotAnArchive : public ::testing::TestWithParam<NotArchiveCase> {};

// From memory, callbacks (forward only), a descriptor and a path.
TEST_P(NotAnArchive, IsRefusedAtTheOpen) {
  const NotArchiveCase& c = GetParam();
  Folder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string path = folder.path + "/IN.PUX";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
  for (int way = 0; way < 4; ++way) {
    brimle_archive* a = reinterpret_cast<brimle_archive*>(&folder);  // set by every open
    Bytes left = c.bytes;
    const brimle_callbacks callbacks{readAll, nullptr, &left};
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    const int opened = way == 0   ? brimle_open_memory(&a, c.bytes.data(), c.bytes.size(), nullptr)
                       : way == 1 ? brimle_open_callbacks(&a, &callbacks, nullptr)
                       : way == 2 ? brimle_open_fd(&a, fd, nullptr)
                                  : brimle_open_path(&a, path.c_str(), nullptr);
    EXPECT_EQ(opened, c.open) << "way " << way;
    if (opened != BRIMLE_OK) {
      EXPECT_EQ(a, nullptr) << "way " << way;
      continue;
    }
    const brimle_entry* e = nullptr;
    EXPECT_EQ(brimle_next_entry(a, &e), c.walk) << "way " << way;
    brimle_close(a);
  }
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, NotAnArchive,
    ::testing::Values(NotArchiveCase{"Zip", zipStart(), BRIMLE_ERR_NOT_ARCHIVE, 0},
                      NotArchiveCase{"OneOtherByte", {0x00}, BRIMLE_ERR_NOT_ARCHIVE, 0},
                      NotArchiveCase{"Empty", {}, BRIMLE_OK, BRIMLE_ERR_NO_END},
                      NotArchiveCase{"MarkerAlone", {0x1A}, BRIMLE_OK, BRIMLE_ERR_NO_END},
                      NotArchiveCase{"EndEntry", {0x1A, 0x00}, BRIMLE_OK, BRIMLE_END}),
    [](const auto& param) { return std::string(param.param.name); });

// A handle started over on bytes that are no archive stays, its walk ended
// with that status, and can be started over on an archive again.
TEST(NotAnArchive, AHandleStartedOverOnOneStays) {
  const Bytes zip = zipStart();
  const Bytes good = ArchiveBuilder().stored("A.TXT", toBytes("a")).end().bytes();
  brimle_archive* a = openBytes(good);
  ASSERT_NE(a, nullptr);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_EQ(brimle_reopen_memory(a, zip.data(), zip.size()), BRIMLE_ERR_NOT_ARCHIVE);
  EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_ERR_NOT_ARCHIVE);
  EXPECT_EQ(e, nullptr);
  uint8_t byte;
  EXPECT_EQ(brimle_read_data(a, &byte, 1), BRIMLE_ERR_NOT_ARCHIVE);
  EXPECT_STREQ(brimle_error_string(a), brimle_status_text(BRIMLE_ERR_NOT_ARCHIVE));
  ASSERT_EQ(brimle_reopen_memory(a, good.data(), good.size()), BRIMLE_OK);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_STREQ(e->path, "A.TXT");
  EXPECT_STREQ(brimle_error_string(a), "");
  brimle_close(a);
}

}  // namespace
