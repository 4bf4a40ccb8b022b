// The reader at the edges of its InputBuffer chunks, on memory sources:
// member data that begins in the last bytes of a chunk or ends exactly at
// its end, and a method-10 member cut off by the end of the archive at every
// byte of its data.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "models/m10_encoder.h"
#include "models/run_length_code.h"
#include "reader/reader.h"
#include "support/archive_builder.h"

namespace {

using brimle::reader::DataStatus;
using brimle::reader::EventType;
using brimle::reader::MemberReport;
using brimle::reader::MemorySource;
using brimle::reader::Options;
using brimle::reader::Problem;
using brimle::reader::Reader;
using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::toBytes;
namespace m10 = brimle::testing::method10;

constexpr size_t kHead = 29;  // marker, type and header in front of a member's data

struct Member {
  std::string name;
  Bytes bytes;
  MemberReport report;
};

struct Walk {
  std::vector<Member> members;
  Problem problem = Problem::none;
};

Walk walk(const Bytes& archive, uint16_t inputCapacity) {
  MemorySource source(archive);
  auto reader = std::make_unique<Reader>(source, Options{inputCapacity, 5500, {}});
  Walk w;
  for (int guard = 0; guard < 100; ++guard) {
    const auto& e = reader->next();
    if (e.type == EventType::endOfArchive) return w;
    if (e.type == EventType::problem) {
      w.problem = e.problem;
      return w;
    }
    if (e.type != EventType::member) continue;
    Member m{std::string(reinterpret_cast<const char*>(e.header.name.data()), e.nameLength), {}, {}};
    std::span<const uint8_t> block;
    DataStatus s;
    while ((s = reader->readBlock(block)) == DataStatus::block) m.bytes.insert(m.bytes.end(), block.begin(), block.end());
    EXPECT_EQ(s, DataStatus::end) << m.name;
    m.report = reader->memberReport();
    w.members.push_back(std::move(m));
  }
  ADD_FAILURE() << "the walk did not end";
  return w;
}

Bytes methodTen(const Bytes& plain) { return m10::encodeTokens(m10::parse(brimle::testing::runLengthEncode(plain))); }

// A filler member first, so that the second member's data begins `begin`
// bytes into the archive; NEXT.TXT follows it.
Bytes placed(size_t begin, uint8_t method, const Bytes& encoded, const Bytes& plain) {
  ArchiveBuilder b;
  b.stored("FILL.BIN", Bytes(begin - 2 * kHead, 'f')).member(method, "M.BIN", encoded, plain);
  b.stored("NEXT.TXT", toBytes("next")).end();
  return b.bytes();
}

// Every placement of the member's first and last data bytes around the end
// of the first chunk, at both capacities, for a stored and a method-10
// member: the member decodes exactly, its CRC matches, and the walk goes on
// to NEXT.TXT.
TEST(ChunkEdges, MemberDataBeginningOrEndingAroundTheChunkEnd) {
  const Bytes plain = m10::makeText(2500, 31);
  struct Method {
    uint8_t method;
    Bytes encoded;
  };
  const std::vector<Method> methods = {{2, plain}, {10, methodTen(plain)}};
  for (const uint16_t capacity : {uint16_t{20000}, uint16_t{5500}}) {
    for (const Method& m : methods) {
      std::vector<size_t> begins;
      for (size_t k = 0; k <= 6; ++k) begins.push_back(capacity - k);                  // first byte near the end
      for (size_t k = 0; k <= 6; ++k) begins.push_back(capacity + k - m.encoded.size());  // last byte near the end
      for (const size_t begin : begins) {
        SCOPED_TRACE("capacity " + std::to_string(capacity) + ", method " + std::to_string(m.method) +
                     ", data from " + std::to_string(begin) + " to " + std::to_string(begin + m.encoded.size()));
        const Walk w = walk(placed(begin, m.method, m.encoded, plain), capacity);
        EXPECT_EQ(w.problem, Problem::none);
        ASSERT_EQ(w.members.size(), 3u);
        EXPECT_TRUE(w.members[1].bytes == plain) << w.members[1].bytes.size() << " of " << plain.size();
        EXPECT_TRUE(w.members[1].report.crcMatches);
        EXPECT_EQ(w.members[2].bytes, toBytes("next"));
      }
    }
  }
}

// A member whose data ends exactly where the source ends (no end entry), in
// the first chunk, at its end, and in a later one: it is whole, not cut
// short, its CRC matches, and then the walk finds no end entry.
TEST(ChunkEdges, MemberDataEndingExactlyWithTheSource) {
  const Bytes plain = m10::makeText(2500, 32);
  const std::vector<std::pair<uint8_t, Bytes>> methods = {{2, plain}, {10, methodTen(plain)}};
  for (const uint16_t capacity : {uint16_t{20000}, uint16_t{5500}}) {
    for (const auto& [method, encoded] : methods) {
      for (const size_t end : {size_t{4000}, size_t{capacity}, size_t{capacity} + 3000}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity) + ", method " + std::to_string(method) + ", end " +
                     std::to_string(end));
        ArchiveBuilder b;
        b.stored("FILL.BIN", Bytes(end - encoded.size() - 2 * kHead, 'f')).member(method, "M.BIN", encoded, plain);
        ASSERT_EQ(b.bytes().size(), end);
        const Walk w = walk(b.bytes(), capacity);
        EXPECT_EQ(w.problem, Problem::noEndEntry);
        ASSERT_EQ(w.members.size(), 2u);
        EXPECT_TRUE(w.members[1].bytes == plain) << w.members[1].bytes.size() << " of " << plain.size();
        EXPECT_FALSE(w.members[1].report.cutShort);
        EXPECT_TRUE(w.members[1].report.crcMatches);
      }
    }
  }
}

// The archive ends inside a method-10 member's data while compressedSize
// says more: at every cut (the first 300 bytes one by one, then every 97th,
// short of the last bytes, whose loss may cost only the end symbol) the member gives a beginning of its bytes, says it
// was cut short, fails its CRC, and the walk ends with the archive's end.
TEST(ChunkEdges, MethodTenMemberCutByTheArchivesEndAtEveryByte) {
  const Bytes plain = m10::makeText(20000, 9);
  const Bytes encoded = methodTen(plain);
  for (const uint16_t capacity : {uint16_t{20000}, uint16_t{5500}}) {
    for (size_t cut = 1; cut + 8 < encoded.size(); cut += (cut < 300 ? 1 : 97)) {
      EntryFields f;
      f.type = 10;
      f.name = "CUT.BIN";
      f.data = Bytes(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(cut));
      f.compressedSize = static_cast<uint32_t>(encoded.size());
      f.crc = brimle::testing::referenceCrc16(plain);
      const Walk w = walk(ArchiveBuilder().entry(f).bytes(), capacity);
      ASSERT_EQ(w.members.size(), 1u) << cut;
      const Bytes& got = w.members[0].bytes;
      ASSERT_LT(got.size(), plain.size()) << cut;
      ASSERT_TRUE(std::equal(got.begin(), got.end(), plain.begin())) << cut;
      EXPECT_TRUE(w.members[0].report.cutShort) << cut;
      EXPECT_FALSE(w.members[0].report.crcMatches) << cut;
      EXPECT_EQ(w.problem, Problem::noEndEntry) << cut;
    }
  }
}

}  // namespace
