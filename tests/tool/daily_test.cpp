// brimle-tool end to end on what a daily user looks for: why an archive did
// not open, a hint when a password is the likely cause of failed CRCs, the
// plain listing with sizes, dates and totals, and the aliases of the
// commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/run.h"
#include "tool/tool_run.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::referenceCrc16;
using brimle::testing::TempDir;
using brimle::testing::toBytes;
using brimle::testing::ToolResult;
using brimle::testing::ToolRun;


class Daily : public ::testing::Test {
 protected:
  void put(const std::string& name, const Bytes& bytes) { brimle::testing::writeFile(dir_ / name, bytes); }
  ToolResult tool(const std::vector<std::string>& args, const std::string& input = {}) {
    ToolRun run;
    run.args = args;
    run.cwd = dir_.path();
    run.input = input;
    run.env.emplace_back("TZ", "UTC");
    return brimle::testing::runTool(run);
  }
  TempDir dir_;
};

// ---- Why an archive did not open ------------------------------------------------------

TEST_F(Daily, AnArchiveThatCannotBeOpenedSaysTheSystemsReason) {
  ASSERT_EQ(::mkdir((dir_ / "adir").c_str(), 0777), 0);
  ASSERT_EQ(::mkfifo((dir_ / "afifo").c_str(), 0666), 0);
  put("plain.txt", toBytes("x"));
  struct Case {
    std::string operand;
    std::string err;
  };
  const Case cases[] = {
      {"missing.pux", "brimle-tool: missing.pux: cannot open it: No such file or directory\n"},
      {"adir", "brimle-tool: adir: cannot open it: Is a directory\n"},
      {"afifo", "brimle-tool: afifo: cannot open it: not a regular file\n"},
      {"plain.txt/inner.pux", "brimle-tool: plain.txt/inner.pux: cannot open it: Not a directory\n"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"list", "test"}) {
      const ToolResult r = tool({command, c.operand});
      EXPECT_EQ(r.status, 3) << command << " " << c.operand;
      EXPECT_EQ(r.err, c.err) << command;
      EXPECT_EQ(r.out, "") << command;
    }
  }
  const ToolResult x = tool({"x", "-d", "out", "missing.pux"});
  EXPECT_EQ(x.status, 3);
  EXPECT_EQ(x.err, "brimle-tool: missing.pux: cannot open it: No such file or directory\n");
}

}  // namespace
