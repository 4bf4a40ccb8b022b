// brimle-tool's bounds end to end: the overwrite question's input budget,
// the output cap against archives that expand without end, the nesting
// depth of the walk, the fall-backs under resource limits, and a standard
// output that was closed at the start.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "models/lzw_encoder.h"
#include "support/archive_builder.h"
#include "support/run.h"
#include "tool/tool_run.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::TempDir;
using brimle::testing::toBytes;
using brimle::testing::ToolResult;
using brimle::testing::ToolRun;

class Bounds : public ::testing::Test {
 protected:
  std::string put(const std::string& name, const Bytes& bytes) {
    brimle::testing::writeFile(dir_ / name, bytes);
    return name;
  }
  ToolResult tool(std::vector<std::string> args, const std::string& input = "") {
    ToolRun run;
    run.args = std::move(args);
    run.cwd = dir_.path();
    run.input = input;
    return brimle::testing::runTool(run);
  }
  std::string read(const std::string& name) {
    const Bytes b = brimle::testing::readFile(dir_ / name);
    return std::string(b.begin(), b.end());
  }
  TempDir dir_;
};

// ---- The overwrite question ---------------------------------------------------

// `size` bytes of answer lines that answer nothing ("aaaa\n", the last one
// shorter).
std::string noAnswers(size_t size) {
  std::string s;
  while (s.size() + 5 <= size) s += "aaaa\n";
  if (s.size() < size) s += std::string(size - s.size() - 1, 'a') + "\n";
  return s;
}

TEST_F(Bounds, AnswerLinesAreReadWholeAndTheQuestionHasABudget) {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("new a\n")).stored("B.TXT", toBytes("new b\n")).end();
  put("two.pux", b.bytes());
  const std::string q = "? [y]es, [n]o, [A]ll, [N]one: ";
  const std::string again = "please answer y, n, A or N: ";
  const std::string spent =
      "brimle-tool: no usable answer in 65536 bytes of standard input; every existing file is kept from here on, "
      "as with [N]one\n";
  struct Case {
    const char* what;
    std::string input;
    const char* replaced;  // letters of the files replaced
    std::string err;       // empty: not checked whole
    bool budgetSpent;
  };
  const std::string pad13(13, ' ');
  const Case cases[] = {
      // An answer's text of 16 bytes (the room) is read as it is.
      {"16 bytes", "y" + std::string(15, ' ') + "\n", "A",
       "replace A.TXT" + q + "y" + std::string(15, ' ') + "\nreplace B.TXT" + q + "\n", false},
      // Longer lines are no answer, even where their first 16 bytes are one.
      {"17 bytes", "yes" + pad13 + "x\ny\n", "A",
       "replace A.TXT" + q + "yes" + pad13 + "...\n" + again + "y\nreplace B.TXT" + q + "\n", false},
      {"100 bytes", "A" + std::string(98, ' ') + "z\ny\n", "A",
       "replace A.TXT" + q + "A" + std::string(15, ' ') + "...\n" + again + "y\nreplace B.TXT" + q + "\n", false},
      {"5000 bytes", "N" + std::string(4998, ' ') + "z\ny\n", "A",
       "replace A.TXT" + q + "N" + std::string(15, ' ') + "...\n" + again + "y\nreplace B.TXT" + q + "\n", false},
      // An answer that ends on the budget's last byte still counts; one byte
      // more and the question gives up, for the rest of the run.
      {"answer at the budget's end", noAnswers(65534) + "y\n", "A", "", false},
      {"answer past the budget", noAnswers(65535) + "y\ny\n", "", "", true},
      // Each question has a budget of its own.
      {"a budget per question", noAnswers(65534) + "y\n" + noAnswers(65534) + "y\n", "AB", "", false},
  };
  for (const Case& c : cases) {
    put("A.TXT", toBytes("old\n"));
    put("B.TXT", toBytes("old\n"));
    const ToolResult r = tool({"x", "two.pux"}, c.input);
    EXPECT_EQ(r.status, 0) << c.what;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.what;
    }
    const bool saidSpent = r.err.find(spent) != std::string::npos;
    EXPECT_EQ(saidSpent, c.budgetSpent) << c.what;
    if (c.budgetSpent) {
      // Said once, at the end of the first question's line, and B is not asked.
      EXPECT_TRUE(r.err.ends_with(again + "\n" + spent)) << c.what;
      EXPECT_EQ(r.err.find("replace B.TXT"), std::string::npos) << c.what;
    }
    const std::string replaced = c.replaced;
    EXPECT_EQ(read("A.TXT"), replaced.find('A') != std::string::npos ? "new a\n" : "old\n") << c.what;
    EXPECT_EQ(read("B.TXT"), replaced.find('B') != std::string::npos ? "new b\n" : "old\n") << c.what;
  }
}

}  // namespace
