// The C API: archives of every kind read through it from each kind of
// source, in slices of any size, and several archives at once in threads.
#include "brimle.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "models/lzw_encoder.h"
#include "models/m10_encoder.h"
#include "support/archive_builder.h"
#include "models/run_length_code.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::toBytes;

using brimle::testing::fields;
using brimle::testing::method10::packMember;

// The same size and seed give the same bytes on each run, since the output of std::mt19937 is
// fixed by the standard. About one byte in five is random and the rest come from a repeating
// phrase, so the data has both matches to find and bytes that break them.
Bytes sampleData(size_t size, uint32_t seed) {
  Bytes out(size);
  std::mt19937 rng(seed);
  // The phrase has 13 characters before its NUL, so i % 13 stays within 0 to 12 and does not pick
  // the NUL. The second draw happens just for the random bytes.
  for (size_t i = 0; i < size; ++i)
    out[i] = (rng() % 5 == 0) ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>("ABBA cabbage "[i % 13]);
  return out;
}

// What one entry looked like through the API.
struct Seen {
  // The order of the fields matters: walkArchive and the table of expected entries both fill them
  // by position.
  int type;
  unsigned method;
  // Strings and bytes are copies owned by this struct, so a walk can still be compared after
  // walkMemory has closed its handle.
  std::string path;
  uint32_t uncompressed;
  Bytes bytes;
  int status;  // brimle_member_status, or BRIMLE_OK for other entries
  std::string description;

  // Compares the bytes, status and description too, so comparing two vectors of entries checks the
  // whole outcome of both walks. The != in the thread test is also derived from it.
  bool operator==(const Seen&) const = default;
};

// Has no comparison of its own: tests compare the entries, and check `end` separately where it
// matters.
struct Walk {
  std::vector<Seen> entries;
  int end = BRIMLE_OK;  // the status that ended the walk
};

// Reads every entry, every member in slices whose sizes come from `seed`
// (0: slices of 64 KiB).
Walk walkArchive(brimle_archive* a, uint32_t seed) {
  Walk w;
  std::mt19937 rng(seed);
  for (;;) {
    const brimle_entry* e = nullptr;
    const int s = brimle_next_entry(a, &e);
    // The normal end and an error both leave here. The caller tells them apart by `end`, and the
    // entry pointer must have been set to null in either case.
    if (s != BRIMLE_OK) {
      EXPECT_EQ(e, nullptr);
      w.end = s;
      return w;
    }
    // A null description becomes "", because building a std::string from a null pointer is
    // undefined.
    Seen seen{e->type, e->method, e->path, e->uncompressed_size, {}, BRIMLE_OK,
              e->description ? e->description : ""};
    if (e->type == BRIMLE_ENTRY_MEMBER) {
      std::vector<uint8_t> slice(65536);
      for (;;) {
        // A seeded walk asks for 1 to 700 bytes. The 1 + keeps a request from being zero, whose
        // result of 0 would look like the end of the member.
        const size_t want = seed == 0 ? slice.size() : 1 + rng() % 700;
        const long n = brimle_read_data(a, slice.data(), want);
        // The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
        // A negative n is therefore recorded here, and the next line has to stop the loop before n
        // is used as a length.
        EXPECT_GE(n, 0);
        if (n <= 0) break;
        seen.bytes.insert(seen.bytes.end(), slice.begin(), slice.begin() + n);
      }
      // Asked after the read loop has ended, since the verdict covers the whole member; a member
      // that was skipped instead gives BRIMLE_ERR_STATE.
      seen.status = brimle_member_status(a);
    }
    w.entries.push_back(seen);
  }
}

// Opens, walks and closes a handle of its own, so results of two calls are independent. Seed 0
// gives the reference walk that other tests compare with.
Walk walkMemory(const Bytes& archive, uint32_t seed, const char* password = nullptr) {
  brimle_options o;
  // Fills in the defaults first; setting the password before this call would risk losing it.
  brimle_options_init(&o);
  o.password = password;
  brimle_archive* a = nullptr;
  EXPECT_EQ(brimle_open_memory(&a, archive.data(), archive.size(), &o), BRIMLE_OK);
  Walk w = walkArchive(a, seed);
  brimle_close(a);
  return w;
}

const Bytes kText = sampleData(45000, 1);
// At 70000 bytes it is larger than the 65536-byte slice, so even a walk with seed 0 needs more
// than one read for it.
const Bytes kBinary = sampleData(70000, 2);

Bytes everythingArchive() {
  // The value 0x4242 does not fit "oops", so this member gives its four bytes and then
  // BRIMLE_ERR_CRC. GOOD.TXT comes after it to show that a failed member does not stop the walk.
  brimle::testing::EntryFields bad = fields(2, "BAD.TXT", toBytes("oops"), 0x4242);
  bad.uncompressedSize = 4;
  ArchiveBuilder b;
  // The order of these calls is the order of the entries. The two directory ends close DEEP and
  // then SUB, which puts BAD.TXT and GOOD.TXT back at the top level, without a path prefix.
  b.description("A test archive")
      .stored("STORED.TXT", kText)
      .beginDirectory("SUB")
      .runLength("RLE.BIN", kBinary)
      .beginDirectory("DEEP")
      .member(10, "M10.TXT", packMember(kText), kText)
      .endDirectory()
      .endDirectory()
      .entry(bad)
      .stored("GOOD.TXT", toBytes("good after bad"))
      .end();
  return b.bytes();
}

TEST(CApi, ReadsEveryKindOfEntryInArchiveOrder) {
  const Walk w = walkMemory(everythingArchive(), 0);
  EXPECT_EQ(w.end, BRIMLE_END);
  // Paths include the enclosing directories, and a directory end carries the path of the directory
  // it closes: SUB/DEEP before SUB. Any change to everythingArchive needs the same change here.
  const std::vector<Seen> expected = {
      {BRIMLE_ENTRY_DESCRIPTION, 20, "", 0, {}, BRIMLE_OK, "A test archive"},
      {BRIMLE_ENTRY_MEMBER, 2, "STORED.TXT", 45000, kText, BRIMLE_OK, ""},
      {BRIMLE_ENTRY_DIRECTORY, 30, "SUB", 0, {}, BRIMLE_OK, ""},
      {BRIMLE_ENTRY_MEMBER, 3, "SUB/RLE.BIN", 70000, kBinary, BRIMLE_OK, ""},
      {BRIMLE_ENTRY_DIRECTORY, 30, "SUB/DEEP", 0, {}, BRIMLE_OK, ""},
      {BRIMLE_ENTRY_MEMBER, 10, "SUB/DEEP/M10.TXT", 45000, kText, BRIMLE_OK, ""},
      {BRIMLE_ENTRY_DIRECTORY_END, 31, "SUB/DEEP", 0, {}, BRIMLE_OK, ""},
      {BRIMLE_ENTRY_DIRECTORY_END, 31, "SUB", 0, {}, BRIMLE_OK, ""},
      {BRIMLE_ENTRY_MEMBER, 2, "BAD.TXT", 4, toBytes("oops"), BRIMLE_ERR_CRC, ""},
      {BRIMLE_ENTRY_MEMBER, 2, "GOOD.TXT", 14, toBytes("good after bad"), BRIMLE_OK, ""},
  };
  // Stops the test on a differing count, as the loop would otherwise index past the end of the
  // shorter list.
  ASSERT_EQ(w.entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(w.entries[i], expected[i]) << "entry " << i;
}

TEST(CApi, SliceSizesDoNotChangeTheBytes) {
  const Bytes archive = everythingArchive();
  const Walk whole = walkMemory(archive, 0);
  // With at most 700 bytes a read, the 70000-byte member takes at least 100 calls, so slices end
  // at many different places in the coded data.
  for (uint32_t seed = 1; seed <= 4; ++seed) EXPECT_EQ(walkMemory(archive, seed).entries, whole.entries) << seed;
}

TEST(CApi, PasswordsUnscrambleGarbledMembers) {
  ArchiveBuilder b;
  b.stored("G.TXT", kText, "secret").runLength("R.BIN", kBinary, "secret").end();
  const Walk right = walkMemory(b.bytes(), 0, "secret");
  ASSERT_EQ(right.entries.size(), 2u);
  EXPECT_EQ(right.entries[0].bytes, kText);
  EXPECT_EQ(right.entries[1].bytes, kBinary);
  EXPECT_EQ(right.entries[1].status, BRIMLE_OK);
  // Without the password the walk still finds both entries, as it does not depend on the members'
  // contents; the wrong bytes show up in the checksum.
  const Walk none = walkMemory(b.bytes(), 0, nullptr);
  ASSERT_EQ(none.entries.size(), 2u);
  EXPECT_EQ(none.entries[0].status, BRIMLE_ERR_CRC);
}

TEST(CApi, WalkProblemsEndWithTheirStatus) {
  struct Row {
    const char* name;
    Bytes tail;
    int status;
  };
  // Each tail follows one good member. 0x1A and a type byte start an entry, and a member's header
  // takes 27 more bytes: CutHeader has 3 of them, while NameWithoutNul has 13 bytes of N filling
  // the name and 14 for the rest.
  const std::vector<Row> rows = {
      {"NoEnd", {}, BRIMLE_ERR_NO_END},
      {"BadMarker", {0x00, 0x00}, BRIMLE_ERR_BAD_MARKER},
      {"CutHeader", {0x1A, 0x02, 'X', 0, 0}, BRIMLE_ERR_CUT_HEADER},
      {"EndsBehindType", {0x1A, 0x02}, BRIMLE_ERR_CUT_HEADER},
      {"EndsBehindInfoType", {0x1A, 20}, BRIMLE_ERR_CUT_HEADER},
      {"UnsupportedType", ArchiveBuilder().raw({0x1A, 11}).raw(Bytes(27, 0)).end().bytes(), BRIMLE_ERR_UNSUPPORTED},
      {"NameWithoutNul", ArchiveBuilder().raw({0x1A, 2}).raw(Bytes(13, 'N')).raw(Bytes(14, 0)).end().bytes(),
       BRIMLE_ERR_BAD_NAME},
  };
  for (const Row& row : rows) {
    ArchiveBuilder b;
    b.stored("A.TXT", toBytes("a")).raw(row.tail);
    brimle_archive* a = nullptr;
    ASSERT_EQ(brimle_open_memory(&a, b.bytes().data(), b.bytes().size(), nullptr), BRIMLE_OK);
    const Walk w = walkArchive(a, 0);
    EXPECT_EQ(w.end, row.status) << row.name;
    EXPECT_STRNE(brimle_error_string(a), "") << row.name;
    const brimle_entry* e = nullptr;
    EXPECT_EQ(brimle_next_entry(a, &e), row.status) << row.name << ": the end is sticky";
    brimle_close(a);
  }
}

TEST(CApi, CutShortMemberIsReported) {
  ArchiveBuilder b;
  b.stored("A.BIN", kBinary);
  Bytes archive = b.bytes();
  // The builder was not given an end, so the last 100 bytes belong to the member's data and not to
  // an end marker.
  archive.resize(archive.size() - 100);
  const Walk w = walkMemory(archive, 0);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].status, BRIMLE_ERR_CUT_SHORT);
  // The 69900 bytes that are there must still be handed out before the cut is reported.
  EXPECT_EQ(w.entries[0].bytes, Bytes(kBinary.begin(), kBinary.end() - 100));
}

TEST(CApi, SkippedMembersLeaveTheWalkOnTheNextEntry) {
  brimle_archive* a = nullptr;
  const Bytes archive = everythingArchive();
  ASSERT_EQ(brimle_open_memory(&a, archive.data(), archive.size(), nullptr), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  std::vector<std::string> paths;
  while (brimle_next_entry(a, &e) == BRIMLE_OK) {
    if (e->type != BRIMLE_ENTRY_MEMBER) continue;
    paths.push_back(e->path);
    char byte;
    // Reading one byte first makes the skip start inside the member's data rather than at its
    // beginning.
    EXPECT_EQ(brimle_read_data(a, &byte, 1), 1);
    // This holds for BAD.TXT as well: a skip does not report its wrong checksum.
    EXPECT_EQ(brimle_skip_data(a), BRIMLE_OK);
    // After a skip, reading behaves as at the end of the member, but there is no verdict, because
    // the bytes were not read through.
    EXPECT_EQ(brimle_read_data(a, &byte, 1), 0);
    EXPECT_EQ(brimle_member_status(a), BRIMLE_ERR_STATE);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"STORED.TXT", "SUB/RLE.BIN", "SUB/DEEP/M10.TXT", "BAD.TXT", "GOOD.TXT"}));
  brimle_close(a);
}

TEST(CApi, OpensFromAPathADescriptorAndCallbacks) {
  const Bytes archive = everythingArchive();
  const Walk expected = walkMemory(archive, 0);
  // The process id keeps test processes running at the same time from writing each other's file.
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("capi-" + std::to_string(getpid()) + ".pux");
  {
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(archive.data(), 1, archive.size(), f), archive.size());
    // Closing flushes the buffered bytes, which must be in the file before it is opened again by
    // path.
    std::fclose(f);
  }
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_path(&a, file.c_str(), nullptr), BRIMLE_OK);
  // This and the two walks below use different seeds from the reference, so they vary the slices
  // along with the source.
  EXPECT_EQ(walkArchive(a, 3).entries, expected.entries);
  brimle_close(a);

  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(brimle_open_fd(&a, fd, nullptr), BRIMLE_OK);
  EXPECT_EQ(walkArchive(a, 5).entries, expected.entries);
  brimle_close(a);
  // fcntl gives -1 for a closed descriptor. It gives 0 here because the descriptor was opened
  // without O_CLOEXEC and so has no flags set.
  EXPECT_EQ(::fcntl(fd, F_GETFD), 0) << "the caller's descriptor stays open";
  ::close(fd);

  // Both callbacks share this position through the user pointer, so it has to outlive the handle.
  struct Cursor {
    const Bytes* bytes;
    size_t pos;
  } cursor{&archive, 0};
  brimle_callbacks callbacks{
      [](void* user, void* buffer, size_t size) -> long {
        auto* c = static_cast<Cursor*>(user);
        // Gives the least of what is asked, what is left and 777. With 1000 bytes left, large
        // requests get 777, then 223, then 0, which marks the end.
        const size_t n = std::min<size_t>({size, c->bytes->size() - c->pos, 777});  // short reads
        std::memcpy(buffer, c->bytes->data() + c->pos, n);
        c->pos += n;
        return static_cast<long>(n);
      },
      [](void* user, int64_t distance) -> int {
        auto* c = static_cast<Cursor*>(user);
        // The distance counts from the current position and may be negative, hence the signed
        // arithmetic before the cast back.
        c->pos = static_cast<size_t>(static_cast<int64_t>(c->pos) + distance);
        return 0;
      },
      &cursor};
  ASSERT_EQ(brimle_open_callbacks(&a, &callbacks, nullptr), BRIMLE_OK);
  EXPECT_EQ(walkArchive(a, 7).entries, expected.entries);
  brimle_close(a);
  std::filesystem::remove(file);
}

TEST(CApi, RefusesBadArgumentsAndWhatIsNoArchiveFile) {
  // Starts as a non-null value that must not be used, so that the check for null below proves the
  // failed open wrote to it.
  brimle_archive* a = reinterpret_cast<brimle_archive*>(1);
  EXPECT_EQ(brimle_open_path(&a, "/nonexistent/archive.pux", nullptr), BRIMLE_ERR_OPEN);
  EXPECT_EQ(a, nullptr);
  // A directory exists but is refused with the same status as a missing path.
  EXPECT_EQ(brimle_open_path(&a, "/", nullptr), BRIMLE_ERR_OPEN);
  EXPECT_EQ(brimle_open_path(nullptr, "x", nullptr), BRIMLE_ERR_ARGUMENT);
  brimle_options o;
  brimle_options_init(&o);
  o.input_capacity = 1234;
  const uint8_t byte = 0;
  EXPECT_EQ(brimle_open_memory(&a, &byte, 1, &o), BRIMLE_ERR_ARGUMENT);
  EXPECT_EQ(brimle_next_entry(nullptr, nullptr), BRIMLE_ERR_ARGUMENT);
  EXPECT_STREQ(brimle_version(), BRIMLE_VERSION_STRING);
  // Relies on the codes from BRIMLE_ERR_TOO_DEEP to BRIMLE_END having no gaps. A code added
  // outside that range would not be checked until the bounds move.
  for (int s = BRIMLE_ERR_TOO_DEEP; s <= BRIMLE_END; ++s) EXPECT_STRNE(brimle_status_text(s), "unknown status") << s;
  EXPECT_STREQ(brimle_status_text(-100), "unknown status");
}

// A handle started over on other bytes walks them as a new handle does:
// nothing carries over, not even the run-length byte that members of one
// archive share (a leading run repeats it: three zeros in a fresh reader).
TEST(CApi, ReopenedHandlesStartAfresh) {
  ArchiveBuilder a;
  a.runLength("X.BIN", Bytes(50, 'x')).stored("A.TXT", toBytes("first archive")).end();
  brimle::testing::EntryFields runFirst;
  runFirst.type = 3;
  runFirst.name = "RUN.BIN";
  // A run with no byte of its own in front: what it repeats depends on the decoder's last byte,
  // which makes state left over from earlier members visible.
  runFirst.data = {0x90, 0x04};
  // The checksum is that of three zeros, so behind X.BIN, where the run gives xxx, the test
  // compares just the bytes and not the status.
  runFirst.crc = brimle::testing::referenceCrc16(Bytes(3, 0));
  runFirst.uncompressedSize = 3;
  ArchiveBuilder b;
  b.entry(runFirst).stored("B.TXT", toBytes("second archive")).end();
  const Walk freshA = walkMemory(a.bytes(), 0);
  const Walk freshB = walkMemory(b.bytes(), 0);
  ASSERT_EQ(freshB.entries.size(), 2u);
  EXPECT_EQ(freshB.entries[0].bytes, Bytes(3, 0));
  // Behind the run of x in the same archive the member gives xxx instead.
  ArchiveBuilder together;
  together.runLength("X.BIN", Bytes(50, 'x')).entry(runFirst).end();
  EXPECT_EQ(walkMemory(together.bytes(), 0).entries.at(1).bytes, Bytes(3, 'x'));

  brimle_options o;
  brimle_options_init(&o);
  o.input_capacity = 5500;
  brimle_archive* h = nullptr;
  ASSERT_EQ(brimle_open_memory(&h, a.bytes().data(), a.bytes().size(), &o), BRIMLE_OK);
  EXPECT_EQ(walkArchive(h, 1).entries, freshA.entries);
  // The handle has reached the end of the first archive, whose run-length member left x as the
  // last byte. Both that end and that byte must be forgotten, or RUN.BIN would give xxx instead of
  // zeros.
  ASSERT_EQ(brimle_reopen_memory(h, b.bytes().data(), b.bytes().size()), BRIMLE_OK);
  EXPECT_EQ(walkArchive(h, 2).entries, freshB.entries);
  // Halfway through a member, and back to the first archive.
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_reopen_memory(h, a.bytes().data(), a.bytes().size()), BRIMLE_OK);
  ASSERT_EQ(brimle_next_entry(h, &e), BRIMLE_OK);
  char byte;
  // One of the 50 bytes of X.BIN is taken, so the next reopen finds a decoder in the middle of a
  // run.
  EXPECT_EQ(brimle_read_data(h, &byte, 1), 1);
  ASSERT_EQ(brimle_reopen_memory(h, a.bytes().data(), a.bytes().size()), BRIMLE_OK);
  EXPECT_EQ(walkArchive(h, 3).entries, freshA.entries);
  EXPECT_EQ(brimle_reopen_memory(nullptr, a.bytes().data(), 1), BRIMLE_ERR_ARGUMENT);
  brimle_close(h);
}

TEST(CApi, ReadingBeforeAMemberIsAStateError) {
  const Bytes archive = everythingArchive();
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_memory(&a, archive.data(), archive.size(), nullptr), BRIMLE_OK);
  char c;
  EXPECT_EQ(brimle_read_data(a, &c, 1), BRIMLE_ERR_STATE);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  ASSERT_EQ(e->type, BRIMLE_ENTRY_DESCRIPTION);
  // A description is an entry but has no data to read, so it is refused like a handle that has not
  // reached an entry yet.
  EXPECT_EQ(brimle_read_data(a, &c, 1), BRIMLE_ERR_STATE);
  EXPECT_EQ(brimle_member_status(a), BRIMLE_ERR_STATE);
  brimle_close(a);
}

TEST(CApi, ManyArchivesAtOnceInThreadsGiveIdenticalResults) {
  std::vector<Bytes> archives;
  for (uint32_t i = 0; i < 4; ++i) {
    const Bytes plain = sampleData(30000 + i * 7000, 100 + i);
    ArchiveBuilder b;
    b.member(10, "A.TXT", packMember(plain), plain).runLength("B.BIN", plain, "pw").stored("C.TXT", plain).end();
    archives.push_back(b.bytes());
  }
  std::vector<Walk> expected;
  // Worked out before the threads start; from then on the archives and these walks are just read,
  // so they need no lock.
  for (const Bytes& a : archives) expected.push_back(walkMemory(a, 0, "pw"));
  constexpr int kThreads = 8;
  // Sized in advance, with one element per thread. Threads write to different ints, which is no
  // data race; a vector<bool> would pack them together and lose that.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and lives until the join.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // Moves each thread on by one archive per round: thread 5 takes archives 1, 2 and 3. With
        // eight threads and four archives, two threads have the same archive in a given round.
        const size_t i = static_cast<size_t>(t + round) % archives.size();
        brimle_options o;
        brimle_options_init(&o);
        o.password = "pw";
        brimle_archive* a = nullptr;
        if (brimle_open_memory(&a, archives[i].data(), archives[i].size(), &o) != BRIMLE_OK) {
          ++mismatches[static_cast<size_t>(t)];
          continue;
        }
        // Seeds 1 to 8 give the threads different slices, while the expected walk used seed 0.
        if (walkArchive(a, static_cast<uint32_t>(t + 1)).entries != expected[i].entries) ++mismatches[static_cast<size_t>(t)];
        brimle_close(a);
      }
    });
  }
  // The joins must come before the counts are read, and before the locals the threads refer to go
  // away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
