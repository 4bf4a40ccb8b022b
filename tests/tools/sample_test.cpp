// The bundled sample archives are what their generator makes, and they
// extract whole.
#include <gtest/gtest.h>

#include "support/run.h"

namespace brimle {
namespace {

using testing::RunOptions;

TEST(Sample, CommittedArchivesMatchTheirGenerator) {
  testing::TempDir dir;
  RunOptions make;
  make.program = BRIMLE_MAKE_SAMPLE_BINARY;
  make.args = {dir.path()};
  // Stops here if the generator fails, since the comparisons below need the files it writes into
  // the temporary directory.
  ASSERT_EQ(testing::run(make).status, 0);
  for (const char* name : {"SAMPLE.PUX", "GARBLED.PUX"})
    EXPECT_EQ(testing::readFile(dir / name), testing::readFile(std::string(BRIMLE_SOURCE_DIR) + "/sample/" + name))
        << name << " differs from what sample/make_sample.cpp makes";
}

TEST(Sample, ExtractsEveryMember) {
  testing::TempDir dir;
  const std::string sample = std::string(BRIMLE_SOURCE_DIR) + "/sample/";
  RunOptions plain;
  plain.args = {sample + "SAMPLE.PUX", dir.path(), "/q"};
  EXPECT_EQ(testing::run(plain).status, 0);
  // Unpacks into the same directory as the first run. Quiet mode ends successfully at an existing
  // file, so status 0 alone does not prove that everything came out; the listings below do.
  RunOptions garbled;
  garbled.args = {sample + "GARBLED.PUX", dir.path(), "/q", "/gbrimle"};
  EXPECT_EQ(testing::run(garbled).status, 0);
  EXPECT_EQ(testing::listDirectory(dir.path()),
            (std::vector<std::string>{"DOCS", "PACKED", "README.TXT", "SECRET.TXT", "SPACES.TXT"}));
  // Names are in byte order, so FOX10 precedes FOX8 ('1' < '8').
  EXPECT_EQ(testing::listDirectory(dir / "PACKED"), (std::vector<std::string>{"FOX10.TXT", "FOX8.TXT", "FOX9.TXT"}));
  const testing::Bytes fox = testing::readFile(dir / "PACKED/FOX9.TXT");
  EXPECT_EQ(testing::readFile(dir / "PACKED/FOX8.TXT"), fox);
  EXPECT_EQ(testing::readFile(dir / "PACKED/FOX10.TXT"), fox);
  // Three equally truncated files would still match each other; the length, 40 * 63 = 2520 bytes,
  // rules that out.
  EXPECT_EQ(fox.size(), 40u * 63u);
}

}  // namespace
}  // namespace brimle
