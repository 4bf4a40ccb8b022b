// Random access: position tokens taken in a listing and brimle_seek_entry
// on a fresh handle give each entry as the whole walk does (path, depth,
// flags, fields, bytes, verdict), and the walk goes on from there; the state
// one member hands the next (the run-length repeat byte, the LZW decoder's
// first byte) is right whether the listing read the members or passed over
// them; tokens that do not fit the archive and streams are refused.
#include "brimle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "models/lzw_encoder.h"
#include "models/m10_encoder.h"
#include "models/run_length_code.h"
#include "support/archive_builder.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::referenceCrc16;
using brimle::testing::toBytes;

constexpr const char* kPassword = "Key";

// What one entry shows, its bytes and verdict included.
struct Seen {
  int type = -1;
  std::string path;
  unsigned depth = 0;
  unsigned flags = 0;
  unsigned method = 0;
  uint64_t offset = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t crc = 0;
  std::string description;
  Bytes bytes;
  int status = BRIMLE_ERR_STATE;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.type << " '" << s.path << "' depth " << s.depth << " flags " << s.flags << " at " << s.offset << ", "
      << s.bytes.size() << " bytes, status " << s.status;
}

// The entry `e`; a member's bytes are read to their end when `read`.
Seen take(brimle_archive* a, const brimle_entry* e, bool read = true) {
  Seen s;
  s.type = e->type;
  s.path = e->path;
  s.depth = e->depth;
  s.flags = e->flags;
  s.method = e->method;
  s.offset = e->offset;
  s.compressedSize = e->compressed_size;
  s.uncompressedSize = e->uncompressed_size;
  s.crc = e->crc;
  if (e->type == BRIMLE_ENTRY_DESCRIPTION) s.description = e->description;
  if (e->type == BRIMLE_ENTRY_MEMBER && read) {
    uint8_t buffer[3000];
    long n = 0;
    while ((n = brimle_read_data(a, buffer, sizeof buffer)) > 0) s.bytes.insert(s.bytes.end(), buffer, buffer + n);
    s.status = n == 0 ? brimle_member_status(a) : static_cast<int>(n);
  }
  return s;
}

// One entry of a listing and the tokens a seek to it needs.
struct Listed {
  Seen seen;
  brimle_position token{};
  std::vector<brimle_position> enclosing;
};

brimle_position tokenOf(brimle_archive* a) {
  brimle_position p{};
  p.size = sizeof p;
  EXPECT_EQ(brimle_entry_position(a, &p), BRIMLE_OK);
  return p;
}

// The whole walk, with every entry's tokens.  `read`: members are read to
// their end; otherwise the walk passes over them.
std::vector<Listed> listing(brimle_archive* a, bool read) {
  std::vector<Listed> out;
  std::vector<brimle_position> open;
  const brimle_entry* e = nullptr;
  int status = 0;
  while ((status = brimle_next_entry(a, &e)) == BRIMLE_OK) {
    Listed l;
    l.enclosing = open;
    l.token = tokenOf(a);
    l.seen = take(a, e, read);
    // Reading a member whose carried bytes were unknown finds them.
    if (read) l.token = tokenOf(a);
    if (e->type == BRIMLE_ENTRY_DIRECTORY) open.push_back(l.token);
    if (e->type == BRIMLE_ENTRY_DIRECTORY_END && !open.empty()) open.pop_back();
    out.push_back(l);
  }
  EXPECT_EQ(status, BRIMLE_END);
  return out;
}

brimle_archive* openBytes(const Bytes& bytes, const char* password = kPassword) {
  brimle_options o;
  brimle_options_init(&o);
  o.password = password;
  brimle_archive* a = nullptr;
  EXPECT_EQ(brimle_open_memory(&a, bytes.data(), bytes.size(), &o), BRIMLE_OK);
  return a;
}

int seekTo(brimle_archive* a, const Listed& l) {
  return brimle_seek_entry(a, &l.token, l.enclosing.empty() ? nullptr : l.enclosing.data(), l.enclosing.size());
}

// ---- Every entry sought in turn ---------------------------------------------

Bytes textOf(size_t size, unsigned seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = (i / 40) % 2 == 0 ? static_cast<uint8_t>('a' + (i * seed) % 7) : 'q';
  return out;
}

// Nested directories, every method, a description, members garbled with the
// archive's password and one with another (its CRC fails), a directory whose
// name is unsafe, and run-length members whose data begin with a run, after
// a method-10 member inside a directory and at the base.
Bytes mixedArchive(uint16_t date = 0x5A21) {
  using namespace brimle::testing;
  const Bytes lzw8Plain = textOf(9000, 3);
  const Bytes lzw9Plain = textOf(5000, 5);
  Bytes m10Plain = textOf(7000, 2);
  m10Plain.back() = 'K';  // the repeat byte it leaves
  ArchiveBuilder b;
  b.stored("TOP.TXT", textOf(300, 1), kPassword);
  b.description("A description of the archive");
  b.runLength("RLE.TXT", textOf(4000, 4), kPassword);
  b.beginDirectory("DIR1");
  b.member(8, "LZW8.BIN", withWidthByte(12, lzwEncodeStream(runLengthEncode(lzw8Plain), 12)), lzw8Plain, kPassword);
  b.beginDirectory("SUB");
  b.member(9, "LZW9.BIN", lzwEncodeStream(lzw9Plain, 13), lzw9Plain, kPassword);
  b.member(10, "M10.TXT", method10::packMember(m10Plain), m10Plain, kPassword);
  EntryFields run = fields(3, "RUN.TXT", garble(Bytes{0x90, 0x05}, kPassword), referenceCrc16(toBytes("KKKK")));
  run.uncompressedSize = 4;
  run.date = date;
  b.entry(run);
  b.endDirectory();
  b.stored("WRONG.TXT", textOf(200, 6), "nope");
  b.endDirectory();
  b.beginDirectory("A:B");
  b.runLength("IN.TXT", textOf(100, 3), kPassword);
  b.endDirectory();
  // Two more copies of IN.TXT's last byte: the stored member between hands
  // nothing on.
  const Bytes lastRun(2, textOf(100, 3).back());
  EntryFields last = fields(3, "LAST.TXT", garble(Bytes{0x90, 0x03}, kPassword), referenceCrc16(lastRun));
  last.uncompressedSize = 2;
  b.stored("P.TXT", Bytes{'o', 'p'}, kPassword);  // stored: leaves the repeat byte of IN.TXT
  b.entry(last);
  return b.end().bytes();
}

class EverySoughtEntry : public ::testing::TestWithParam<bool> {};

// Each entry sought in a shuffled order gives what the whole walk gave, and
// so does every entry behind it up to the end.
TEST_P(EverySoughtEntry, MatchesTheWholeWalkAndGoesOnFromThere) {
  const bool listingReads = GetParam();
  const Bytes archive = mixedArchive();
  brimle_archive* whole = openBytes(archive);
  const std::vector<Listed> full = listing(whole, true);
  brimle_close(whole);
  // The fixture is what it says: every verdict holds but the wrong password's.
  for (const Listed& l : full) {
    if (l.seen.type != BRIMLE_ENTRY_MEMBER) continue;
    EXPECT_EQ(l.seen.status, l.seen.path == "DIR1/WRONG.TXT" ? BRIMLE_ERR_CRC : BRIMLE_OK) << l.seen.path;
  }
  ASSERT_EQ(full[8].seen.path, "DIR1/SUB/RUN.TXT");
  EXPECT_EQ(full[8].seen.bytes, toBytes("KKKK"));
  EXPECT_EQ(full.back().seen.bytes, Bytes(2, textOf(100, 3).back()));

  brimle_archive* lister = openBytes(archive);
  const std::vector<Listed> tokens = listing(lister, listingReads);
  brimle_close(lister);
  ASSERT_EQ(tokens.size(), full.size());
  if (!listingReads) {
    EXPECT_EQ(tokens[8].token.carried & BRIMLE_CARRIED_REPEAT, 0u);
  }

  std::vector<size_t> order(full.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(12345));
  brimle_archive* a = openBytes(archive);
  for (const size_t i : order) {
    SCOPED_TRACE("sought " + full[i].seen.path + " #" + std::to_string(i));
    ASSERT_EQ(seekTo(a, tokens[i]), BRIMLE_OK);
    const brimle_entry* e = nullptr;
    for (size_t k = i; k < full.size(); ++k) {
      ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK) << k;
      EXPECT_EQ(take(a, e), full[k].seen) << k;
    }
    EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_END);
  }
  brimle_close(a);
}

INSTANTIATE_TEST_SUITE_P(Listings, EverySoughtEntry, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "ListingRead" : "ListingPassedOver"; });

// ---- Archives that do not start at the file's first byte ------------------------

// The mixed archive behind our self-extract stub (its settings block points
// at the archive), or behind another program's executable, found by the
// scan.  Entries and tokens count from the file's first byte; a seek must
// find the same entry at the same offset, and the carried bytes it derives
// by walking from the archive's start must come from there, not from the
// file's start.
struct Behind {
  const char* name;
  Bytes file;
  unsigned flags;
  uint64_t archiveStart;
  int beforeStart;  // what a token at the byte before the archive's first entry gives
};

void PrintTo(const Behind& b, std::ostream* os) { *os << b.name; }

std::vector<Behind> behindCases() {
  const Bytes archive = mixedArchive();
  constexpr size_t kStub = 600;
  Bytes ours(kStub, 'S');
  const uint8_t block[] = {'{', 0, 0, 1, kStub & 0xFF, kStub >> 8, 0x80, 0x04, 0x99, 0x01, '}', 'X', '.', 'E', 'X', 'E', 0};
  std::copy(std::begin(block), std::end(block), ours.begin() + 100);
  ours.resize(kStub + archive.size());
  std::copy(archive.begin(), archive.end(), ours.begin() + kStub);
  Bytes foreign(3000, 0x00);
  foreign[0] = 'M';
  foreign[1] = 'Z';
  foreign.resize(3000 + archive.size());
  std::copy(archive.begin(), archive.end(), foreign.begin() + 3000);
  // Behind our stub the archive starts at its offset: nothing before it is
  // the archive's.  A scanned file is the archive from its first byte, and
  // the stub's bytes hold no marker.
  return {{"OurStub", ours, 0, kStub, BRIMLE_ERR_ARGUMENT},
          {"ForeignStubScanned", foreign, BRIMLE_OPEN_SCAN, 3000, BRIMLE_ERR_BAD_MARKER}};
}

class SoughtBehindAStub : public ::testing::TestWithParam<Behind> {};

brimle_archive* openWith(const Bytes& bytes, unsigned flags, const char* password = kPassword) {
  brimle_open_options o;
  BRIMLE_OPEN_OPTIONS_INIT(&o);
  o.password = password;
  o.flags = flags;
  brimle_archive* a = nullptr;
  EXPECT_EQ(brimle_open_memory_ex(&a, bytes.data(), bytes.size(), &o), BRIMLE_OK);
  return a;
}

// The walk's entries and their tokens; a skipped range (the foreign stub)
// has no token and is left out.
std::vector<Listed> listingBehind(brimle_archive* a, bool read) {
  std::vector<Listed> out;
  std::vector<brimle_position> open;
  const brimle_entry* e = nullptr;
  int status = 0;
  while ((status = brimle_next_entry(a, &e)) == BRIMLE_OK) {
    if (e->type == BRIMLE_ENTRY_SKIPPED) {
      brimle_position p{};
      p.size = sizeof p;
      EXPECT_EQ(brimle_entry_position(a, &p), BRIMLE_ERR_STATE) << "a skipped range has no token";
      continue;
    }
    Listed l;
    l.enclosing = open;
    l.token = tokenOf(a);
    l.seen = take(a, e, read);
    if (read) l.token = tokenOf(a);
    if (e->type == BRIMLE_ENTRY_DIRECTORY) open.push_back(l.token);
    if (e->type == BRIMLE_ENTRY_DIRECTORY_END && !open.empty()) open.pop_back();
    out.push_back(l);
  }
  EXPECT_EQ(status, BRIMLE_END);
  return out;
}

TEST_P(SoughtBehindAStub, EveryEntryIsFoundAtItsOffsetInTheFile) {
  const Behind& c = GetParam();
  brimle_archive* whole = openWith(c.file, c.flags);
  const std::vector<Listed> full = listingBehind(whole, true);
  brimle_close(whole);
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(full.front().seen.offset, c.archiveStart);
  EXPECT_EQ(full[8].seen.bytes, toBytes("KKKK"));

  // Tokens from a listing that passed over every member, so that the carried
  // bytes are derived by walking the archive from its start.
  brimle_archive* lister = openWith(c.file, c.flags);
  const std::vector<Listed> tokens = listingBehind(lister, false);
  brimle_close(lister);
  ASSERT_EQ(tokens.size(), full.size());
  EXPECT_EQ(tokens[8].token.carried & BRIMLE_CARRIED_REPEAT, 0u);

  std::vector<size_t> order(full.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(777));
  brimle_archive* a = openWith(c.file, c.flags);
  for (const size_t i : order) {
    SCOPED_TRACE("sought " + full[i].seen.path + " #" + std::to_string(i));
    EXPECT_EQ(tokens[i].token.offset, full[i].seen.offset);
    ASSERT_EQ(seekTo(a, tokens[i]), BRIMLE_OK);
    const brimle_entry* e = nullptr;
    ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
    EXPECT_EQ(take(a, e), full[i].seen);
  }
  // A token before the first entry names nothing of the archive.
  brimle_position early = tokens.front().token;
  early.offset = c.archiveStart - 1;
  EXPECT_EQ(brimle_seek_entry(a, &early, nullptr, 0), c.beforeStart);
  brimle_close(a);
}

INSTANTIATE_TEST_SUITE_P(Stubs, SoughtBehindAStub, ::testing::ValuesIn(behindCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// A walk the scan ended (damage with nothing behind it) goes on again from
// the entry a seek puts it at.
TEST(SoughtAfterTheScan, AWalkTheScanEndedGoesOnFromTheSoughtEntry) {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("first")).stored("B.TXT", toBytes("second")).raw(Bytes(20, 'G'));
  const Bytes file = b.bytes();
  brimle_archive* a = openWith(file, BRIMLE_OPEN_SCAN, nullptr);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  const brimle_position first = tokenOf(a);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  ASSERT_EQ(e->type, BRIMLE_ENTRY_SKIPPED);
  const int ended = brimle_next_entry(a, &e);
  ASSERT_LT(ended, 0);
  EXPECT_EQ(brimle_next_entry(a, &e), ended);
  ASSERT_EQ(brimle_seek_entry(a, &first, nullptr, 0), BRIMLE_OK);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_STREQ(e->path, "A.TXT");
  EXPECT_EQ(take(a, e).bytes, toBytes("first"));
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_STREQ(e->path, "B.TXT");
  brimle_close(a);
}

// ---- The state one member hands the next --------------------------------------

// A method-3 member XYZ, then one whose data are a run of count 4 (three
// more copies of the repeat byte): ZZZ, the repeat of the member before.
// The third, a run of count 3, follows a member with no literal of its own:
// its byte comes from the first.
Bytes runCarryArchive() {
  ArchiveBuilder b;
  EntryFields first = brimle::testing::fields(3, "A.TXT", toBytes("XYZ"), referenceCrc16(toBytes("XYZ")));
  first.uncompressedSize = 3;
  EntryFields second = brimle::testing::fields(3, "B.TXT", Bytes{0x90, 0x04}, referenceCrc16(toBytes("ZZZ")));
  second.uncompressedSize = 3;
  EntryFields third = brimle::testing::fields(3, "C.TXT", Bytes{0x90, 0x03}, referenceCrc16(toBytes("ZZ")));
  third.uncompressedSize = 2;
  b.entry(first).beginDirectory("D").stored("S.TXT", toBytes("stored")).entry(second).endDirectory().entry(third);
  return b.end().bytes();
}

// A method-9 member whose string is Q, then one whose first code is bad and
// whose second is the code being defined: it defines that string with the
// first byte the member before left.
struct LzwCarry {
  Bytes archive;
  Bytes expected;  // the second member's bytes, from the model decoder
};

LzwCarry lzwCarryArchive() {
  using brimle::testing::LzwCodeWriter;
  LzwCodeWriter q(13);
  q.put(uint16_t{'Q'});
  LzwCodeWriter bad(13);
  bad.put(uint16_t{300});
  bad.put(uint16_t{257});
  const Bytes plain = brimle::testing::lzwModelDecode(bad.codes(), 13, 'Q').bytes;
  EXPECT_NE(plain, brimle::testing::lzwModelDecode(bad.codes(), 13, 0).bytes);  // the byte matters
  ArchiveBuilder b;
  b.member(9, "Q.BIN", q.bytes(), toBytes("Q"));
  b.member(9, "BAD.BIN", bad.bytes(), plain);
  return {b.end().bytes(), plain};
}

// The ways to come to the members after the first: each gives the bytes of
// entries `wanted` (indexes of the whole walk) as it comes to them.
using Way = std::function<std::vector<Bytes>(const Bytes& archive, const std::vector<size_t>& wanted)>;

std::vector<Bytes> walkWith(brimle_archive* a, const std::vector<size_t>& wanted,
                            const std::function<void(brimle_archive*, const brimle_entry*)>& onFirst) {
  std::vector<Bytes> out;
  const brimle_entry* e = nullptr;
  for (size_t i = 0; brimle_next_entry(a, &e) == BRIMLE_OK; ++i) {
    if (i == 0) onFirst(a, e);
    if (std::find(wanted.begin(), wanted.end(), i) != wanted.end()) out.push_back(take(a, e).bytes);
  }
  return out;
}

std::vector<Bytes> seekEach(const Bytes& archive, const std::vector<size_t>& wanted, bool listingReads) {
  brimle_archive* lister = openBytes(archive, nullptr);
  const std::vector<Listed> tokens = listing(lister, listingReads);
  brimle_close(lister);
  std::vector<Bytes> out;
  for (const size_t i : wanted) {
    brimle_archive* a = openBytes(archive, nullptr);
    const brimle_entry* e = nullptr;
    EXPECT_EQ(tokens[i].token.carried == (BRIMLE_CARRIED_REPEAT | BRIMLE_CARRIED_LZW), listingReads || i == 0);
    EXPECT_EQ(seekTo(a, tokens[i]), BRIMLE_OK);
    EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
    out.push_back(take(a, e).bytes);
    brimle_close(a);
  }
  return out;
}

struct StreamFeed {
  const Bytes* bytes;
  size_t at = 0;
  static long read(void* user, void* buffer, size_t size) {
    auto* f = static_cast<StreamFeed*>(user);
    const size_t n = std::min(size, f->bytes->size() - f->at);
    std::copy_n(f->bytes->data() + f->at, n, static_cast<uint8_t*>(buffer));
    f->at += n;
    return static_cast<long>(n);
  }
};

const std::vector<std::pair<const char*, Way>>& ways() {
  static const std::vector<std::pair<const char*, Way>> w = {
      {"walked whole, reading all",
       [](const Bytes& b, const std::vector<size_t>& wanted) {
         brimle_archive* a = openBytes(b, nullptr);
         auto out = walkWith(a, wanted, [](brimle_archive* h, const brimle_entry* first) { EXPECT_EQ(take(h, first).status, BRIMLE_OK); });
         brimle_close(a);
         return out;
       }},
      {"first member skipped",
       [](const Bytes& b, const std::vector<size_t>& wanted) {
         brimle_archive* a = openBytes(b, nullptr);
         auto out = walkWith(a, wanted, [](brimle_archive* h, const brimle_entry*) { EXPECT_EQ(brimle_skip_data(h), BRIMLE_OK); });
         brimle_close(a);
         return out;
       }},
      {"first member half read, then passed over",
       [](const Bytes& b, const std::vector<size_t>& wanted) {
         brimle_archive* a = openBytes(b, nullptr);
         auto out = walkWith(a, wanted, [](brimle_archive* h, const brimle_entry*) {
           uint8_t one = 0;
           EXPECT_EQ(brimle_read_data(h, &one, 1), 1);
         });
         brimle_close(a);
         return out;
       }},
      {"first member skipped over a stream",
       [](const Bytes& b, const std::vector<size_t>& wanted) {
         StreamFeed feed{&b};
         const brimle_callbacks callbacks{StreamFeed::read, nullptr, &feed};
         brimle_archive* a = nullptr;
         EXPECT_EQ(brimle_open_callbacks(&a, &callbacks, nullptr), BRIMLE_OK);
         auto out = walkWith(a, wanted, [](brimle_archive* h, const brimle_entry*) { EXPECT_EQ(brimle_skip_data(h), BRIMLE_OK); });
         brimle_close(a);
         return out;
       }},
      {"sought, the listing read", [](const Bytes& b, const std::vector<size_t>& wanted) { return seekEach(b, wanted, true); }},
      {"sought, the listing passed over",
       [](const Bytes& b, const std::vector<size_t>& wanted) { return seekEach(b, wanted, false); }},
  };
  return w;
}

TEST(CarriedState, RunLengthRepeatByteComesFromTheMemberBeforeHoweverTheMemberIsReached) {
  const Bytes archive = runCarryArchive();
  // Entries: A.TXT, D, S.TXT, B.TXT, the end of D, C.TXT.
  for (const auto& [name, way] : ways()) {
    SCOPED_TRACE(name);
    const std::vector<Bytes> got = way(archive, {3, 5});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], toBytes("ZZZ"));
    EXPECT_EQ(got[1], toBytes("ZZ"));
  }
}

TEST(CarriedState, LzwFirstByteComesFromTheMemberBeforeHoweverTheMemberIsReached) {
  const LzwCarry c = lzwCarryArchive();
  for (const auto& [name, way] : ways()) {
    SCOPED_TRACE(name);
    const std::vector<Bytes> got = way(c.archive, {1});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.expected);
  }
}

// A token taken when the member before was read holds the byte it left; one
// taken when it was passed over says the byte is unknown.
TEST(CarriedState, TokensSayWhatTheyKnow) {
  const Bytes archive = runCarryArchive();
  brimle_archive* a = openBytes(archive, nullptr);
  const std::vector<Listed> read = listing(a, true);
  ASSERT_EQ(brimle_reopen_memory(a, archive.data(), archive.size()), BRIMLE_OK);
  const std::vector<Listed> passed = listing(a, false);
  brimle_close(a);
  ASSERT_EQ(read.size(), 6u);
  EXPECT_EQ(read[0].token.carried, BRIMLE_CARRIED_REPEAT | BRIMLE_CARRIED_LZW);
  EXPECT_EQ(read[0].token.repeat_byte, 0);
  EXPECT_EQ(read[0].token.previous, BRIMLE_POSITION_NONE);
  EXPECT_EQ(read[3].token.carried & BRIMLE_CARRIED_REPEAT, BRIMLE_CARRIED_REPEAT);
  EXPECT_EQ(read[3].token.repeat_byte, 'Z');
  EXPECT_EQ(read[3].token.previous, read[0].seen.offset);
  EXPECT_EQ(read[3].token.parent, read[1].seen.offset);
  EXPECT_EQ(read[3].token.depth, 1u);
  EXPECT_EQ(read[4].token.depth, 1u);  // a directory end: with the directory it closes
  EXPECT_EQ(read[5].token.previous, read[3].seen.offset);
  EXPECT_EQ(passed[3].token.carried & BRIMLE_CARRIED_REPEAT, 0u);
  EXPECT_EQ(passed[3].token.previous, passed[0].seen.offset);
}

// ---- Tokens that do not fit --------------------------------------------------

struct BadToken {
  const char* name;
  // Changes the token and the enclosing ones of DIR1/SUB/LZW9.BIN; gets the
  // whole listing for other tokens.
  std::function<void(brimle_position& token, std::vector<brimle_position>& enclosing, const std::vector<Listed>& all)>
      change;
  int status;
  bool walkStays;  // refused before any byte is read: the walk is as it was
};

const Listed& byPath(const std::vector<Listed>& all, const std::string& path, int type = BRIMLE_ENTRY_MEMBER) {
  for (const Listed& l : all)
    if (l.seen.path == path && l.seen.type == type) return l;
  ADD_FAILURE() << path;
  return all.front();
}

const BadToken kBadTokens[] = {
    {"size smaller than the token", [](auto& t, auto&, const auto&) { t.size = sizeof t - 1; }, BRIMLE_ERR_ARGUMENT, true},
    {"enclosing tokens missing", [](auto&, auto& e, const auto&) { e.clear(); }, BRIMLE_ERR_ARGUMENT, true},
    {"one enclosing token short", [](auto&, auto& e, const auto&) { e.pop_back(); }, BRIMLE_ERR_ARGUMENT, true},
    {"enclosing tokens swapped", [](auto&, auto& e, const auto&) { std::swap(e[0], e[1]); }, BRIMLE_ERR_ARGUMENT, true},
    {"enclosing token of a member",
     [](auto&, auto& e, const auto& all) { e[1] = byPath(all, "DIR1/LZW8.BIN").token; }, BRIMLE_ERR_ARGUMENT, true},
    {"enclosing directory that does not hold it",
     [](auto&, auto& e, const auto& all) { e[0] = byPath(all, "A:B", BRIMLE_ENTRY_DIRECTORY).token; },
     BRIMLE_ERR_ARGUMENT, true},
    {"enclosing token with its depth changed", [](auto&, auto& e, const auto&) { e[1].depth = 0; }, BRIMLE_ERR_ARGUMENT,
     true},
    {"enclosing token with its check changed", [](auto&, auto& e, const auto&) { e[0].check ^= 1; },
     BRIMLE_ERR_ARGUMENT, false},
    {"enclosing token moved off its marker",
     [](auto& t, auto& e, const auto&) {
       e[1].offset += 1;
       t.parent = e[1].offset;
     },
     BRIMLE_ERR_BAD_MARKER, false},
    {"offset moved off the marker", [](auto& t, auto&, const auto&) { t.offset += 1; }, BRIMLE_ERR_BAD_MARKER, false},
    {"offset of another entry",
     [](auto& t, auto&, const auto& all) { t.offset = byPath(all, "DIR1/SUB/M10.TXT").token.offset; },
     BRIMLE_ERR_ARGUMENT, false},
    {"check changed", [](auto& t, auto&, const auto&) { t.check ^= 0x100; }, BRIMLE_ERR_ARGUMENT, false},
    {"offset beyond the archive", [](auto& t, auto&, const auto&) { t.offset = 1u << 30; }, BRIMLE_ERR_ARGUMENT, false},
    {"previous member behind it", [](auto& t, auto&, const auto&) { t.previous = t.offset + 1; }, BRIMLE_ERR_ARGUMENT,
     true},
};

TEST(SeekErrors, TokensThatDoNotFitTheArchiveAreRefused) {
  const Bytes archive = mixedArchive();
  brimle_archive* lister = openBytes(archive);
  const std::vector<Listed> all = listing(lister, false);
  brimle_close(lister);
  const Listed& target = byPath(all, "DIR1/SUB/LZW9.BIN");
  const Listed& top = byPath(all, "TOP.TXT");
  ASSERT_EQ(target.enclosing.size(), 2u);
  for (const BadToken& c : kBadTokens) {
    SCOPED_TRACE(c.name);
    brimle_archive* a = openBytes(archive);
    const brimle_entry* e = nullptr;
    ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);  // TOP.TXT is current
    brimle_position token = target.token;
    std::vector<brimle_position> enclosing = target.enclosing;
    c.change(token, enclosing, all);
    EXPECT_EQ(brimle_seek_entry(a, &token, enclosing.empty() ? nullptr : enclosing.data(), enclosing.size()), c.status);
    if (c.walkStays) {
      EXPECT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
      EXPECT_EQ(take(a, e), all[1].seen);
    } else {
      EXPECT_EQ(brimle_next_entry(a, &e), c.status);
    }
    // A seek that fits puts the walk right again.
    ASSERT_EQ(seekTo(a, top), BRIMLE_OK);
    ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
    EXPECT_EQ(take(a, e, false), top.seen);
    brimle_close(a);
  }
}

TEST(SeekErrors, NullArgumentsAndTokensOfOtherBytes) {
  const Bytes archive = mixedArchive();
  brimle_archive* a = openBytes(archive);
  brimle_position p{};
  p.size = sizeof p;
  // No current entry yet, and none after the end.
  EXPECT_EQ(brimle_entry_position(a, &p), BRIMLE_ERR_STATE);
  EXPECT_EQ(brimle_entry_position(nullptr, &p), BRIMLE_ERR_ARGUMENT);
  EXPECT_EQ(brimle_entry_position(a, nullptr), BRIMLE_ERR_ARGUMENT);
  const std::vector<Listed> all = listing(a, false);
  EXPECT_EQ(brimle_entry_position(a, &p), BRIMLE_ERR_STATE);
  const Listed& target = byPath(all, "DIR1/SUB/RUN.TXT");
  EXPECT_EQ(brimle_seek_entry(nullptr, &target.token, target.enclosing.data(), 2), BRIMLE_ERR_ARGUMENT);
  EXPECT_EQ(brimle_seek_entry(a, nullptr, target.enclosing.data(), 2), BRIMLE_ERR_ARGUMENT);
  EXPECT_EQ(brimle_seek_entry(a, &target.token, nullptr, 2), BRIMLE_ERR_ARGUMENT);
  brimle_close(a);

  // The same offsets in an archive whose member was made on another day.
  const Bytes other = mixedArchive(0x5A22);
  ASSERT_EQ(other.size(), archive.size());
  a = openBytes(other);
  EXPECT_EQ(brimle_seek_entry(a, &target.token, target.enclosing.data(), 2), BRIMLE_ERR_ARGUMENT);
  brimle_close(a);
}

// ---- Streams ------------------------------------------------------------------

// An archive read forward only cannot be sought; its walk goes on as before.
TEST(SeekErrors, StreamsAreRefusedAndTheirWalkGoesOn) {
  const Bytes archive = runCarryArchive();
  brimle_archive* lister = openBytes(archive, nullptr);
  const std::vector<Listed> all = listing(lister, true);
  brimle_close(lister);

  StreamFeed feed{&archive};
  const brimle_callbacks callbacks{StreamFeed::read, nullptr, &feed};
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_callbacks(&a, &callbacks, nullptr), BRIMLE_OK);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], archive.data(), archive.size()), static_cast<ssize_t>(archive.size()));
  close(fds[1]);
  brimle_archive* piped = nullptr;
  ASSERT_EQ(brimle_open_fd(&piped, fds[0], nullptr), BRIMLE_OK);
  for (brimle_archive* h : {a, piped}) {
    const brimle_entry* e = nullptr;
    ASSERT_EQ(brimle_next_entry(h, &e), BRIMLE_OK);
    EXPECT_EQ(tokenOf(h).offset, 0u);  // a stream gives tokens for a later handle
    EXPECT_EQ(seekTo(h, all[3]), BRIMLE_ERR_STATE);
    ASSERT_EQ(brimle_next_entry(h, &e), BRIMLE_OK);
    EXPECT_EQ(take(h, e), all[1].seen);
  }
  brimle_close(a);
  brimle_close(piped);
  close(fds[0]);
}

}  // namespace
