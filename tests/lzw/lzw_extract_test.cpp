// Members of methods 8 and 9 extracted by the program from whole archives,
// with every buffer combination, and the decoder's reports as the user sees
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "lzw/lzw.h"
#include "lzw_test_util.h"

namespace {

using brimle::e2e::extracting;
using brimle::e2e::kAdvice;
using brimle::e2e::kAllMemory;
using brimle::e2e::kBanner;
using brimle::e2e::kCrcFailed;
using brimle::e2e::Memory;
using brimle::e2e::memoryEnv;
using brimle::e2e::memoryName;
using brimle::e2e::Scene;
using brimle::testing::ArchiveBuilder;
using brimle::testing::EntryFields;
using brimle::testing::RunResult;
using lzwtest::Bytes;
using lzwtest::withWidthByte;
namespace lzw = brimle::lzw;

// One archive member and the file it must become. `encoded` is stored as given, so for method 8 it
// already holds the width byte and the LZW codes of run-length coded data, while `plain` is the
// content before either step.
struct Member {
  std::string name;
  uint8_t method;
  Bytes encoded;
  Bytes plain;
};

// Builds the archive of `members`, extracts it into out/ and checks every
// file and the console.
void expectExtracted(const std::vector<Member>& members, Memory memory) {
  Scene scene;
  ArchiveBuilder builder;
  for (const Member& m : members) builder.member(m.method, m.name, m.encoded, m.plain);
  scene.archive(builder.end(), "DATA.PUX");
  scene.mkdir("out");
  // The archive is named without its extension, and the run still has to find DATA.PUX.
  const RunResult r = scene.run({"DATA", "out"}, "", memoryEnv(memory));
  std::string expected = kBanner;
  for (const Member& m : members) expected += extracting("out/" + m.name);
  EXPECT_EQ(r.status, 0);
  // The whole console text is compared: the banner, then one line per member in archive order. A
  // warning from the decoder or a failed CRC would therefore fail the test even if the files came
  // out right.
  EXPECT_EQ(r.output, expected);
  for (const Member& m : members) {
    EXPECT_TRUE(scene.read("out/" + m.name) == m.plain) << m.name;
  }
}

// The parameter is a buffer combination. It reaches the program through the environment that
// memoryEnv() makes, so each test repeats the same archive under every combination.
class LzwExtractTest : public ::testing::TestWithParam<Memory> {};

TEST_P(LzwExtractTest, MembersOfTheTestEncoder) {
  const Bytes text = lzwtest::makeText(300'000, 51);
  const Bytes binary = lzwtest::makeBinary(200'000, 52);
  const Bytes runny = brimle::e2e::runnyBytes(60'000, 53);
  const Bytes rle = lzwtest::runLengthEncode(binary);
  // Method 9 members are bare 13-bit streams, and method 8 members put a width byte before codes
  // of run-length data. B12.BIN also carries clear codes. The two empty files differ in what is
  // stored: EMPTY9.TXT has no data at all, WIDTH8.TXT only its width byte, 11.
  expectExtracted(
      {
          {"T9.TXT", 9, lzwtest::encodeStream(text, 13), text},
          {"B12.BIN", 8, withWidthByte(12, lzwtest::encodeStream(rle, 12, 3000)), binary},
          {"R9.BIN", 8, withWidthByte(9, lzwtest::encodeStream(lzwtest::runLengthEncode(runny), 9)), runny},
          {"EMPTY9.TXT", 9, {}, {}},
          {"WIDTH8.TXT", 8, {11}, {}},
          {"SMALL9.TXT", 9, lzwtest::encodeStream(brimle::testing::toBytes("small\r\n"), 13),
           brimle::testing::toBytes("small\r\n")},
      },
      GetParam());
}

TEST_P(LzwExtractTest, MembersOfCompressStreams) {
  if (!lzwtest::haveCompress()) GTEST_SKIP() << "compress (package ncompress) is not installed";
  const Bytes mixed = lzwtest::concat(lzwtest::concat(lzwtest::makeText(300'000, 61), lzwtest::makeRandom(100'000, 62)),
                                      lzwtest::makeText(300'000, 63));
  const Bytes rle = lzwtest::runLengthEncode(mixed);
  // All five members must extract to the same bytes, `mixed`. Method 9 compresses them directly,
  // while method 8 compresses their run-length form once for each width from 10 to 13, giving
  // names such as M8W10.TXT.
  std::vector<Member> members;
  const auto stream9 = lzwtest::compressStream(mixed, 13);
  ASSERT_TRUE(stream9.has_value());
  members.push_back({"M9.TXT", 9, *stream9, mixed});
  for (unsigned width = 10; width <= 13; ++width) {
    const auto stream = lzwtest::compressStream(rle, width);
    ASSERT_TRUE(stream.has_value());
    members.push_back({"M8W" + std::to_string(width) + ".TXT", 8, withWidthByte(static_cast<uint8_t>(width), *stream),
                       mixed});
  }
  expectExtracted(members, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Memory, LzwExtractTest, ::testing::ValuesIn(kAllMemory), memoryName);

// ---- Reports -------------------------------------------------------------------

TEST(LzwReports, WhatTheUserSeesForBadWidthsAndBadCodes) {
  const Bytes good = brimle::testing::toBytes("good\r\n");
  const Bytes goodStream = lzwtest::encodeStream(good, 13);
  lzwtest::CodeWriter badWriter(13);
  // The first code defines no string, 'a' defines 257 and 'd' 258, so 259 is the highest code
  // allowed next. 416 still fits the 9 bits in use at this point, so it arrives intact and is
  // refused for its value. It writes nothing, and '!' still decodes.
  badWriter.put({'b', 'a', 'd', 416, '!'});  // 416 is above nextCode (259)
  const Bytes badCodeStream = badWriter.bytes();

  const std::string badWidth = std::string(lzw::kBadWidthText) + lzw::kInvalidFileText;
  struct Case {
    const char* label;
    EntryFields first;  // the member with the fault; B.TXT follows it
    bool quiet;
    int status;
    std::string output;
    bool secondExtracted;
  };
  // A rejected width writes nothing; a CRC of 0 (that of no bytes) lets the
  // run go on to B.TXT.
  auto fields = [](uint8_t type, const Bytes& data, uint16_t crc) {
    EntryFields f;
    f.type = type;
    f.name = "A.TXT";
    f.data = data;
    f.crc = crc;
    return f;
  };
  // 14 and 8 lie just outside the accepted widths, 9 to 13. goodStream isn't run-length coded as
  // method 8 data should be, but that has no effect, since no code is read after the width is
  // rejected.
  const EntryFields width14 = fields(8, withWidthByte(14, goodStream), 0);
  const EntryFields width8 = fields(8, withWidthByte(8, goodStream), 0);
  // A bad code: the CRC of the intended text fails.
  const EntryFields badCode = fields(9, badCodeStream, brimle::testing::referenceCrc16(brimle::testing::toBytes("bad?")));
  // A bad code only prints its text. The status of 1 in those cases comes from the CRC failure,
  // which also ends the run before B.TXT. In quiet mode exitCode is still 0 when the bad code is
  // reported, so that text is hidden and the CRC message alone appears.
  const std::vector<Case> cases = {
      {"width byte 14", width14, false, 1,
       kBanner + extracting("out/A.TXT") + badWidth + extracting("out/B.TXT") + kAdvice, true},
      {"width byte 8", width8, false, 1,
       kBanner + extracting("out/A.TXT") + badWidth + extracting("out/B.TXT") + kAdvice, true},
      // Quiet: exitCode turns 1 between the two texts, and every later line shows.
      {"width byte 14, quiet", width14, true, 1, lzw::kInvalidFileText + extracting("out/B.TXT") + kAdvice, true},
      {"bad code", badCode, false, 1, kBanner + extracting("out/A.TXT") + lzw::kBadCodeText + kCrcFailed, false},
      {"bad code, quiet", badCode, true, 1, kCrcFailed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scene scene;
    scene.archive(ArchiveBuilder().entry(c.first).member(9, "B.TXT", goodStream, good).end(), "DATA.PUX");
    scene.mkdir("out");
    std::vector<std::string> args{"DATA", "out"};
    if (c.quiet) args.push_back("/q");
    const RunResult r = scene.run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(scene.exists("out/B.TXT"), c.secondExtracted);
    // The members with a rejected width are the ones built with a CRC of 0, so the CRC tells the
    // two kinds of case apart here.
    if (c.first.crc == 0) {
      EXPECT_TRUE(scene.read("out/A.TXT").empty());
    } else {
      // What the codes around the bad one stand for reaches the file.
      EXPECT_EQ(scene.read("out/A.TXT"), brimle::testing::toBytes("bad!"));
    }
  }
}

// Covers both methods behind a password. For G8.TXT the width byte has to come out right too, or
// the whole member would be rejected or read at wrong widths.
TEST(LzwReports, GarbledMemberDecodesWithItsPassword) {
  const Bytes text = lzwtest::makeText(50'000, 71);
  Scene scene;
  scene.archive(ArchiveBuilder()
                    .member(9, "G9.TXT", lzwtest::encodeStream(text, 13), text, "Secret")
                    .member(8, "G8.TXT", withWidthByte(13, lzwtest::encodeStream(lzwtest::runLengthEncode(text), 13)),
                            text, "Secret")
                    .end(),
                "DATA.PUX");
  scene.mkdir("out");
  // The members were built with "Secret" and the command line gives "secret", so extraction has to
  // succeed although the case differs.
  const RunResult r = scene.run({"DATA", "out", "/gsecret"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + extracting("out/G9.TXT") + extracting("out/G8.TXT"));
  EXPECT_TRUE(scene.read("out/G9.TXT") == text);
  EXPECT_TRUE(scene.read("out/G8.TXT") == text);
}

}  // namespace
