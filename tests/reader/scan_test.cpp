// The look-ahead after a problem: where the walk goes on past garbage, a
// stub in front of the archive, and entries of types the reader cannot
// handle, and what it refuses to take for an entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/reader.h"
#include "support/archive_builder.h"

namespace {

using brimle::reader::EventType;
using brimle::reader::MemorySource;
using brimle::reader::Options;
using brimle::reader::Problem;
using brimle::reader::Reader;
using brimle::reader::ScanResult;
using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::toBytes;

std::string nameOf(const brimle::reader::Event& e) {
  return std::string(reinterpret_cast<const char*>(e.header.name.data()), e.nameLength);
}

// Walks to the first problem, scans, and gives the scan's answer and the
// name of the next member found (empty when none).
struct AfterScan {
  Problem problem = Problem::none;
  ScanResult scan;
  std::string next;
};

AfterScan scanOnce(const Bytes& archive) {
  MemorySource source(archive);
  auto reader = std::make_unique<Reader>(source, Options{});
  AfterScan out;
  for (int i = 0; i < 100; ++i) {
    const auto& e = reader->next();
    if (e.type == EventType::problem) {
      out.problem = e.problem;
      break;
    }
    EXPECT_NE(e.type, EventType::endOfArchive) << "no problem met";
    if (e.type == EventType::endOfArchive) return out;
  }
  out.scan = reader->scanAfterProblem(archive.size());
  if (out.scan.found) {
    const auto& e = reader->next();
    if (e.type == EventType::member) out.next = nameOf(e);
  }
  return out;
}

TEST(ScanAfterProblem, GoesOnAtTheNextMemberBehindGarbage) {
  ArchiveBuilder first;
  first.stored("A.TXT", toBytes("alpha"));
  const size_t garbageAt = first.bytes().size();
  Bytes garbage(300);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  first.raw(garbage).stored("B.TXT", toBytes("bravo")).end();
  const AfterScan a = scanOnce(first.bytes());
  EXPECT_EQ(a.problem, Problem::badMarker);
  ASSERT_TRUE(a.scan.found);
  EXPECT_EQ(a.scan.from, garbageAt);
  EXPECT_EQ(a.scan.to, garbageAt + garbage.size());
  EXPECT_EQ(a.next, "B.TXT");
}

TEST(ScanAfterProblem, FindsAnArchiveBehindAStub) {
  Bytes stub = toBytes("\x7f" "ELF");
  stub.resize(4000, 0x42);
  ArchiveBuilder b;
  b.raw(stub).stored("IN.TXT", toBytes("inside")).end();
  const AfterScan a = scanOnce(b.bytes());
  EXPECT_EQ(a.problem, Problem::badMarker);
  ASSERT_TRUE(a.scan.found);
  EXPECT_EQ(a.scan.from, 0u);
  EXPECT_EQ(a.scan.to, stub.size());
  EXPECT_EQ(a.next, "IN.TXT");
}

TEST(ScanAfterProblem, RefusesWhatOnlyLooksLikeAnEntry) {
  // Each fake stands in garbage before the real member: the scan must pass
  // over it.  A directory end outside any directory, right in front of the
  // member (so the entry behind it is plausible); an end entry that is not
  // at the end of the source; a header whose name
  // holds a control byte; a member whose size reaches past the file; a
  // marker and type with a plausible header but garbage behind it.
  Bytes controlName{0x1A, 0x02, 'B', 0x07, 'D', 0};
  controlName.resize(2 + 27, 0);
  Bytes tooLong{0x1A, 0x02, 'L', 'O', 'N', 'G', 0};
  tooLong.resize(2 + 27, 0);
  tooLong[2 + 13 + 3] = 0x7F;  // compressedSize of about 2 GB
  Bytes garbageBehind{0x1A, 0x02, 'G', 0};
  garbageBehind.resize(2 + 27, 0);
  garbageBehind[2 + 13] = 4;  // four data bytes, then garbage instead of an entry
  for (const int x : {1, 2, 3, 4, 0x55, 0x55, 0x55}) garbageBehind.push_back(static_cast<uint8_t>(x));
  struct Fake {
    const char* name;
    Bytes bytes;
    size_t padding;  // garbage bytes between the fake and the member
  };
  const std::vector<Fake> fakes = {
      {"DirectoryEndAtTheTop", {0x1A, 0x1F}, 0},
      {"EndEntryBeforeTheEnd", {0x1A, 0x00}, 2},
      {"NameWithAControlByte", controlName, 2},
      {"SizeBeyondTheFile", tooLong, 2},
      {"GarbageBehindTheEntry", garbageBehind, 2},
  };
  for (const auto& [name, fake, padding] : fakes) {
    Bytes garbage(3 + fake.size() + padding, 0x33);
    garbage[0] = 0x00;
    garbage[1] = 0x11;
    garbage[2] = 0x22;
    std::copy(fake.begin(), fake.end(), garbage.begin() + 3);
    ArchiveBuilder b;
    b.raw(garbage).stored("REAL.TXT", toBytes("real")).end();
    const AfterScan a = scanOnce(b.bytes());
    ASSERT_TRUE(a.scan.found) << name;
    EXPECT_EQ(a.scan.to, garbage.size()) << name;
    EXPECT_EQ(a.next, "REAL.TXT") << name;
  }
}

TEST(ScanAfterProblem, PassesOverAnEntryOfAnUnhandledTypeWhole) {
  brimle::testing::EntryFields odd;
  odd.type = 5;
  odd.name = "ODD.BIN";
  odd.data = Bytes(100, 0x1A);  // markers inside its data do not count
  ArchiveBuilder b;
  b.entry(odd).stored("NEXT.TXT", toBytes("next")).end();
  const AfterScan a = scanOnce(b.bytes());
  EXPECT_EQ(a.problem, Problem::problemType);
  EXPECT_TRUE(a.scan.wholeEntry);
  EXPECT_EQ(a.scan.entryType, 5);
  EXPECT_EQ(a.scan.from, 0u);
  EXPECT_EQ(a.scan.to, 2u + 27u + 100u);
  EXPECT_EQ(a.next, "NEXT.TXT");
}

TEST(ScanAfterProblem, FindsNothingInPlainGarbage) {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("a")).raw(Bytes(500, 0x5A));
  const AfterScan a = scanOnce(b.bytes());
  EXPECT_FALSE(a.scan.found);
  EXPECT_EQ(a.scan.to, b.bytes().size());
}

}  // namespace
