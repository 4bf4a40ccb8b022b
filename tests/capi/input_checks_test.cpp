// The C API's checks of what it is given: a read callback's count, the
// nesting bound, the password's case rule, the verdict of a damaged member,
// and a handle started over inside a directory.
#include "brimle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "models/lzw_encoder.h"
#include "support/archive_builder.h"
#include "support/capi_reads.h"
#include "support/case_names.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::readMember;
using brimle::testing::toBytes;

Bytes text(size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>("Zebra apples, 0-9 {braces} `ticks`\r\n"[i % 37]);
  return out;
}

// ---- A read callback's count ---------------------------------------------------

// Callbacks over bytes in memory that give an honest count on every read but
// one: read number `liar` (from 1) copies what it can and claims `claim`
// more bytes than were asked for.
struct Liar {
  const Bytes* bytes;
  size_t pos = 0;
  int reads = 0;
  int liar = 0;
  size_t claim = 0;

  static long read(void* user, void* buffer, size_t size) {
    auto* l = static_cast<Liar*>(user);
    const size_t n = std::min(size, l->bytes->size() - l->pos);
    std::memcpy(buffer, l->bytes->data() + l->pos, n);
    l->pos += n;
    return static_cast<long>(++l->reads == l->liar ? size + l->claim : n);
  }
  static int seek(void* user, int64_t distance) {
    auto* l = static_cast<Liar*>(user);
    l->pos = static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(l->pos) + distance, 0,
                                                     static_cast<int64_t>(l->bytes->size())));
    return 0;
  }
};

struct CountCase {
  const char* name;
  uint8_t method;  // of the one member: 2 stored, 3 run-length coded
  int liar;        // the read that claims too much
  size_t claim;    // bytes claimed beyond the request
  int entry;       // what the first brimle_next_entry gives
  size_t got;      // decoded bytes that come before the read fails
};

class CallbackCount : public ::testing::TestWithParam<CountCase> {};

// The member is 60000 bytes: the first read (20000 bytes, the input
// buffer) holds its header and the start of its data, the second one more.
TEST_P(CallbackCount, AClaimBeyondTheRequestIsAReadFailure) {
  const CountCase& c = GetParam();
  const Bytes plain = text(60000);
  ArchiveBuilder b;
  if (c.method == 2)
    b.stored("BIG.TXT", plain);
  else
    b.runLength("BIG.TXT", plain);
  b.end();
  Liar liar{&b.bytes(), 0, 0, c.liar, c.claim};
  const brimle_callbacks callbacks{Liar::read, Liar::seek, &liar};
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_callbacks(&a, &callbacks, nullptr), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), c.entry);
  if (c.entry == BRIMLE_OK) {
    long last = 0;
    const Bytes got = readMember(a, last);
    EXPECT_EQ(last, BRIMLE_ERR_READ);
    EXPECT_EQ(brimle_member_status(a), BRIMLE_ERR_READ);
    ASSERT_EQ(got.size(), c.got);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin()));
    EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_ERR_READ);
  }
  EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_ERR_READ) << "the failure ends the walk";
  EXPECT_TRUE(std::string(brimle_error_string(a)).ends_with(std::string(": ") + brimle_status_text(BRIMLE_ERR_READ)))
      << brimle_error_string(a);
  brimle_close(a);
}

// Stored data: 20000 bytes of the first read, less the member's 29 header
// bytes, come out before the second read.  Run-length coded data gather in
// the 40000-byte output buffer, which the failed read leaves unsent.
INSTANTIATE_TEST_SUITE_P(
    Claims, CallbackCount,
    ::testing::Values(CountCase{"HeaderRead65000", 2, 1, 45000, BRIMLE_ERR_READ, 0},
                      CountCase{"HeaderReadOneMore", 2, 1, 1, BRIMLE_ERR_READ, 0},
                      CountCase{"StoredData65000", 2, 2, 45000, BRIMLE_OK, 20000 - 29},
                      CountCase{"StoredDataOneMore", 2, 2, 1, BRIMLE_OK, 20000 - 29},
                      CountCase{"RunLengthData65000", 3, 2, 45000, BRIMLE_OK, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- Nesting: the levels the handle records ------------------------------------

struct NestCase {
  const char* name;
  std::vector<std::string> levels;  // directory names from the top down
  bool member;                      // a member "M" inside the deepest one
  int bottom;                       // what the deepest directory gives
};

std::vector<std::string> repeated(size_t count, const std::string& name) { return std::vector<std::string>(count, name); }

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Nesting : public ::testing::TestWithParam<NestCase> {};

// The directories, the member, their ends and the archive's end; every
// directory above the deepest one is taken.
TEST_P(Nesting, TheDeepestLevelFitsOrEndsTheWalk) {
  const NestCase& c = GetParam();
  ArchiveBuilder b;
  for (const std::string& name : c.levels) b.beginDirectory(name);
  if (c.member) b.stored("M", toBytes("bottom"));
  for (size_t i = 0; i < c.levels.size(); ++i) b.endDirectory();
  b.end();
  // paths[k]: the path of the directory at depth k.
  std::vector<std::string> paths;
  for (const std::string& stored : c.levels) {
    // Code page 437's 0xB3 is U+2502, three bytes in UTF-8; the other names
    // are ASCII.
    std::string name;
    for (const char ch : stored) name += ch == '\xB3' ? std::string("\xE2\x94\x82") : std::string(1, ch);
    paths.push_back(paths.empty() ? name : paths.back() + "/" + name);
  }

  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_memory(&a, b.bytes().data(), b.bytes().size(), nullptr), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  for (size_t k = 0; k + 1 < c.levels.size(); ++k) {
    ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK) << "level " << k;
    ASSERT_EQ(e->depth, k);
  }
  const int bottom = brimle_next_entry(a, &e);
  ASSERT_EQ(bottom, c.bottom);
  if (bottom != BRIMLE_OK) {
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(brimle_next_entry(a, &e), c.bottom) << "the walk stays over";
    EXPECT_EQ(brimle_read_data(a, nullptr, 0), c.bottom) << "the error stays for reads too";
    brimle_close(a);
    return;
  }
  EXPECT_EQ(e->path, paths.back());
  EXPECT_EQ(e->depth, c.levels.size() - 1);
  if (c.member) {
    ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
    EXPECT_EQ(e->path, paths.back() + "/M");
    EXPECT_EQ(e->depth, c.levels.size());
  }
  for (size_t k = c.levels.size(); k-- > 0;) {
    ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
    ASSERT_EQ(e->type, BRIMLE_ENTRY_DIRECTORY_END);
    EXPECT_EQ(e->path, paths[k]);
    EXPECT_EQ(e->depth, k);
  }
  EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_END);
  brimle_close(a);
}

// The 1.0 path room was 8192 bytes with its NUL: 629 names of 12 and one of
// 11 took 8189 bytes, so a last name of 2 did not fit.  Every path fits
// now, up to the deepest of the longest names: 1024 levels of twelve
// characters that take three UTF-8 bytes each (code page 437's box
// drawings), and a member inside.
const std::vector<std::string> kLongLevels = joined(repeated(629, "DDDDDDDDDDDD"), {"DDDDDDDDDDD"});
const std::vector<std::string> kWidestLevels = repeated(1024, std::string(12, '\xB3'));

INSTANTIATE_TEST_SUITE_P(
    Levels, Nesting,
    ::testing::Values(NestCase{"Depth1024", repeated(1024, "D"), true, BRIMLE_OK},
                      NestCase{"Depth1025", repeated(1025, "D"), true, BRIMLE_ERR_TOO_DEEP},
                      NestCase{"PathFillsTheRoom", joined(kLongLevels, {"E"}), false, BRIMLE_OK},
                      NestCase{"PathBeyondTheOldRoom", joined(kLongLevels, {"EE"}), false, BRIMLE_OK},
                      NestCase{"DeepestPathOfTheWidestNames", kWidestLevels, true, BRIMLE_OK}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- Passwords: letters a to z count as A to Z -----------------------------------

class Passwords : public ::testing::TestWithParam<const char*> {};

// The member is garbled by the test's own model, which applies the case
// rule itself; the handle is given the password as written.
TEST_P(Passwords, UnscrambleWhatTheModelGarbled) {
  const std::string password = GetParam();
  const Bytes plain = text(300);
  ArchiveBuilder b;
  b.stored("G.TXT", plain, password).runLength("R.TXT", plain, password).end();
  brimle_options o;
  brimle_options_init(&o);
  o.password = password.c_str();
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_memory(&a, b.bytes().data(), b.bytes().size(), &o), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  for (const char* name : {"G.TXT", "R.TXT"}) {
    ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
    EXPECT_STREQ(e->name, name);
    long last = 0;
    EXPECT_EQ(readMember(a, last), plain) << name;
    EXPECT_EQ(brimle_member_status(a), BRIMLE_OK) << name;
  }
  brimle_close(a);
}

// Each edge of the letters and the bytes just outside them ('`' before a,
// '{' after z, '@' before A, '[' after Z), and digits.
INSTANTIATE_TEST_SUITE_P(Keys, Passwords,
                         ::testing::Values("a", "z", "A", "Z", "`", "{", "@", "[", "0123456789", "az",
                                           "`a{z@A[Z09", "MiXeD cAsE"),
                         [](const auto& param) { return brimle::testing::byteName(param.param); });

// ---- A member's verdict --------------------------------------------------------------

struct VerdictCase {
  const char* name;
  uint8_t method;
  Bytes data;  // the member's data as stored
  int status;  // brimle_member_status once the bytes are out
};

class Verdicts : public ::testing::TestWithParam<VerdictCase> {};

// The stored CRC is that of "abc", which none of the damaged members gives.
TEST_P(Verdicts, DamagedDataIsNotACrcFailure) {
  const VerdictCase& c = GetParam();
  ArchiveBuilder b;
  b.member(c.method, "M.BIN", c.data, toBytes("abc")).stored("NEXT.TXT", toBytes("next")).end();
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_memory(&a, b.bytes().data(), b.bytes().size(), nullptr), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  long last = -1;
  (void)readMember(a, last);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(brimle_member_status(a), c.status);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK) << "the walk goes on";
  EXPECT_STREQ(e->name, "NEXT.TXT");
  brimle_close(a);
}

// A width byte outside 9 to 13 decodes nothing; a first code of 300 (9 bits,
// least significant first: 2C 01) names no string yet.
INSTANTIATE_TEST_SUITE_P(
    Members, Verdicts,
    ::testing::Values(
        VerdictCase{"Intact", 8, brimle::testing::withWidthByte(12, brimle::testing::lzwEncodeStream(toBytes("abc"), 12)),
                    BRIMLE_OK},
        VerdictCase{"WrongCrc", 2, toBytes("abd"), BRIMLE_ERR_CRC},
        VerdictCase{"Width14", 8, Bytes{14, 0x61, 0x00}, BRIMLE_ERR_DATA},
        VerdictCase{"Width8", 8, Bytes{8, 0x61, 0x00}, BRIMLE_ERR_DATA},
        VerdictCase{"CodeAboveTheTable", 9, Bytes{0x2C, 0x01}, BRIMLE_ERR_DATA}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- Started over inside a directory ---------------------------------------------

TEST(Reopen, InsideADirectoryTheNewArchiveStartsAtTheTop) {
  ArchiveBuilder nested;
  nested.beginDirectory("OUTER").beginDirectory("INNER").stored("IN.TXT", toBytes("in")).end();
  ArchiveBuilder flat;
  flat.stored("TOP.TXT", toBytes("top")).beginDirectory("D").endDirectory().end();
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_memory(&a, nested.bytes().data(), nested.bytes().size(), nullptr), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  ASSERT_EQ(e->depth, 2u);
  ASSERT_EQ(brimle_reopen_memory(a, flat.bytes().data(), flat.bytes().size()), BRIMLE_OK);
  struct Expected {
    int type;
    const char* path;
    unsigned depth;
  };
  for (const Expected& x : {Expected{BRIMLE_ENTRY_MEMBER, "TOP.TXT", 0}, Expected{BRIMLE_ENTRY_DIRECTORY, "D", 0},
                            Expected{BRIMLE_ENTRY_DIRECTORY_END, "D", 0}}) {
    ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
    EXPECT_EQ(e->type, x.type);
    EXPECT_STREQ(e->path, x.path);
    EXPECT_EQ(e->depth, x.depth);
  }
  EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_END);
  brimle_close(a);
}

}  // namespace
