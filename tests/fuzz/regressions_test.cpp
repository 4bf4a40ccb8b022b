// Replays the saved fuzz inputs through the fuzz targets' own harnesses
// (fuzz/<target>_harness.h), built here without libFuzzer: the seed corpus
// (fuzz/corpus/<target>) and every input that once crashed, hung or broke a
// rule (fuzz/regressions/<target>).  Each must keep every rule of its
// harness; under the sanitizer build the sanitizers check the rest.  Then
// the regressions made on purpose are checked for what they stand for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/archive_harness.h"
#include "fuzz/capi_harness.h"
#include "fuzz/lzw_harness.h"
#include "fuzz/runlength_harness.h"
#include "fuzz/sliding_harness.h"
#include "fuzz/text_harness.h"
#include "support/run.h"
#include "support/saved_members.h"
#include "tests/models/run_length_code.h"

namespace brimle::testing {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> savedInputs(const std::string& kind, const std::string& target) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(BRIMLE_SOURCE_DIR) / "fuzz" / kind / target;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

Bytes savedInput(const std::string& kind, const std::string& target, const std::string& name) {
  return readFile((fs::path(BRIMLE_SOURCE_DIR) / "fuzz" / kind / target / name).string());
}

// One target: its name and a harness that runs one input.
using Harness = std::function<fuzz::Verdict(const uint8_t*, size_t)>;
struct Target {
  const char* name;
  std::function<Harness()> make;  // a fresh harness for one test
};

const Target kTargets[] = {
    {"archive",
     [] {
       auto h = std::make_shared<fuzz::ArchiveHarness>();
       return Harness([h](const uint8_t* d, size_t n) { return h->run(d, n); });
     }},
    {"capi",
     [] {
       auto h = std::make_shared<fuzz::CapiHarness>();
       return Harness([h](const uint8_t* d, size_t n) { return h->run(d, n); });
     }},
    {"runlength", [] { return Harness(fuzz::runRunLength); }},
    {"lzw", [] { return Harness(fuzz::runLzw); }},
    {"sliding",
     [] {
       auto h = std::make_shared<fuzz::SlidingHarness>();
       return Harness([h](const uint8_t* d, size_t n) { return h->run(d, n); });
     }},
    {"text", [] { return Harness(fuzz::runText); }},
};

class SavedInputs : public ::testing::TestWithParam<Target> {};

TEST_P(SavedInputs, KeepEveryRule) {
  const Target& t = GetParam();
  const std::vector<fs::path> corpus = savedInputs("corpus", t.name);
  // The corpus is part of the tree; finding nothing means it went missing.
  ASSERT_FALSE(corpus.empty()) << "no seed inputs for " << t.name;
  std::vector<fs::path> files = corpus;
  for (const fs::path& f : savedInputs("regressions", t.name)) files.push_back(f);
  const Harness harness = t.make();
  for (const fs::path& file : files) {
    const Bytes input = readFile(file.string());
    const fuzz::Verdict v = harness(input.data(), input.size());
    EXPECT_TRUE(v.ok) << file.string() << ": " << v.problem;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, SavedInputs, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& param) { return std::string(param.param.name); });

// ---- The regressions made on purpose ------------------------------------------------------

// The 95 data bytes of the method-10 member without an end symbol
// (support/saved_members.h).
const Bytes kNoEndSymbolMember = noEndSymbolMember();

// What its data decode to wherever they lie: 676 bytes of the sliding
// window, by the independent slow decoder.
Bytes noEndSymbolDecoded() {
  bool sawEnd = true;
  const Bytes decoded = method10::referenceDecode(kNoEndSymbolMember, &sawEnd);
  EXPECT_FALSE(sawEnd);
  EXPECT_EQ(decoded.size(), 676u);
  return decoded;
}

TEST(Regressions, TheSlidingInputsAreTheMembersTheyStandFor) {
  const Bytes chunkEnd = savedInput("regressions", "sliding", "no-end-symbol-split-before-its-end");
  ASSERT_EQ(chunkEnd.size(), fuzz::kControlBytes + 95);
  EXPECT_EQ(Bytes(chunkEnd.begin() + fuzz::kControlBytes, chunkEnd.end()), kNoEndSymbolMember);

  // The valid member keeps exactly four bytes at its cut: a harness that
  // allowed the bit reader only three would report it.
  const Bytes straddling = savedInput("regressions", "sliding", "valid-member-keeps-four-bytes-at-a-17-bit-code");
  const fuzz::DecoderInput in = fuzz::decoderInputOf(straddling.data(), straddling.size());
  auto decoder = std::make_unique<decoders::m10::SlidingWindowDecoder>();
  decoder->start();
  const Decoded four = decodeWith(*decoder, in.data, in.cuts, 4);
  EXPECT_EQ(four.fault, "");
  decoder->start();
  const Decoded three = decodeWith(*decoder, in.data, in.cuts, 3);
  EXPECT_EQ(three.fault, "a piece left 4 bytes unconsumed");
  bool sawEnd = false;
  EXPECT_EQ(four.bytes, method10::referenceDecode(Bytes(in.data.begin(), in.data.end()), &sawEnd));
  EXPECT_TRUE(sawEnd);
}

// The archive inputs: the member's data end exactly at the end of the first
// chunk (20000 bytes, or 5500 with the small plan), another member behind.
struct ChunkEndCase {
  const char* target;
  const char* name;
  size_t chunk;
};

class ChunkEndArchive : public ::testing::TestWithParam<ChunkEndCase> {};

// The archive as the program reads it (without the archive target's
// selector byte or the C API target's control byte).
Bytes archiveOf(const ChunkEndCase& c) {
  Bytes input = savedInput("regressions", c.target, c.name);
  if (std::string(c.target) == "capi" || input[0] != 0x1A) input.erase(input.begin());
  return input;
}

TEST_P(ChunkEndArchive, MemberEndsTheChunkAndDecodesAsAnywhereElse) {
  const ChunkEndCase& c = GetParam();
  const Bytes archive = archiveOf(c);
  ASSERT_GT(archive.size(), c.chunk);
  EXPECT_EQ(archive[c.chunk], 0x1A);  // the next entry begins the second chunk
  EXPECT_EQ(Bytes(archive.begin() + static_cast<ptrdiff_t>(c.chunk - 95), archive.begin() + static_cast<ptrdiff_t>(c.chunk)),
            kNoEndSymbolMember);
  uint8_t repeat = 0;
  const Bytes expected = runLengthExpandPlainly(noEndSymbolDecoded(), repeat);

  // Through the C API with the buffers of that chunk.  The saved header
  // claims 0 bytes, and the library hands out no more than the header's
  // size: the copy it reads claims what the member decodes to.
  Bytes sized = archive;
  const size_t header = c.chunk - kNoEndSymbolMember.size() - 27;
  ASSERT_EQ(sized[header + 13], kNoEndSymbolMember.size());  // the compressed size: this is M.BIN's header
  for (int i = 0; i < 4; ++i) sized[header + 23 + i] = static_cast<uint8_t>(expected.size() >> (8 * i));
  brimle_options options;
  brimle_options_init(&options);
  if (c.chunk == 5500) options.input_capacity = options.output_capacity = 5500;
  brimle_archive* handle = nullptr;
  ASSERT_EQ(brimle_open_memory(&handle, sized.data(), sized.size(), &options), BRIMLE_OK);
  const brimle_entry* entry = nullptr;
  ASSERT_EQ(brimle_next_entry(handle, &entry), BRIMLE_OK);  // the filler
  ASSERT_EQ(brimle_next_entry(handle, &entry), BRIMLE_OK);
  EXPECT_STREQ(entry->name, "M.BIN");
  Bytes got;
  uint8_t buffer[4096];
  long n;
  while ((n = brimle_read_data(handle, buffer, sizeof buffer)) > 0) got.insert(got.end(), buffer, buffer + n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(brimle_member_status(handle), BRIMLE_ERR_CRC);
  ASSERT_EQ(brimle_next_entry(handle, &entry), BRIMLE_OK);
  EXPECT_STREQ(entry->name, "NEXT.TXT");
  brimle_close(handle);

  // Through the program, as the test build with that memory plan.  The saved
  // header states no size and the program stops a member at the size its
  // header states, so the copy it reads states the decoded size (the last
  // field of the header, in front of the member's 95 bytes).
  Bytes stated = archive;
  for (size_t i = 0; i < 4; ++i) stated[c.chunk - 95 - 4 + i] = static_cast<uint8_t>(expected.size() >> (8 * i));
  TempDir dir;
  writeFile(dir / "ARCH.PUX", stated);
  fs::create_directory(dir / "out");
  RunOptions options2;
  options2.program = BRIMLE_TEST_BINARY;
  options2.args = {dir / "ARCH.PUX", dir / "out", "/o"};
  if (c.chunk == 5500) options2.env.emplace_back("BRIMLE_DOS_PARAGRAPHS", std::to_string(fuzz::kSmallPlanParagraphs));
  const RunResult r = run(options2);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.output.ends_with("\r\n     Error - This file failed CRC check.\r\n"));
  EXPECT_EQ(readFile(dir / "out/M.BIN"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ChunkEndArchive,
    ::testing::Values(ChunkEndCase{"archive", "no-end-symbol-ends-at-a-chunk-end", 20000},
                      ChunkEndCase{"archive", "no-end-symbol-ends-at-a-chunk-end-small-plan", 5500},
                      ChunkEndCase{"capi", "no-end-symbol-ends-at-a-chunk-end", 20000},
                      ChunkEndCase{"capi", "no-end-symbol-ends-at-a-chunk-end-small-buffers", 5500}),
    [](const auto& param) { return std::string(param.param.target) + (param.param.chunk == 5500 ? "Small" : "Large"); });

}  // namespace
}  // namespace brimle::testing
