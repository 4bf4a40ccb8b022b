// The README's example program, built from its first C code block, lists
// the sample archive.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(ReadmeExample, ListsTheSampleArchivesMembersWithTheirSizes) {
  const std::string command = std::string(BRIMLE_README_EXAMPLE) + " " + BRIMLE_SOURCE_DIR + "/sample/SAMPLE.PUX";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(out,
            "README.TXT 116\n"
            "DOCS/TABLE.TXT 859\n"
            "DOCS/NOTES.TXT 58\n"
            "PACKED/FOX8.TXT 2520\n"
            "PACKED/FOX9.TXT 2520\n"
            "PACKED/FOX10.TXT 2520\n");
}

}  // namespace
