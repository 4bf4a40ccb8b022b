// Replays the saved fuzz inputs through the fuzz targets' own harness: the
// seed corpus (fuzz/corpus/<target>) and every input that once crashed,
// hung or broke a rule (fuzz/regressions/<target>).  Each must end cleanly;
// under the sanitizer build the sanitizers check the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "support/run.h"

namespace brimle::testing {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  bool wholeProgram;
  fuzz::Decoder decoder;
};

constexpr Target kTargets[] = {
    {"archive", true, fuzz::Decoder::runLength},
    {"runlength", false, fuzz::Decoder::runLength},
    {"lzw", false, fuzz::Decoder::lzw},
    {"sliding", false, fuzz::Decoder::sliding},
};

std::vector<fs::path> savedInputs(const std::string& target) {
  std::vector<fs::path> files;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(BRIMLE_SOURCE_DIR) / "fuzz" / kind / target;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class SavedInputs : public ::testing::TestWithParam<Target> {};

TEST_P(SavedInputs, EndCleanly) {
  const Target& t = GetParam();
  const std::vector<fs::path> files = savedInputs(t.name);
  // The corpus is part of the tree; finding nothing means it went missing.
  ASSERT_FALSE(files.empty()) << "no saved inputs for " << t.name;
  fuzz::ArchiveHarness archive;
  fuzz::DecoderHarness decoder;
  for (const fs::path& file : files) {
    const Bytes input = readFile(file.string());
    const fuzz::Verdict v =
        t.wholeProgram ? archive.run(input.data(), input.size()) : decoder.run(t.decoder, input.data(), input.size());
    EXPECT_TRUE(v.ok) << file.string() << ": " << v.problem;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, SavedInputs, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace brimle::testing
