// The growable open options (brimle_open_options): their initialisation for
// a caller's struct of any size, the checks of the _ex opens, and the caps
// on a member's and all members' decoded bytes.
#include "brimle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
using brimle::testing::toBytes;

// ---- Initialisation ----------------------------------------------------------

constexpr unsigned char kUntouched = 0xAB;

// A caller built against an older header has a shorter struct: only its
// bytes are set, and the ones behind are left as they were.
TEST(OpenOptionsInit, SetsOnlyTheBytesOfTheCallersSize) {
  for (const size_t size : {offsetof(brimle_open_options, flags), offsetof(brimle_open_options, member_limit),
                            offsetof(brimle_open_options, total_limit), sizeof(brimle_open_options)}) {
    SCOPED_TRACE(size);
    unsigned char room[sizeof(brimle_open_options) + 16];
    std::memset(room, kUntouched, sizeof room);
    brimle_open_options_init(reinterpret_cast<brimle_open_options*>(room), size);
    brimle_open_options o;
    std::memcpy(&o, room, sizeof o);
    EXPECT_EQ(o.size, size);
    EXPECT_EQ(o.password, nullptr);
    EXPECT_EQ(o.input_capacity, 20000u);
    EXPECT_EQ(o.output_capacity, 40000u);
    if (size > offsetof(brimle_open_options, flags)) {
      EXPECT_EQ(o.flags, 0u);
    }
    if (size > offsetof(brimle_open_options, member_limit)) {
      EXPECT_EQ(o.member_limit, 0u);
    }
    if (size > offsetof(brimle_open_options, total_limit)) {
      EXPECT_EQ(o.total_limit, 0u);
    }
    for (size_t i = size; i < sizeof room; ++i) ASSERT_EQ(room[i], kUntouched) << "byte " << i;
  }
}

// A caller built against a newer header has a longer struct: its members
// beyond the library's are zeroed, and the struct opens.
TEST(OpenOptionsInit, ZeroesTheTailOfALongerStruct) {
  struct Newer {
    brimle_open_options known;
    uint64_t later[2];
  };
  Newer n;
  std::memset(&n, kUntouched, sizeof n);
  brimle_open_options_init(&n.known, sizeof n);
  EXPECT_EQ(n.known.size, sizeof n);
  EXPECT_EQ(n.later[0], 0u);
  EXPECT_EQ(n.later[1], 0u);
  EXPECT_EQ(n.known.member_limit, 0u);
  const Bytes archive = ArchiveBuilder().end().bytes();
  brimle_archive* a = nullptr;
  EXPECT_EQ(brimle_open_memory_ex(&a, archive.data(), archive.size(), &n.known), BRIMLE_OK);
  brimle_close(a);
}

TEST(OpenOptionsInit, IgnoresANullStruct) { brimle_open_options_init(nullptr, sizeof(brimle_open_options)); }

// ---- Checks of the _ex opens -----------------------------------------------------

// A scratch file holding an archive, for the opens from a path and a
// descriptor.
class ArchiveFile {
 public:
  explicit ArchiveFile(const Bytes& bytes) {
    char pattern[] = "/tmp/brimle-options-XXXXXX";
    const int fd = ::mkstemp(pattern);
    EXPECT_GE(fd, 0);
    path_ = pattern;
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  ~ArchiveFile() { ::unlink(path_.c_str()); }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct MemoryReader {
  const Bytes* bytes;
  size_t position = 0;
};

long memoryRead(void* user, void* buffer, size_t size) {
  auto* m = static_cast<MemoryReader*>(user);
  const size_t n = std::min(size, m->bytes->size() - m->position);
  std::memcpy(buffer, m->bytes->data() + m->position, n);
  m->position += n;
  return static_cast<long>(n);
}

enum class Open { path, fd, memory, callbacks };
constexpr Open kOpens[] = {Open::path, Open::fd, Open::memory, Open::callbacks};
const char* nameOf(Open o) {
  switch (o) {
    case Open::path: return "brimle_open_path_ex";
    case Open::fd: return "brimle_open_fd_ex";
    case Open::memory: return "brimle_open_memory_ex";
    case Open::callbacks: return "brimle_open_callbacks_ex";
  }
  return "";
}

// Opens `archive` (also in `file`) by `how` with `options`; gives the
// status, and checks that a failure leaves no handle.
int openBy(Open how, const Bytes& archive, const ArchiveFile& file, const brimle_open_options* options) {
  brimle_archive* a = reinterpret_cast<brimle_archive*>(&a);  // not null, to see it cleared
  MemoryReader reader{&archive};
  const brimle_callbacks callbacks{memoryRead, nullptr, &reader};
  int fd = -1;
  int status = BRIMLE_ERR_STATE;
  switch (how) {
    case Open::path: status = brimle_open_path_ex(&a, file.path().c_str(), options); break;
    case Open::fd:
      fd = ::open(file.path().c_str(), O_RDONLY);
      status = brimle_open_fd_ex(&a, fd, options);
      break;
    case Open::memory: status = brimle_open_memory_ex(&a, archive.data(), archive.size(), options); break;
    case Open::callbacks: status = brimle_open_callbacks_ex(&a, &callbacks, options); break;
  }
  if (status != BRIMLE_OK) {
    EXPECT_EQ(a, nullptr) << nameOf(how);
  }
  if (status == BRIMLE_OK) {
    const brimle_entry* e = nullptr;
    EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_OK) << nameOf(how);
    brimle_close(a);
  }
  if (fd >= 0) ::close(fd);
  return status;
}

// A struct as a newer caller's, with one member beyond the library's.
struct Longer {
  brimle_open_options known;
  uint64_t later;
};

struct CheckCase {
  const char* name;
  void (*change)(Longer& o);  // applied to defaults set for the longer struct
  int status;
};

const CheckCase kChecks[] = {
    {"Defaults", [](Longer&) {}, BRIMLE_OK},
    {"LongerWithAZeroTail", [](Longer& o) { o.known.size = sizeof o; }, BRIMLE_OK},
    {"LongerWithASetTail", [](Longer& o) { o.known.size = sizeof o, o.later = 1; }, BRIMLE_ERR_ARGUMENT},
    {"LongerWithOneSetByte",
     [](Longer& o) {
       o.known.size = sizeof o;
       reinterpret_cast<unsigned char*>(&o.later)[sizeof o.later - 1] = 1;
     },
     BRIMLE_ERR_ARGUMENT},
    {"ShortestSize", [](Longer& o) { o.known.size = offsetof(brimle_open_options, flags); }, BRIMLE_OK},
    {"SizeTooSmall", [](Longer& o) { o.known.size = offsetof(brimle_open_options, flags) - 1; }, BRIMLE_ERR_ARGUMENT},
    {"SizeZero", [](Longer& o) { o.known.size = 0; }, BRIMLE_ERR_ARGUMENT},
    {"UnknownFlag", [](Longer& o) { o.known.flags = 0x80000000u; }, BRIMLE_ERR_ARGUMENT},
    {"UnknownFlagBeyondTheCallersSize",  // not read: the caller's struct ends before it
     [](Longer& o) {
       o.known.size = offsetof(brimle_open_options, flags);
       o.known.flags = 0x80000000u;
     },
     BRIMLE_OK},
    {"SmallBuffers", [](Longer& o) { o.known.input_capacity = o.known.output_capacity = 5500; }, BRIMLE_OK},
    {"BadInputCapacity", [](Longer& o) { o.known.input_capacity = 20001; }, BRIMLE_ERR_ARGUMENT},
    {"BadOutputCapacity", [](Longer& o) { o.known.output_capacity = 0; }, BRIMLE_ERR_ARGUMENT},
};

TEST(OpenOptionsChecks, EveryExOpenTakesOrRefusesTheSame) {
  const Bytes archive = ArchiveBuilder().stored("A.TXT", toBytes("a")).end().bytes();
  const ArchiveFile file(archive);
  for (const CheckCase& c : kChecks) {
    Longer o;
    std::memset(&o, 0, sizeof o);
    BRIMLE_OPEN_OPTIONS_INIT(&o.known);
    c.change(o);
    for (const Open how : kOpens) EXPECT_EQ(openBy(how, archive, file, &o.known), c.status) << c.name << ", " << nameOf(how);
  }
  for (const Open how : kOpens) EXPECT_EQ(openBy(how, archive, file, nullptr), BRIMLE_OK) << "null, " << nameOf(how);
}

// ---- The caps ----------------------------------------------------------------------

// How a member's bytes are taken.
enum class Take { data, block };

// Reads the current member to its end by `take` (slices of 7 bytes for
// brimle_read_data); gives the bytes.
Bytes readMember(brimle_archive* a, Take take) {
  Bytes got;
  for (;;) {
    if (take == Take::data) {
      uint8_t buffer[7];
      const long n = brimle_read_data(a, buffer, sizeof buffer);
      EXPECT_GE(n, 0);
      if (n <= 0) return got;
      got.insert(got.end(), buffer, buffer + n);
    } else {
      const void* data = nullptr;
      size_t size = 0;
      const int s = brimle_read_block(a, &data, &size);
      EXPECT_GE(s, 0);
      if (s <= 0) return got;
      got.insert(got.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }
  }
}

brimle_archive* openCapped(const Bytes& archive, uint64_t memberLimit, uint64_t totalLimit) {
  brimle_open_options o;
  BRIMLE_OPEN_OPTIONS_INIT(&o);
  o.member_limit = memberLimit;
  o.total_limit = totalLimit;
  brimle_archive* a = nullptr;
  EXPECT_EQ(brimle_open_memory_ex(&a, archive.data(), archive.size(), &o), BRIMLE_OK);
  return a;
}

constexpr Take kTakes[] = {Take::data, Take::block};

// 30 bytes whose header says 30; and a run-length member whose header says
// 30 and whose data decodes to 90.
EntryFields exactMember() {
  const Bytes plain = letters(30);
  EntryFields f = brimle::testing::fields(2, "EXACT.TXT", plain, referenceCrc16(plain));
  f.uncompressedSize = 30;
  return f;
}

EntryFields overlongMember() {
  const Bytes plain = letters(90);
  EntryFields f = brimle::testing::fields(3, "LONG.TXT", brimle::testing::runLengthEncode(plain),
                                          referenceCrc16(letters(30)));
  f.uncompressedSize = 30;
  return f;
}

struct MemberCapCase {
  const char* name;
  EntryFields (*member)();
  uint64_t limit;
  size_t bytes;  // given: the first `bytes` of the member's letters
  int status;
};

const MemberCapCase kMemberCaps[] = {
    {"BelowTheHeadersSize", exactMember, 29, 29, BRIMLE_ERR_LIMIT},
    {"FarBelow", exactMember, 1, 1, BRIMLE_ERR_LIMIT},
    {"AtTheHeadersSize", exactMember, 30, 30, BRIMLE_OK},
    {"AboveTheHeadersSize", exactMember, 31, 30, BRIMLE_OK},
    {"NoCap", exactMember, 0, 30, BRIMLE_OK},
    {"OverlongBelowTheHeadersSize", overlongMember, 29, 29, BRIMLE_ERR_LIMIT},
    {"OverlongAtTheHeadersSize", overlongMember, 30, 30, BRIMLE_ERR_SIZE},
    {"OverlongAboveTheHeadersSize", overlongMember, 60, 30, BRIMLE_ERR_SIZE},
};

// The member gives exactly the cap's bytes when the cap stops it, its
// header's size otherwise; the next member is not capped by it.
TEST(MemberLimit, StopsTheMemberAtTheCap) {
  for (const MemberCapCase& c : kMemberCaps) {
    for (const Take take : kTakes) {
      SCOPED_TRACE(std::string(c.name) + (take == Take::data ? ", brimle_read_data" : ", brimle_read_block"));
      const Bytes next = letters(20, 'A');
      const Bytes archive = ArchiveBuilder().entry(c.member()).stored("NEXT.TXT", next).end().bytes();
      brimle_archive* a = openCapped(archive, c.limit, 0);
      ASSERT_NE(a, nullptr);
      const brimle_entry* e = nullptr;
      ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
      const Bytes got = readMember(a, take);
      EXPECT_EQ(got, letters(c.bytes));
      EXPECT_EQ(brimle_member_status(a), c.status);
      ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
      const Bytes second = readMember(a, take);
      const size_t expected = c.limit == 0 ? next.size() : std::min<size_t>(next.size(), c.limit);
      EXPECT_EQ(second, Bytes(next.begin(), next.begin() + static_cast<long>(expected)));
      EXPECT_EQ(brimle_member_status(a), expected < next.size() ? BRIMLE_ERR_LIMIT : BRIMLE_OK);
      brimle_close(a);
    }
  }
}

// Members of 10, 20, 30 and 40 bytes under a total cap: the member where
// it runs out gives what was left of it and BRIMLE_ERR_LIMIT, the members
// behind give nothing and BRIMLE_ERR_LIMIT.
struct TotalCase {
  const char* name;
  uint64_t total;
  std::vector<size_t> bytes;  // given by each member
  std::vector<int> status;
};

const TotalCase kTotals[] = {
    {"RunsOutInTheThird", 45, {10, 20, 15, 0}, {BRIMLE_OK, BRIMLE_OK, BRIMLE_ERR_LIMIT, BRIMLE_ERR_LIMIT}},
    {"RunsOutInTheFirst", 1, {1, 0, 0, 0},
     {BRIMLE_ERR_LIMIT, BRIMLE_ERR_LIMIT, BRIMLE_ERR_LIMIT, BRIMLE_ERR_LIMIT}},
    {"RunsOutAtAMembersEnd", 30, {10, 20, 0, 0}, {BRIMLE_OK, BRIMLE_OK, BRIMLE_ERR_LIMIT, BRIMLE_ERR_LIMIT}},
    {"ExactlyEnough", 100, {10, 20, 30, 40}, {BRIMLE_OK, BRIMLE_OK, BRIMLE_OK, BRIMLE_OK}},
    {"OneShort", 99, {10, 20, 30, 39}, {BRIMLE_OK, BRIMLE_OK, BRIMLE_OK, BRIMLE_ERR_LIMIT}},
};

constexpr size_t kSizes[] = {10, 20, 30, 40};

Bytes fourMembers() {
  ArchiveBuilder b;
  for (size_t i = 0; i < std::size(kSizes); ++i)
    b.stored("M" + std::to_string(i) + ".TXT", letters(kSizes[i], static_cast<char>('a' + i)));
  return b.end().bytes();
}

// Takes every member of the handle; checks each against the case.
void expectTotals(brimle_archive* a, const TotalCase& c, Take take) {
  for (size_t i = 0; i < std::size(kSizes); ++i) {
    SCOPED_TRACE(i);
    const brimle_entry* e = nullptr;
    ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
    EXPECT_EQ(readMember(a, take), letters(c.bytes[i], static_cast<char>('a' + i)));
    EXPECT_EQ(brimle_member_status(a), c.status[i]);
  }
  const brimle_entry* e = nullptr;
  EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_END);
}

TEST(TotalLimit, IsSharedByTheMembersInTurn) {
  const Bytes archive = fourMembers();
  for (const TotalCase& c : kTotals) {
    for (const Take take : kTakes) {
      SCOPED_TRACE(std::string(c.name) + (take == Take::data ? ", brimle_read_data" : ", brimle_read_block"));
      brimle_archive* a = openCapped(archive, 0, c.total);
      ASSERT_NE(a, nullptr);
      expectTotals(a, c, take);
      brimle_close(a);
    }
  }
}

// A member passed over gives nothing, and takes nothing of the total.
TEST(TotalLimit, AMemberPassedOverTakesNothingOfIt) {
  const Bytes archive = fourMembers();
  brimle_archive* a = openCapped(archive, 0, 25);
  ASSERT_NE(a, nullptr);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);  // 10 bytes, passed over
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_EQ(readMember(a, Take::data), letters(20, 'b'));
  EXPECT_EQ(brimle_member_status(a), BRIMLE_OK);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_EQ(readMember(a, Take::block), letters(5, 'c'));
  EXPECT_EQ(brimle_member_status(a), BRIMLE_ERR_LIMIT);
  brimle_close(a);
}

// Both caps at once: the member's stops it first here, the total later.
TEST(TotalLimit, WithAMemberCapTheTighterStops) {
  const Bytes archive = fourMembers();
  brimle_archive* a = openCapped(archive, 15, 40);
  ASSERT_NE(a, nullptr);
  const TotalCase both{"", 0, {10, 15, 15, 0}, {BRIMLE_OK, BRIMLE_ERR_LIMIT, BRIMLE_ERR_LIMIT, BRIMLE_ERR_LIMIT}};
  expectTotals(a, both, Take::data);
  brimle_close(a);
}

// brimle_reopen_memory starts the total anew, on the same bytes or others.
TEST(TotalLimit, StartsAnewWhenTheHandleStartsOver) {
  const Bytes archive = fourMembers();
  brimle_archive* a = openCapped(archive, 0, 45);
  ASSERT_NE(a, nullptr);
  const TotalCase& c = kTotals[0];
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      ASSERT_EQ(brimle_reopen_memory(a, archive.data(), archive.size()), BRIMLE_OK);
    }
    expectTotals(a, c, round == 1 ? Take::block : Take::data);
  }
  // Started over in the middle of a member, after part of the total.
  ASSERT_EQ(brimle_reopen_memory(a, archive.data(), archive.size()), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  uint8_t buffer[4];
  ASSERT_EQ(brimle_read_data(a, buffer, sizeof buffer), 4);
  ASSERT_EQ(brimle_reopen_memory(a, archive.data(), archive.size()), BRIMLE_OK);
  expectTotals(a, c, Take::data);
  brimle_close(a);
}

}  // namespace
