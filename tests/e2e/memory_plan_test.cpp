// The memory plan against simulated memory: which tops and refusals still
// give a working set of buffers, and which end the run before the command
// line is read.
//
// Paragraphs of 16 bytes: the TableArea takes 2562, a 40000-byte block 2501,
// a 5500-byte OutputBuffer 344, and a 5500-byte InputBuffer with its
// WorkBuffer 1594.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace brimle::e2e {
namespace {

struct MemoryCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> env;
  bool works;
};

// A member that spans several fillings of either InputBuffer, so a wrong
// capacity or a broken fallback shows in its bytes.
const Bytes& bigPlain() {
  static const Bytes plain = anyBytes(47000, 11);
  return plain;
}

TEST(MemoryPlan, TopsAndRefusals) {
  const std::vector<MemoryCase> cases = {
      {"default memory", {}, true},
      {"room for the large buffers exactly", {{"BRIMLE_DOS_PARAGRAPHS", "7564"}}, true},
      {"one paragraph short of the large buffers", {{"BRIMLE_DOS_PARAGRAPHS", "7563"}}, true},
      {"room for the small buffers exactly", {{"BRIMLE_DOS_PARAGRAPHS", "4500"}}, true},
      {"one paragraph short of the small buffers", {{"BRIMLE_DOS_PARAGRAPHS", "4499"}}, false},
      {"room for TableArea and small OutputBuffer only", {{"BRIMLE_DOS_PARAGRAPHS", "2906"}}, false},
      {"no room for the OutputBuffer", {{"BRIMLE_DOS_PARAGRAPHS", "2905"}}, false},
      {"no room for the TableArea", {{"BRIMLE_DOS_PARAGRAPHS", "2561"}}, false},
      {"TableArea refused: no fallback", {{"BRIMLE_DOS_REFUSE_ONCE", "40977"}}, false},
      {"large OutputBuffer refused", {{"BRIMLE_DOS_REFUSE_ONCE", "40000"}}, true},
      {"small OutputBuffer never asked for", {{"BRIMLE_DOS_REFUSE_ONCE", "5500"}}, true},
      {"small OutputBuffer refused after the release",
       {{"BRIMLE_DOS_PARAGRAPHS", "7563"}, {"BRIMLE_DOS_REFUSE_ONCE", "5500"}},
       false},
      {"small InputBuffer block refused",
       {{"BRIMLE_DOS_PARAGRAPHS", "4500"}, {"BRIMLE_DOS_REFUSE_ONCE", "25500"}},
       false},
      {"large OutputBuffer refused with the least room for it",
       {{"BRIMLE_DOS_PARAGRAPHS", "5407"}, {"BRIMLE_DOS_REFUSE_ONCE", "40000"}},
       true},
  };
  for (const MemoryCase& c : cases) {
    Scene scene;
    scene.archive(ArchiveBuilder().stored("BIG.BIN", bigPlain(), "Pw").end());
    scene.mkdir("out");
    const RunResult r = scene.run({"DATA", "out", "/gpw"}, "", c.env);
    if (c.works) {
      EXPECT_EQ(r.status, 0) << c.label;
      EXPECT_EQ(r.output, kBanner + extracting("out/BIG.BIN")) << c.label;
      ASSERT_TRUE(scene.exists("out/BIG.BIN")) << c.label;
      EXPECT_EQ(scene.read("out/BIG.BIN"), bigPlain()) << c.label;
    } else {
      EXPECT_EQ(r.status, 1) << c.label;
      EXPECT_EQ(r.output, kNotEnoughMemory) << c.label;
      EXPECT_TRUE(scene.list("out").empty()) << c.label;
    }
  }
}

// The plan runs before the command line: neither /q nor a usage error nor a
// missing archive changes what is printed.
TEST(MemoryPlan, NotEnoughMemoryComesBeforeTheCommandLine) {
  const std::vector<std::vector<std::string>> lines = {{"/q", "DATA"}, {"/x"}, {}, {"NOSUCH"}};
  for (const auto& args : lines) {
    Scene scene;
    scene.archive(ArchiveBuilder().stored("A.TXT", testing::toBytes("a")).end());
    const RunResult r = scene.run(args, "", {{"BRIMLE_DOS_PARAGRAPHS", "3000"}});
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.output, kNotEnoughMemory) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace brimle::e2e
