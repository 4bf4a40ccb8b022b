// brimle_error_string names the entry and the offset of a failure, and for
// a descriptor whose read failed, the system's reason; brimle_errno gives
// that errno.
#include "brimle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/bytes.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::letters;
using brimle::testing::referenceCrc16;
using brimle::testing::storedClaiming;
using brimle::testing::toBytes;

// An archive and the text its failure must give; `offset` is where the
// failing entry starts, measured on the builder's bytes.
struct Built {
  Bytes bytes;
  std::string text;
};

struct DetailCase {
  const char* name;
  std::function<Built()> build;
  int status;                 // the failure: a member's verdict or what ended the walk
  uint64_t memberLimit = 0;
};

// FIRST.TXT, a good member, comes first, so no failure is at offset 0.
ArchiveBuilder withFirst() {
  ArchiveBuilder b;
  b.stored("FIRST.TXT", toBytes("first"));
  return b;
}

std::string at(const std::string& subject, size_t offset, const char* what) {
  std::string out = subject;
  if (!out.empty()) out += ' ';
  out += "at offset ";
  out += std::to_string(offset);
  out += ": ";
  out += what;
  return out;
}

const Bytes kTen = letters(10);

// Our self-extract stub in front of `archive`: kStub bytes holding a
// settings block that points at the archive.  Offsets count from the file's
// first byte, so a failure's offset is the builder's plus kStub.
constexpr size_t kStub = 700;
Bytes behindOurStub(const Bytes& archive) {
  Bytes out(kStub + archive.size(), 'S');
  const uint8_t block[] = {'{', 0, 0, 1, kStub & 0xFF, kStub >> 8, 0x80, 0x04, 0x99, 0x01, '}'};
  std::copy(std::begin(block), std::end(block), out.begin() + 64);
  std::copy(archive.begin(), archive.end(), out.begin() + kStub);
  return out;
}

const DetailCase kDetailCases[] = {
    {"Crc",
     [] {
       ArchiveBuilder b = withFirst();
       const size_t offset = b.bytes().size();
       b.entry(storedClaiming("BAD.TXT", kTen, 10, letters(9))).end();
       return Built{b.bytes(), at("BAD.TXT", offset, "CRC mismatch")};
     },
     BRIMLE_ERR_CRC},
    {"DamagedDataInsideADirectoryNamesThePath",
     [] {
       ArchiveBuilder b = withFirst();
       b.beginDirectory("DIR");
       const size_t offset = b.bytes().size();
       b.member(8, "LZW.BIN", Bytes{14, 0x61, 0x00}, toBytes("abc")).endDirectory().end();
       return Built{b.bytes(), at("DIR/LZW.BIN", offset, "damaged compressed data")};
     },
     BRIMLE_ERR_DATA},
    {"Size",
     [] {
       ArchiveBuilder b = withFirst();
       const size_t offset = b.bytes().size();
       b.entry(storedClaiming("SHORT.TXT", kTen, 11, kTen)).end();
       return Built{b.bytes(), at("SHORT.TXT", offset, "member size differs from its header")};
     },
     BRIMLE_ERR_SIZE},
    {"Limit",
     [] {
       ArchiveBuilder b;
       b.stored("TINY.TXT", toBytes("abc"));  // under the cap
       const size_t offset = b.bytes().size();
       b.stored("CAPPED.TXT", kTen).end();
       return Built{b.bytes(), at("CAPPED.TXT", offset, "output limit reached")};
     },
     BRIMLE_ERR_LIMIT, 4},
    {"CutShort",
     [] {
       ArchiveBuilder b = withFirst();
       const size_t offset = b.bytes().size();
       EntryFields cut = storedClaiming("CUT.TXT", kTen, 20, kTen);
       cut.compressedSize = 20;  // the archive ends after its 10 bytes
       b.entry(cut);
       return Built{b.bytes(), at("CUT.TXT", offset, "archive cut short inside a member")};
     },
     BRIMLE_ERR_CUT_SHORT},
    {"BadMarkerEndsTheWalkAtItsOffset",
     [] {
       ArchiveBuilder b = withFirst();
       const size_t offset = b.bytes().size();
       b.raw(Bytes{0x00, 0x02}).end();
       return Built{b.bytes(), at("", offset, "damaged archive: no entry marker where one is due")};
     },
     BRIMLE_ERR_BAD_MARKER},
    {"CrcBehindAStubCountsFromTheFilesStart",
     [] {
       ArchiveBuilder b = withFirst();
       const size_t offset = b.bytes().size();
       b.entry(storedClaiming("BAD.TXT", kTen, 10, letters(9))).end();
       return Built{behindOurStub(b.bytes()), at("BAD.TXT", kStub + offset, "CRC mismatch")};
     },
     BRIMLE_ERR_CRC},
    {"BadMarkerBehindAStubCountsFromTheFilesStart",
     [] {
       ArchiveBuilder b = withFirst();
       const size_t offset = b.bytes().size();
       b.raw(Bytes{0x00, 0x02}).end();
       return Built{behindOurStub(b.bytes()), at("", kStub + offset, "damaged archive: no entry marker where one is due")};
     },
     BRIMLE_ERR_BAD_MARKER},
    {"NoEndEntryWhereTheArchiveEnds",
     [] {
       ArchiveBuilder b = withFirst();
       return Built{b.bytes(), at("", b.bytes().size(), "archive ends without its end-of-archive entry")};
     },
     BRIMLE_ERR_NO_END},
};

class Detail : public ::testing::TestWithParam<DetailCase> {};

// Reads every member whole; at the first failure (a verdict or an end of the
// walk) the text names the entry and where it is, and no errno is given.
TEST_P(Detail, NamesTheEntryAndTheOffset) {
  const DetailCase& c = GetParam();
  const Built built = c.build();
  brimle_open_options options;
  BRIMLE_OPEN_OPTIONS_INIT(&options);
  options.member_limit = c.memberLimit;
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_memory_ex(&a, built.bytes.data(), built.bytes.size(), &options), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  int status = BRIMLE_OK;
  while (status == BRIMLE_OK) {
    const int s = brimle_next_entry(a, &e);
    if (s != BRIMLE_OK) {
      status = s;
      break;
    }
    if (e->type != BRIMLE_ENTRY_MEMBER) continue;
    uint8_t buffer[64];
    long n;
    while ((n = brimle_read_data(a, buffer, sizeof buffer)) > 0) {
    }
    ASSERT_EQ(n, 0);
    status = brimle_member_status(a);
  }
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(brimle_error_string(a), built.text);
  EXPECT_EQ(brimle_errno(a), 0);
  // The offset alone is the text's N.
  const size_t at = built.text.find("at offset ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(brimle_error_offset(a), std::stoull(built.text.substr(at + 10)));
  brimle_close(a);
}

INSTANTIATE_TEST_SUITE_P(Failures, Detail, ::testing::ValuesIn(kDetailCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A call that does not fit gives the status's text alone.
TEST(Detail, ACallOutOfOrderHasNoPlace) {
  const Bytes archive = ArchiveBuilder().beginDirectory("D").endDirectory().end().bytes();
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_memory(&a, archive.data(), archive.size(), nullptr), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  uint8_t byte;
  EXPECT_EQ(brimle_read_data(a, &byte, 1), BRIMLE_ERR_STATE);
  EXPECT_STREQ(brimle_error_string(a), "call out of order");
  EXPECT_EQ(brimle_error_offset(a), BRIMLE_POSITION_NONE);
  // An entry taken clears the error and its place.
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_EQ(brimle_error_offset(a), BRIMLE_POSITION_NONE);
  EXPECT_EQ(brimle_error_offset(nullptr), BRIMLE_POSITION_NONE);
  brimle_close(a);
}

// ---- Failing sources -------------------------------------------------------------

// A stored member larger than the handle's first read (20,000 bytes), so
// that its data needs more reads.
constexpr size_t kBigSize = 50000;

Bytes bigArchive() { return ArchiveBuilder().stored("BIG.BIN", letters(kBigSize)).end().bytes(); }

// Callbacks over bytes whose reads fail from `failFrom` bytes on.
struct FailingReads {
  const Bytes* bytes;
  size_t position = 0;
  size_t failFrom;
};

long failingRead(void* user, void* buffer, size_t size) {
  auto* f = static_cast<FailingReads*>(user);
  if (f->position >= f->failFrom) return -1;
  const size_t n = std::min({size, f->bytes->size() - f->position, f->failFrom - f->position});
  std::memcpy(buffer, f->bytes->data() + f->position, n);
  f->position += n;
  return static_cast<long>(n);
}

// Reads the first member until the read stops; gives its last value.
long readFirstMember(brimle_archive* a) {
  const brimle_entry* e = nullptr;
  EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  uint8_t buffer[4096];
  long n;
  while ((n = brimle_read_data(a, buffer, sizeof buffer)) > 0) {
  }
  return n;
}

std::string systemText(int errorNumber) { return std::strerror(errorNumber); }

TEST(SystemError, FailingCallbacksGiveNoErrno) {
  const Bytes archive = bigArchive();
  FailingReads f{&archive, 0, 30000};
  brimle_callbacks callbacks{failingRead, nullptr, &f};
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_callbacks(&a, &callbacks, nullptr), BRIMLE_OK);
  errno = EIO;  // left by anything else: not the library's to report
  EXPECT_EQ(readFirstMember(a), BRIMLE_ERR_READ);
  EXPECT_EQ(brimle_error_string(a), at("BIG.BIN", 0, "cannot read the archive"));
  EXPECT_EQ(brimle_errno(a), 0);
  brimle_close(a);
}

// A descriptor open for writing only: its first read fails with EBADF, and
// the walk ends at offset 0 with the system's reason.
TEST(SystemError, ADescriptorOpenForWritingOnlyGivesEbadf) {
  char path[] = "/tmp/brimle-errno-XXXXXX";
  const int made = ::mkstemp(path);
  ASSERT_GE(made, 0);
  const Bytes archive = bigArchive();
  ASSERT_EQ(::write(made, archive.data(), archive.size()), static_cast<ssize_t>(archive.size()));
  ::close(made);
  const int fd = ::open(path, O_WRONLY);
  ::unlink(path);
  ASSERT_GE(fd, 0);
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_fd(&a, fd, nullptr), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_ERR_READ);
  EXPECT_EQ(brimle_error_string(a), at("", 0, "cannot read the archive: ") + systemText(EBADF));
  EXPECT_EQ(brimle_errno(a), EBADF);
  // Started over on bytes in memory, the handle has no error left.
  const Bytes good = ArchiveBuilder().stored("A.TXT", toBytes("a")).end().bytes();
  ASSERT_EQ(brimle_reopen_memory(a, good.data(), good.size()), BRIMLE_OK);
  EXPECT_EQ(brimle_errno(a), 0);
  EXPECT_STREQ(brimle_error_string(a), "");
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  brimle_close(a);
  ::close(fd);
}

// A pipe that does not block, its writer still open, holding the first
// part of a member: the read behind it fails with EAGAIN inside the member.
TEST(SystemError, AFailedReadInsideAMemberNamesItAndTheSystemsReason) {
  const Bytes archive = bigArchive();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const size_t part = 30000;
  ASSERT_EQ(::write(fds[1], archive.data(), part), static_cast<ssize_t>(part));
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_fd(&a, fds[0], nullptr), BRIMLE_OK);
  EXPECT_EQ(readFirstMember(a), BRIMLE_ERR_READ);
  EXPECT_EQ(brimle_error_string(a), at("BIG.BIN", 0, "cannot read the archive: ") + systemText(EAGAIN));
  EXPECT_EQ(brimle_errno(a), EAGAIN);
  const brimle_entry* e = nullptr;
  EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_ERR_READ) << "the failure ends the walk";
  EXPECT_EQ(brimle_errno(a), EAGAIN) << "and stays";
  brimle_close(a);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A seek that stays put (so the archive is taken as one that moves) but
// fails any move.
int stuckSeek(void*, int64_t distance) { return distance == 0 ? 0 : -1; }

// Passing over a member larger than the handle's first read needs a seek:
// its failure ends the walk at the member passed over, with the cause.
TEST(SystemError, AFailedSeekOfCallbacksSaysSo) {
  ArchiveBuilder b = withFirst();
  const size_t big = b.bytes().size();
  const Bytes archive = b.stored("BIG.BIN", letters(kBigSize)).stored("NEXT.TXT", toBytes("next")).end().bytes();
  FailingReads f{&archive, 0, archive.size()};
  brimle_callbacks callbacks{failingRead, stuckSeek, &f};
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_callbacks(&a, &callbacks, nullptr), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  ASSERT_STREQ(e->name, "BIG.BIN");
  EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_ERR_READ);
  EXPECT_EQ(brimle_error_string(a), at("", big, "cannot read the archive: its source failed to move (seek)"));
  EXPECT_EQ(brimle_errno(a), 0);
  brimle_close(a);
}

TEST(SystemError, NoHandleNoErrno) { EXPECT_EQ(brimle_errno(nullptr), 0); }

}  // namespace
