// The archive reader on memory sources: the entry walk, its problems, the
// member pipeline of every method at every buffer plan, passing over
// members, and chunk boundaries.
#include "reader/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/generated_data.h"
#include "models/lzw_encoder.h"
#include "models/m10_encoder.h"
#include "support/archive_builder.h"
#include "models/run_length_code.h"
#include "support/saved_members.h"

namespace {

using brimle::reader::DataStatus;
using brimle::reader::EventType;
using brimle::reader::MemorySource;
using brimle::reader::Options;
using brimle::reader::Problem;
using brimle::reader::Reader;
using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::toBytes;

using brimle::testing::fields;
using brimle::testing::method10::packMember;

// A deterministic mix of text and runs, so every method has work to do.
Bytes sampleData(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every platform. The
    // upper 16 bits are taken because the low bits of such a generator repeat after a few steps.
    x = x * 1103515245u + 12345u;
    const uint32_t r = x >> 16;
    out[i] = (r % 7 == 0) ? static_cast<uint8_t>('A' + (i / 300) % 26) : static_cast<uint8_t>("the quick brown fox "[r % 20]);
  }
  return out;
}

struct Plan {
  const char* name;
  uint16_t input;
  uint16_t output;
};
constexpr Plan kPlans[] = {{"large", 20000, 40000}, {"middle", 20000, 5500}, {"small", 5500, 5500}};

// Everything the walk gives, with each member's bytes.
struct Walked {
  std::vector<EventType> events;
  std::vector<std::string> names;
  // members, crcOk and memberOffsets each grow by one per member event, so one index serves all
  // three. names also counts directories: with a directory DIR in front, the second member is
  // members[1] but names[2].
  std::vector<Bytes> members;
  std::vector<bool> crcOk;
  std::vector<uint64_t> memberOffsets;
  Problem problem = Problem::none;
  std::string description;
};

// Runs the reader to the end of the archive or to its first problem, draining each member before
// asking for the next event. The password's bytes become the key unchanged, without passwordKey(),
// so callers give it in upper case.
Walked walk(brimle::reader::Source& source, const Plan& plan, const std::string& password = "") {
  const Bytes key(password.begin(), password.end());
  Options options{plan.input, plan.output, key};
  auto reader = std::make_unique<Reader>(source, options);
  Walked w;
  // A bound on the events, so a reader that fails to finish ends the loop instead of hanging the
  // test; the last event is then neither endOfArchive nor problem.
  for (int guard = 0; guard < 10000; ++guard) {
    const auto& e = reader->next();
    w.events.push_back(e.type);
    if (e.type == EventType::member || e.type == EventType::directoryBegin)
      w.names.emplace_back(reinterpret_cast<const char*>(e.header.name.data()), e.nameLength);
    if (e.type == EventType::description)
      w.description.assign(reinterpret_cast<const char*>(e.text), e.textLength);
    if (e.type == EventType::member) {
      w.memberOffsets.push_back(e.offset);
      Bytes got;
      std::span<const uint8_t> block;
      DataStatus s;
      // Blocks come from the OutputBuffer, except stored data lent by the
      // source, which comes in pieces of at most kLendPiece.
      const size_t largest = e.entryType == 2 ? brimle::reader::kLendPiece : plan.output;
      // When a read fails midway the EXPECT below the loop reports it, yet the bytes that came are
      // still stored, which keeps the member vectors in step.
      while ((s = reader->readBlock(block)) == DataStatus::block) {
        EXPECT_LE(block.size(), largest);
        got.insert(got.end(), block.begin(), block.end());
      }
      EXPECT_EQ(s, DataStatus::end);
      w.members.push_back(got);
      w.crcOk.push_back(reader->memberReport().crcMatches);
      EXPECT_EQ(reader->memberReport().produced, got.size());
    }
    if (e.type == EventType::endOfArchive) break;
    if (e.type == EventType::problem) {
      w.problem = e.problem;
      break;
    }
  }
  return w;
}

Walked walk(const Bytes& archive, const Plan& plan = kPlans[0], const std::string& password = "") {
  MemorySource source(archive);
  return walk(source, plan, password);
}

// ---- Members of every method at every buffer plan ------------------------------

struct MethodCase {
  const char* name;
  uint8_t method;
  size_t size;
};

class EveryMethod : public ::testing::TestWithParam<std::tuple<MethodCase, Plan>> {};

// The tested member stands between two stored ones: if the decoder takes too little or too much
// input, or leaves state behind, LAST.TXT can go wrong even when the middle bytes are right.
TEST_P(EveryMethod, DecodesToThePlainBytesWithItsCrc) {
  const auto& [c, plan] = GetParam();
  const Bytes plain = sampleData(c.size, c.method);
  Bytes encoded;
  // Method 8 is run-length coded first and LZW coded second, so the reader has to undo them in the
  // opposite order; method 9 takes the plain bytes straight into the LZW coder.
  switch (c.method) {
    case 2: encoded = plain; break;
    case 3: encoded = brimle::testing::runLengthEncode(plain); break;
    case 8: encoded = brimle::testing::withWidthByte(12, brimle::testing::lzwEncodeStream(brimle::testing::runLengthEncode(plain), 12)); break;
    case 9: encoded = brimle::testing::lzwEncodeStream(plain, 13); break;
    case 10: encoded = packMember(plain); break;
  }
  for (const std::string password : {"", "Key"}) {
    ArchiveBuilder b;
    b.stored("FIRST.TXT", toBytes("first"), password)
        .member(c.method, "DATA.BIN", encoded, plain, password)
        .stored("LAST.TXT", toBytes("last"), password)
        .end();
    // The archive is built with "Key" and read with "KEY", because walk() skips the upper-casing
    // that passwordKey() would do.
    const Walked w = walk(b.bytes(), plan, password == "" ? "" : "KEY");
    ASSERT_EQ(w.problem, Problem::none);
    ASSERT_EQ(w.members.size(), 3u);
    EXPECT_EQ(w.members[0], toBytes("first"));
    EXPECT_EQ(w.members[1], plain) << "password '" << password << "'";
    EXPECT_EQ(w.members[2], toBytes("last"));
    EXPECT_EQ(w.crcOk, (std::vector<bool>{true, true, true}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, EveryMethod,
    ::testing::Combine(::testing::Values(MethodCase{"StoredEmpty", 2, 0}, MethodCase{"Stored", 2, 70001},
                                         MethodCase{"RunLengthEmpty", 3, 0}, MethodCase{"RunLength", 3, 90000},
                                         MethodCase{"LzwRunLengthEmpty", 8, 0}, MethodCase{"LzwRunLength", 8, 80000},
                                         MethodCase{"LzwEmpty", 9, 0}, MethodCase{"Lzw", 9, 80000},
                                         MethodCase{"SlidingEmpty", 10, 0}, MethodCase{"Sliding", 10, 60000}),
                       ::testing::ValuesIn(kPlans)),
    [](const auto& p) {
      return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
    });

// ---- The entry walk ------------------------------------------------------------

TEST(EntryWalk, DirectoriesDescriptionsAndSkippedEntriesComeInArchiveOrder) {
  // Eight entries give six events: types 25 and 34 are stepped over without one. The 30000 bytes
  // of the first exceed a 20000-byte chunk, so stepping over it has to move past what is buffered.
  ArchiveBuilder b;
  b.description("About this archive")
      .beginDirectory("DIR")
      .stored("IN.TXT", toBytes("in"))
      .entry(fields(25, "SKIP", Bytes(30000, 7)))
      .endDirectory()
      .entry(fields(34, "SKIP2", Bytes(10, 1)))
      .stored("OUT.TXT", toBytes("out"))
      .end();
  const Walked w = walk(b.bytes());
  EXPECT_EQ(w.events, (std::vector<EventType>{EventType::description, EventType::directoryBegin, EventType::member,
                                              EventType::directoryEnd, EventType::member, EventType::endOfArchive}));
  EXPECT_EQ(w.names, (std::vector<std::string>{"DIR", "IN.TXT", "OUT.TXT"}));
  EXPECT_EQ(w.description, "About this archive");
  EXPECT_EQ(w.members[1], toBytes("out"));
}

struct ProblemCase {
  const char* name;
  Bytes tail;  // behind one good member
  Problem problem;
};

class WalkProblems : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(WalkProblems, EndTheWalkAsAValueAfterTheGoodMember) {
  const ProblemCase& c = GetParam();
  ArchiveBuilder b;
  b.stored("GOOD.TXT", toBytes("good")).raw(c.tail);
  const Walked w = walk(b.bytes());
  EXPECT_EQ(w.problem, c.problem);
  ASSERT_EQ(w.members.size(), 1u);
  EXPECT_EQ(w.members[0], toBytes("good"));
}

Bytes headerOf(uint8_t type, const std::string& name, size_t nameBytes = 13) {
  Bytes out{0x1A, type};
  Bytes field(13, 0);
  // The field starts as zeros, so a name of up to 12 characters keeps a NUL behind it.
  // ABCDEFGHIJKLM fills all 13 bytes and leaves none, which is what the badName case needs.
  for (size_t i = 0; i < name.size() && i < nameBytes; ++i) field[i] = static_cast<uint8_t>(name[i]);
  out.insert(out.end(), field.begin(), field.end());
  out.insert(out.end(), 14, 0);  // sizes 0, date, time, CRC
  out.insert(out.end(), {0x1A, 0x00});  // the byte the walk wants behind a header, and more
  return out;
}

// How much is left decides the problem: 0 or 1 byte gives noEndEntry, marker and type alone give
// endsBehindType, and 7 of the 29 header bytes give headerCutShort. Type 35 is the first above 34,
// which the walk still steps over.
INSTANTIATE_TEST_SUITE_P(
    Cases, WalkProblems,
    ::testing::Values(ProblemCase{"NoEndEntry", {}, Problem::noEndEntry},
                      ProblemCase{"MarkerThenNothing", {0x1A}, Problem::noEndEntry},
                      ProblemCase{"BadMarker", {0x1B, 0x00}, Problem::badMarker},
                      ProblemCase{"ProblemType", headerOf(5, "X"), Problem::problemType},
                      ProblemCase{"TypeAbove34", headerOf(35, "X"), Problem::problemType},
                      ProblemCase{"EndsBehindType", {0x1A, 0x02}, Problem::endsBehindType},
                      ProblemCase{"HeaderCutShort", {0x1A, 0x02, 'A', 'B', 0, 0, 0}, Problem::headerCutShort},
                      ProblemCase{"NameWithoutNul", headerOf(2, "ABCDEFGHIJKLM"), Problem::badName}),
    [](const auto& p) { return std::string(p.param.name); });

// The first call uses up the two-byte archive, so a second look at the source would find nothing
// and say noEndEntry; the reader has to remember its problem instead.
TEST(EntryWalk, ProblemStaysTheAnswerToEveryLaterCall) {
  const Bytes archive{0x1A, 0x02};
  MemorySource source(archive);
  auto reader = std::make_unique<Reader>(source, Options{});
  EXPECT_EQ(reader->next().problem, Problem::endsBehindType);
  EXPECT_EQ(reader->next().problem, Problem::endsBehindType);
}

TEST(EntryWalk, HeaderAcrossTheChunkEndIsReadAgainWhole) {
  // The second member's header starts a few bytes before the end of the
  // first 20000-byte chunk, at each offset that cuts it.
  for (size_t before = 1; before < 30; ++before) {
    ArchiveBuilder b;
    // A.BIN's 29 header bytes and its data end at 20000 - before, where the next header starts.
    // With before 1 just the marker lies in the first chunk (header at 19999); with 29 the whole
    // header does, but not the byte wanted behind it.
    const size_t firstData = 20000 - 29 - before;
    b.stored("A.BIN", sampleData(firstData, 3)).stored("B.TXT", toBytes("second")).end();
    const Walked w = walk(b.bytes());
    ASSERT_EQ(w.problem, Problem::none) << before;
    ASSERT_EQ(w.members.size(), 2u);
    EXPECT_EQ(w.members[1], toBytes("second")) << before;
  }
}

TEST(EntryWalk, OffsetsCountFromTheSourceStartAcrossSeeks) {
  ArchiveBuilder b;
  b.entry(fields(22, "BIG", Bytes(50000, 1))).stored("X.TXT", toBytes("x")).end();
  MemorySource source(b.bytes());
  auto reader = std::make_unique<Reader>(source, Options{});
  const auto& e = reader->next();
  ASSERT_EQ(e.type, EventType::member);
  EXPECT_EQ(e.offset, 2u + 27u + 50000u);
}

// The record numbered 0 carries the text and others are ignored. Its last byte is left out, so the
// 5 bytes of Hello show 4, and at most 59 characters show, as with the 100-byte record. A record
// without bytes gives no event at all.
TEST(Descriptions, ShownFromTheirRecordsWithTheDesignsCuts) {
  struct Row {
    const char* name;
    std::vector<ArchiveBuilder::InfoRecord> records;
    std::string shown;  // empty: no description event
  };
  const std::string hundred(100, 'x');
  const std::vector<Row> rows = {
      {"Plain", {{0, toBytes("Hello")}}, "Hell"},
      {"AfterAnotherRecord", {{1, toBytes("skip me")}, {0, toBytes("Text!")}}, "Text"},
      {"HundredShowsFiftyNine", {{0, toBytes(hundred)}}, std::string(59, 'x')},
      {"EmptyRecordShowsNothing", {{0, {}}}, ""},
      {"NoDescriptionRecord", {{1, toBytes("other")}}, ""},
  };
  for (const Row& row : rows) {
    ArchiveBuilder b;
    b.info(20, row.records).stored("A.TXT", toBytes("a")).end();
    const Walked w = walk(b.bytes());
    EXPECT_EQ(w.description, row.shown) << row.name;
    // The info entry comes first, so its event would be events[0]. Checking this as well as the
    // text tells a missing event from one with empty text, which walk() stores alike.
    const bool shown = !w.events.empty() && w.events[0] == EventType::description;
    EXPECT_EQ(shown, !row.shown.empty()) << row.name;
    EXPECT_EQ(w.members.size(), 1u) << row.name;
  }
}

TEST(Descriptions, ShownWhenTheEntryEndsExactlyAtTheArchivesEnd) {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("a")).description("Last words");
  const Walked w = walk(b.bytes());
  EXPECT_EQ(w.description, "Last words");
  EXPECT_EQ(w.problem, Problem::noEndEntry);
}

// ---- Members that fail, and members passed over -------------------------------

TEST(Members, AWalkGoesOnPastAMemberWhoseCrcFails) {
  // BAD.TXT carries 0x1234 in its CRC field, which its bytes do not give. A mismatch shows in
  // memberReport() alone: readBlock() still finishes with end, and next() goes on to C.TXT.
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("one"))
      .entry(fields(2, "BAD.TXT", toBytes("two"), 0x1234))
      .stored("C.TXT", toBytes("three"))
      .end();
  const Walked w = walk(b.bytes());
  EXPECT_EQ(w.problem, Problem::none);
  EXPECT_EQ(w.crcOk, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(w.members[2], toBytes("three"));
}

// next() may be called with a member unread or partly read; it then has to drop the rest, buffered
// and unread alike, before looking for the next marker. Two packed methods run in turn, so
// leftover decoder state could show too.
TEST(Members, PassedOverAtAnyPointOfTheirBytes) {
  const Bytes big = sampleData(120000, 9);
  ArchiveBuilder b;
  b.member(3, "BIG.BIN", brimle::testing::runLengthEncode(big), big)
      .member(10, "M10.BIN", packMember(big), big)
      .stored("END.TXT", toBytes("end"))
      .end();
  for (const int blocksRead : {0, 1, 3}) {
    MemorySource source(b.bytes());
    auto reader = std::make_unique<Reader>(source, Options{});
    for (int member = 0; member < 2; ++member) {
      ASSERT_EQ(reader->next().type, EventType::member);
      std::span<const uint8_t> block;
      // 120000 plain bytes fill at least three blocks even with a 40000-byte output buffer, so the
      // third read still gives one.
      for (int i = 0; i < blocksRead; ++i) ASSERT_EQ(reader->readBlock(block), DataStatus::block);
    }
    const auto& e = reader->next();
    ASSERT_EQ(e.type, EventType::member) << blocksRead;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.header.name.data())), "END.TXT");
    std::span<const uint8_t> block;
    ASSERT_EQ(reader->readBlock(block), DataStatus::block);
    EXPECT_EQ(Bytes(block.begin(), block.end()), toBytes("end"));
  }
}

TEST(Members, CutShortByTheArchivesEndGiveWhatCameAndSaySo) {
  const Bytes plain = sampleData(50000, 4);
  ArchiveBuilder b;
  b.stored("A.BIN", plain);
  Bytes archive = b.bytes();
  archive.resize(2 + 27 + 30000);
  MemorySource source(archive);
  auto reader = std::make_unique<Reader>(source, Options{});
  ASSERT_EQ(reader->next().type, EventType::member);
  Bytes got;
  std::span<const uint8_t> block;
  while (reader->readBlock(block) == DataStatus::block) got.insert(got.end(), block.begin(), block.end());
  EXPECT_EQ(got, Bytes(plain.begin(), plain.begin() + 30000));
  // A cut member is told by its report: next() afterwards gives noEndEntry, the same as for an
  // archive that stops between entries, so cutShort is what tells the two apart.
  EXPECT_TRUE(reader->memberReport().cutShort);
  EXPECT_FALSE(reader->memberReport().crcMatches);
  EXPECT_EQ(reader->next().problem, Problem::noEndEntry);
}

class FailingSource final : public brimle::reader::Source {
 public:
  FailingSource(const Bytes& bytes, size_t failAfter) : memory_(bytes), left_(failAfter) {}
  long read(uint8_t* buffer, size_t size) override {
    if (left_ == 0) return -1;
    // A read that would cross the limit is shortened to it, and the failure comes with the next
    // call: with 25000, a read of 20000 is followed by one of at most 5000, then by -1. Seeks do
    // not count.
    const long n = memory_.read(buffer, std::min(size, left_));
    left_ -= static_cast<size_t>(n);
    return n;
  }
  bool seekRelative(int64_t distance) override { return memory_.seekRelative(distance); }

 private:
  MemorySource memory_;
  size_t left_;
};

// The first entry over `source`, read until the reader stops giving blocks:
// its event type, the bytes that came, how the reading ended, and the
// problem of the walk's next event.
struct ReadToTheStop {
  EventType first;
  size_t got;
  DataStatus last;
  Problem next;
};
ReadToTheStop readFirstMember(brimle::reader::Source& source) {
  auto reader = std::make_unique<Reader>(source, Options{});
  // last and next hold placeholders until the member has been read, and keep them when the first
  // event is no member; callers therefore assert first before looking at the rest.
  ReadToTheStop r{reader->next().type, 0, DataStatus::block, Problem::none};
  if (r.first != EventType::member) return r;
  std::span<const uint8_t> block;
  while ((r.last = reader->readBlock(block)) == DataStatus::block) r.got += block.size();
  r.next = reader->next().problem;
  return r;
}

TEST(Members, AReadFailureInsideAMemberIsReported) {
  ArchiveBuilder b;
  b.stored("A.BIN", sampleData(60000, 5)).end();
  FailingSource source(b.bytes(), 25000);
  const ReadToTheStop r = readFirstMember(source);
  ASSERT_EQ(r.first, EventType::member);
  EXPECT_EQ(r.last, DataStatus::readFailed);
  // The whole first chunk came out; the failing refill gave nothing.
  EXPECT_EQ(r.got, 20000u - 29u);
  EXPECT_EQ(r.next, Problem::readFailed);
}

// ---- Stored data lent by the source ----------------------------------------------

// A MemorySource that lends at most `piece` bytes at a time, refuses every
// other lend when `refuseAlternate` (the reader then reads the next chunk),
// and reports its lent bytes as not intact from lend number `spoiledFrom`
// (counted from 1) on.
class LendingSource final : public brimle::reader::Source {
 public:
  LendingSource(const Bytes& bytes, size_t piece, bool refuseAlternate, int spoiledFrom)
      : memory_(bytes), piece_(piece), refuseAlternate_(refuseAlternate), spoiledFrom_(spoiledFrom) {}
  long read(uint8_t* buffer, size_t size) override { return memory_.read(buffer, size); }
  bool seekRelative(int64_t distance) override { return memory_.seekRelative(distance); }
  // asked counts refused calls as well, lent_ just the pieces really handed out, so spoiledFrom_
  // follows lent pieces and not requests. With refuseAlternate_ the calls 2, 4, 6 and so on return
  // an empty span, and the reader falls back on read().
  std::span<const uint8_t> lend(size_t size) override {
    ++asked;
    if (refuseAlternate_ && asked % 2 == 0) return {};
    const std::span<const uint8_t> lent = memory_.lend(std::min(size, piece_));
    if (!lent.empty()) ++lent_;
    return lent;
  }
  // With spoiledFrom 2 the first piece gives 1 < 2 and is intact; from the second on the
  // comparison is false and stays so, as lent_ never falls.
  bool lentIntact() override { return lent_ < spoiledFrom_; }
  int asked = 0;  // calls of lend

 private:
  MemorySource memory_;
  size_t piece_;
  bool refuseAlternate_;
  int spoiledFrom_;
  int lent_ = 0;
};

struct LendCase {
  const char* name;
  size_t piece;
  bool refuseAlternate;
};

class LentStoredData : public ::testing::TestWithParam<LendCase> {};

// Stored members that span several chunks, between members of other
// methods: whatever the source lends, every member comes out whole with its
// CRC, and the walk goes on behind the lent bytes.
TEST_P(LentStoredData, GiveTheSameMembersAndWalk) {
  const LendCase& c = GetParam();
  const Bytes big = sampleData(100003, 2);
  const Bytes mid = sampleData(40001, 3);
  ArchiveBuilder b;
  b.stored("BIG.BIN", big)
      .member(10, "M10.BIN", packMember(mid), mid)
      .stored("MID.BIN", mid)
      .stored("EXACT.BIN", Bytes(big.begin(), big.begin() + 2 * 20000))
      .stored("LAST.TXT", toBytes("last"))
      .end();
  // Where each entry starts: 29 bytes of marker and header before its data.
  const size_t sizes[] = {big.size(), packMember(mid).size(), mid.size(), 2 * 20000, 4};
  std::vector<uint64_t> offsets;
  uint64_t at = 0;
  for (const size_t size : sizes) {
    offsets.push_back(at);
    at += 29 + size;
  }
  for (const Plan& plan : kPlans) {
    LendingSource source(b.bytes(), c.piece, c.refuseAlternate, 1 << 30);
    const Walked w = walk(source, plan);
    EXPECT_EQ(w.problem, Problem::none) << plan.name;
    EXPECT_EQ(w.events.back(), EventType::endOfArchive) << plan.name;
    EXPECT_EQ(w.memberOffsets, offsets) << plan.name;
    EXPECT_EQ(w.crcOk, std::vector<bool>(5, true)) << plan.name;
    ASSERT_EQ(w.members.size(), 5u) << plan.name;
    EXPECT_EQ(w.members[0], big);
    EXPECT_EQ(w.members[1], mid);
    EXPECT_EQ(w.members[2], mid);
    EXPECT_EQ(w.members[3], Bytes(big.begin(), big.begin() + 2 * 20000));
    EXPECT_EQ(w.members[4], toBytes("last"));
    // Without this the test would also pass for a reader that copies everything and leaves lend()
    // alone.
    EXPECT_GT(source.asked, 0) << plan.name;
  }
}

// One byte makes the reader lend byte by byte, SIZE_MAX leaves its request as it is, and 7000 with
// refusals mixes lent pieces and chunks from read() within a member.
INSTANTIATE_TEST_SUITE_P(Pieces, LentStoredData,
                         ::testing::Values(LendCase{"OneByte", 1, false}, LendCase{"Odd", 4099, false},
                                           LendCase{"Whole", SIZE_MAX, false},
                                           LendCase{"EveryOtherRefused", 7000, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Spoiled bytes must be held back, not merely flagged: of the second 10000-byte piece nothing is
// delivered, so the count stops at 19971 + 10000 = 29971.
TEST(LentStoredData, SpoiledLentBytesAreAReadFailure) {
  ArchiveBuilder b;
  b.stored("A.BIN", sampleData(60000, 5)).stored("B.TXT", toBytes("b")).end();
  LendingSource source(b.bytes(), 10000, false, 2);
  const ReadToTheStop r = readFirstMember(source);
  ASSERT_EQ(r.first, EventType::member);
  EXPECT_EQ(r.last, DataStatus::readFailed);
  // The first chunk and the first lent piece, which was still intact.
  EXPECT_EQ(r.got, 20000u - 29u + 10000u);
  EXPECT_EQ(r.next, Problem::readFailed);
}

// Garbled bytes have to be changed before they are handed out, and a lent span is const, so this
// member must go through the reader's own buffer. Its 70001 bytes reach past the first chunk,
// where a plain stored member would be lent.
TEST(LentStoredData, GarbledDataIsNeverLent) {
  const Bytes plain = sampleData(70001, 2);
  ArchiveBuilder b;
  b.stored("A.BIN", plain, "Key").end();
  LendingSource source(b.bytes(), SIZE_MAX, false, 1 << 30);
  const Bytes key = toBytes("KEY");
  auto reader = std::make_unique<Reader>(source, Options{20000, 40000, key});
  ASSERT_EQ(reader->next().type, EventType::member);
  Bytes got;
  std::span<const uint8_t> block;
  while (reader->readBlock(block) == DataStatus::block) got.insert(got.end(), block.begin(), block.end());
  EXPECT_EQ(got, plain);
  EXPECT_EQ(source.asked, 0);
}

// ---- Method 10 at chunk ends -----------------------------------------------------

// A member with no end symbol (support/saved_members.h): decoding runs to
// the end of its 95 bytes and gives 676 bytes wherever it lies.
const Bytes kNoEndSymbolMember = brimle::testing::noEndSymbolMember();

TEST(SlidingAtChunkEnds, AMemberWithoutEndSymbolGivesTheSameBytesWhereverItsDataEnds) {
  ASSERT_EQ(kNoEndSymbolMember.size(), 95u);
  Bytes reference;
  for (const Plan& plan : kPlans) {
    // Place the member's data so that it ends at, before and after the end
    // of the first chunk.
    for (long shift = -8; shift <= 8; ++shift) {
      // Two 29-byte headers, the filler and the 95 data bytes add up to plan.input + shift. In the
      // large plan, shift 0 gives a filler of 19847 and the data ends at byte 20000 exactly; -8
      // ends it at 19992, and 8 carries it into the next chunk.
      const long filler = static_cast<long>(plan.input) - 29 - 29 - 95 + shift;
      ArchiveBuilder b;
      b.stored("FILL.BIN", Bytes(static_cast<size_t>(filler), 'f'))
          .entry(fields(10, "M.BIN", kNoEndSymbolMember))
          .stored("NEXT.TXT", toBytes("next"))
          .end();
      const Walked w = walk(b.bytes(), plan);
      ASSERT_EQ(w.members.size(), 3u);
      EXPECT_EQ(w.members[1].size(), 676u) << plan.name << " shift " << shift;
      // The first run, large plan with shift -8, sets the reference for all 51 placements. The
      // runs are compared with each other, as there is no plain data to hold them against; a
      // decoder that took bytes from behind the member's data could differ between them.
      if (reference.empty()) reference = w.members[1];
      EXPECT_EQ(w.members[1], reference) << plan.name << " shift " << shift;
      EXPECT_EQ(w.members[2], toBytes("next"));
    }
  }
}

TEST(SlidingAtChunkEnds, ValidMembersDecodeExactlyAcrossEveryChunkPlacement) {
  const Bytes plain = sampleData(3000, 11);
  const Bytes encoded = packMember(plain);
  for (long shift = -40; shift <= 40; ++shift) {
    // At shift 0 half the encoded bytes lie before the end of the 5500-byte chunk. Each step moves
    // the member by one byte, so the chunk end falls at 81 neighbouring places. The literal 5500
    // has to match the input of kPlans[2] used below.
    const long filler = 5500 - 29 - 29 - static_cast<long>(encoded.size()) / 2 + shift;
    ArchiveBuilder b;
    b.stored("FILL.BIN", Bytes(static_cast<size_t>(filler), 'f')).member(10, "M.BIN", encoded, plain).end();
    const Walked w = walk(b.bytes(), kPlans[2]);
    ASSERT_EQ(w.members.size(), 2u);
    EXPECT_EQ(w.members[1], plain) << shift;
    EXPECT_TRUE(w.crcOk[1]) << shift;
  }
}

}  // namespace

namespace {

// A run whose repeats reach past the OutputBuffer's limit just as the
// WorkBuffer runs out: the repeats still held by the expansion must come out
// (once the last 20 bytes of this member were lost with the 40000-byte
// buffer).
TEST(Members, RepeatsHeldAtTheOutputLimitComeOutAtTheWorkBuffersEnd) {
  const Bytes binary = brimle::testing::makeBinary(200'000, 52);
  const Bytes encoded = brimle::testing::withWidthByte(
      12, brimle::testing::lzwEncodeStream(brimle::testing::runLengthEncode(binary), 12, 3000));
  ArchiveBuilder b;
  b.member(8, "B12.BIN", encoded, binary).end();
  // Where a run meets the output limit depends on the buffer sizes, so one archive is read at all
  // three plans; a loss at one capacity need not show at another.
  for (const Plan& plan : kPlans) {
    const Walked w = walk(b.bytes(), plan);
    ASSERT_EQ(w.members.size(), 1u);
    EXPECT_EQ(w.members[0].size(), binary.size()) << plan.name;
    EXPECT_TRUE(w.members[0] == binary) << plan.name;
  }
}

}  // namespace
