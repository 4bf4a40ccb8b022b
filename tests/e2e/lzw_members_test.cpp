// Members of methods 8 and 9 extracted by the program from whole archives,
// with every buffer combination, and the reports of damaged LZW data as the
// user sees them.  The members come from the test encoder and, as an
// independent producer, from the system's `compress`.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "models/compress_producer.h"
#include "models/generated_data.h"
#include "models/lzw_encoder.h"
#include "models/run_length_code.h"

namespace brimle::e2e {
namespace {

using testing::lzwEncodeStream;
using testing::runLengthEncode;
using testing::withWidthByte;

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
  std::string expected = kBanner;
  for (const Member& m : members) expected += extracting("out/" + m.name);
  const RunResult r = extract(scene, builder.end(), {}, memoryEnv(memory));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, expected);
  for (const Member& m : members) {
    ASSERT_TRUE(scene.exists("out/" + m.name)) << m.name;
    EXPECT_TRUE(scene.read("out/" + m.name) == m.plain) << m.name;
  }
}

class LzwMembers : public ::testing::TestWithParam<Memory> {};

TEST_P(LzwMembers, OfTheTestEncoder) {
  const Bytes text = testing::makeText(300'000, 51);
  const Bytes binary = testing::makeBinary(200'000, 52);
  const Bytes runny = runnyBytes(60'000, 53);
  const Bytes small = testing::toBytes("small\r\n");
  expectExtracted(
      {
          {"T9.TXT", 9, lzwEncodeStream(text, 13), text},
          // Clear codes every 3000 codes; runs whose repeats reach the
          // output limit at the end of a WorkBuffer.
          {"B12.BIN", 8, withWidthByte(12, lzwEncodeStream(runLengthEncode(binary), 12, 3000)), binary},
          {"R9.BIN", 8, withWidthByte(9, lzwEncodeStream(runLengthEncode(runny), 9)), runny},
          {"EMPTY9.TXT", 9, {}, {}},
          {"WIDTH8.TXT", 8, {11}, {}},  // the width byte alone
          {"SMALL9.TXT", 9, lzwEncodeStream(small, 13), small},
      },
      GetParam());
}

// The independent producer: missing `compress` skips, except in CI (the
// environment variable CI set), where it fails.
TEST_P(LzwMembers, OfCompressStreams) {
  if (!testing::haveCompress()) {
    if (testing::compressRequired()) FAIL() << "compress (package ncompress) is missing, and CI is set";
    GTEST_SKIP() << "compress (package ncompress) is not installed";
  }
  const Bytes mixed = testing::concat(
      testing::concat(testing::makeText(300'000, 61), testing::makeRandom(100'000, 62)), testing::makeText(300'000, 63));
  const Bytes rle = runLengthEncode(mixed);
  std::vector<Member> members;
  const std::optional<Bytes> stream9 = testing::compressStream(mixed, 13);
  ASSERT_TRUE(stream9.has_value());
  members.push_back({"M9.TXT", 9, *stream9, mixed});
  for (unsigned width = 10; width <= 13; ++width) {
    const std::optional<Bytes> stream = testing::compressStream(rle, width);
    ASSERT_TRUE(stream.has_value()) << width;
    members.push_back(
        {"M8W" + std::to_string(width) + ".TXT", 8, withWidthByte(static_cast<uint8_t>(width), *stream), mixed});
  }
  expectExtracted(members, GetParam());
}

INSTANTIATE_TEST_SUITE_P(AllMemory, LzwMembers, ::testing::ValuesIn(kAllMemory), memoryName);

// ---- Reports -------------------------------------------------------------------

// A rejected width writes nothing, so a CRC of 0 (that of no bytes) lets the
// run go on to B.TXT; a bad code fails the CRC of the intended text and ends
// the run.  In quiet mode the exit status turns 1 between the two lines of
// the width report, so its second line and every later line show.
TEST(LzwReports, WhatTheUserSeesForBadWidthsAndBadCodes) {
  const Bytes good = testing::toBytes("good\r\n");
  const Bytes goodStream = lzwEncodeStream(good, 13);
  testing::LzwCodeWriter badWriter(13);
  badWriter.put({'b', 'a', 'd', 416, '!'});  // 416 is above nextCode (259)
  const Bytes badCodeStream = badWriter.bytes();

  auto fields = [](uint8_t type, const Bytes& data, uint16_t crc, uint32_t size) {
    EntryFields f;
    f.type = type;
    f.name = "A.TXT";
    f.data = data;
    f.crc = crc;
    f.uncompressedSize = size;
    return f;
  };
  struct Case {
    const char* label;
    EntryFields first;  // the member with the fault; B.TXT follows it
    bool quiet;
    std::string output;
    bool secondExtracted;
    Bytes firstWritten;
  };
  const EntryFields width14 = fields(8, withWidthByte(14, goodStream), 0, 6);
  const EntryFields width8 = fields(8, withWidthByte(8, goodStream), 0, 6);
  const EntryFields badCode = fields(9, badCodeStream, testing::referenceCrc16(testing::toBytes("bad?")), 4);
  const std::vector<Case> cases = {
      {"width byte 14", width14, false,
       kBanner + extracting("out/A.TXT") + kBadWidth + kInvalidFile + extracting("out/B.TXT") + kAdvice, true, {}},
      {"width byte 8", width8, false,
       kBanner + extracting("out/A.TXT") + kBadWidth + kInvalidFile + extracting("out/B.TXT") + kAdvice, true, {}},
      {"width byte 14, quiet", width14, true, kInvalidFile + extracting("out/B.TXT") + kAdvice, true, {}},
      // What the codes around the bad one stand for reaches the file.
      {"bad code", badCode, false, kBanner + extracting("out/A.TXT") + kBadCode + kCrcFailed, false,
       testing::toBytes("bad!")},
      {"bad code, quiet", badCode, true, kCrcFailed, false, testing::toBytes("bad!")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scene scene;
    std::vector<std::string> options;
    if (c.quiet) options.push_back("/q");
    const RunResult r = extract(scene, ArchiveBuilder().entry(c.first).member(9, "B.TXT", goodStream, good).end(),
                                options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(scene.exists("out/B.TXT"), c.secondExtracted);
    EXPECT_EQ(scene.read("out/A.TXT"), c.firstWritten);
  }
}

TEST(LzwReports, GarbledMembersDecodeWithTheirPassword) {
  const Bytes text = testing::makeText(50'000, 71);
  Scene scene;
  const RunResult r =
      extract(scene,
              ArchiveBuilder()
                  .member(9, "G9.TXT", lzwEncodeStream(text, 13), text, "Secret")
                  .member(8, "G8.TXT", withWidthByte(13, lzwEncodeStream(runLengthEncode(text), 13)), text, "Secret")
                  .end(),
              {"/gsecret"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + extracting("out/G9.TXT") + extracting("out/G8.TXT"));
  EXPECT_TRUE(scene.read("out/G9.TXT") == text);
  EXPECT_TRUE(scene.read("out/G8.TXT") == text);
}

}  // namespace
}  // namespace brimle::e2e
