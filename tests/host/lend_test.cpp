// Lending the archive's bytes: the host maps the piece asked for, moves the
// archive's position past it, and survives the file shrinking under it.
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host/host.h"
#include "support/run.h"

namespace {

using brimle::testing::Bytes;
using brimle::testing::TempDir;
namespace host = brimle::host;

Bytes pattern(size_t size) {
  Bytes out(size);
  uint32_t x = 12345;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 23);
  }
  return out;
}

// 300,000 bytes written as A.PUX in a scratch directory and opened as the
// archive; every file the host opened is closed at the end.
class LendFile : public ::testing::Test {
 protected:
  void SetUp() override {
    brimle::testing::writeFile(path, data);
    host::closeAllFiles();
    const host::FileResult r = host::openRead(path.c_str());
    ASSERT_EQ(r.error, 0);
    handle = r.handle;
  }
  void TearDown() override { host::closeAllFiles(); }

  TempDir dir;
  const std::string path = dir / "A.PUX";
  const Bytes data = pattern(300'000);
  int handle = -1;
};

TEST_F(LendFile, GivesTheBytesAtThePositionAndMovesPastThem) {
  // Reads and lends take turns; the lent pieces start off a page boundary
  // and at one, and the last is cut at the file's end.
  struct Step {
    bool lend;
    unsigned count;     // asked for
    unsigned expected;  // given
  };
  const Step steps[] = {{false, 1000, 1000},
                        {true, 100'000, 100'000},
                        {false, 10, 10},
                        {true, 1, 1},
                        {true, 4096 * 25 - 101'011, 4096 * 25 - 101'011},  // up to a page boundary
                        {true, 150'000, 150'000},                          // from one
                        {false, 7, 7},
                        {true, 100'000, 300'000 - 252'407},
                        {true, 5, 0},
                        {false, 5, 0}};
  size_t at = 0;
  for (const Step& s : steps) {
    Bytes got(s.count);
    unsigned given = s.count;
    if (s.lend) {
      const uint8_t* lent = host::lendFile(handle, given);
      if (s.expected == 0) {
        EXPECT_EQ(lent, nullptr) << at;
        continue;
      }
      ASSERT_NE(lent, nullptr) << at;
      std::memcpy(got.data(), lent, given);
      EXPECT_TRUE(host::lentIntact());
    } else {
      const long n = host::readFile(handle, got.data(), s.count);
      ASSERT_GE(n, 0);
      given = static_cast<unsigned>(n);
    }
    ASSERT_EQ(given, s.expected) << "at " << at;
    EXPECT_EQ(Bytes(got.begin(), got.begin() + given), Bytes(data.begin() + static_cast<long>(at),
                                                             data.begin() + static_cast<long>(at + given)))
        << "at " << at;
    at += given;
  }
  EXPECT_EQ(at, data.size());
}

// The file shrinks after the piece was mapped: touching the lost bytes reads
// zeros instead of ending the process, and the host says the piece is spoiled.
TEST_F(LendFile, AFileThatShrinksUnderALentPieceReadsZerosAndSaysSo) {
  host::seekRelative(handle, 5000);
  unsigned count = 200'000;
  const uint8_t* lent = host::lendFile(handle, count);
  ASSERT_NE(lent, nullptr);
  ASSERT_EQ(count, 200'000u);
  ASSERT_EQ(::truncate(path.c_str(), 50'000), 0);
  EXPECT_TRUE(host::lentIntact());
  const Bytes seen(lent, lent + count);
  EXPECT_FALSE(host::lentIntact());
  EXPECT_EQ(Bytes(seen.begin(), seen.begin() + 45'000), Bytes(data.begin() + 5000, data.begin() + 50'000));
  EXPECT_EQ(Bytes(seen.begin() + 45'000, seen.end()), Bytes(count - 45'000, 0));

  // A piece lent afterwards is the file's again (here: nothing is left
  // behind the position to lend).
  unsigned more = 10;
  EXPECT_EQ(host::lendFile(handle, more), nullptr);
}

}  // namespace
