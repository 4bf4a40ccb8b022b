// brimle-tool end to end on the rest of daily use: the count of archives done
// on the progress line under --jobs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_builder.h"
#include "support/run.h"
#include "tool/tool_run.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::TempDir;
using brimle::testing::toBytes;
using brimle::testing::ToolResult;
using brimle::testing::ToolRun;

class DailyRest : public ::testing::Test {
 protected:
  void put(const std::string& name, const Bytes& bytes) { brimle::testing::writeFile(dir_ / name, bytes); }
  TempDir dir_;
};

// ---- Progress under --jobs ----------------------------------------------------------

// Runs the tool with standard output and error on a terminal and standard
// input on a pipe that gets `archive` only after more than a second, so that
// the run lasts long enough for the progress line.
ToolResult onTerminalWithSlowInput(const std::string& cwd, const std::vector<std::string>& args, const Bytes& archive) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {-1, {}, {}};
  ToolRun run;
  run.args = args;
  run.cwd = cwd;
  run.env.emplace_back("TZ", "UTC");
  run.beforeExec = [&pipeEnds] {
    ::dup2(pipeEnds[0], 0);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
  };
  const ToolResult r = brimle::testing::runToolOnTerminal(run, [&](int, const brimle::testing::PtyReader&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(::write(pipeEnds[1], archive.data(), archive.size()), static_cast<ssize_t>(archive.size()));
    ::close(pipeEnds[1]);
  });
  ::close(pipeEnds[0]);
  return r;
}

TEST_F(DailyRest, UnderJobsTheProgressLineCountsTheArchivesDone) {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("a\n")).end();
  put("a.pux", b.bytes());
  put("b.pux", b.bytes());
  put("c.pux", b.bytes());
  struct Case {
    std::vector<std::string> args;
    bool counted;  // the line "3 of 4 archives done" is drawn while standard input is awaited
  };
  const Case cases[] = {
      {{"test", "--jobs", "2", "a.pux", "b.pux", "c.pux", "-"}, true},
      {{"list", "--jobs", "3", "a.pux", "-", "b.pux", "c.pux"}, true},
      {{"test", "-q", "--jobs", "2", "a.pux", "b.pux", "c.pux", "-"}, false},
      {{"test", "--json", "--jobs", "2", "a.pux", "b.pux", "c.pux", "-"}, false},
      {{"list", "--json", "--jobs", "2", "a.pux", "b.pux", "c.pux", "-"}, false},
      // One archive at a time: the line shows bytes, and never in JSON.
      {{"test", "--json", "-"}, false},
  };
  for (const Case& c : cases) {
    const ToolResult r = onTerminalWithSlowInput(dir_.path(), c.args, b.bytes());
    const std::string what = c.args[0] + " " + c.args[1] + " " + c.args[2];
    EXPECT_EQ(r.status, 0) << what << "\n" << r.out;
    if (c.counted) {
      EXPECT_NE(r.out.find("\r3 of 4 archives done"), std::string::npos) << what << "\n" << r.out;
      // The line is cleared before the texts of the archives come out.
      const std::string blank = "\r" + std::string(20, ' ') + "\r";  // as long as "3 of 4 archives done"
      EXPECT_NE(r.out.find(blank), std::string::npos) << what;
    } else {
      EXPECT_EQ(r.out.find("archives done"), std::string::npos) << what << "\n" << r.out;
      EXPECT_EQ(r.out.find("% ("), std::string::npos) << what << "\n" << r.out;
    }
    // Every archive's texts are there, in the order of the arguments.
    if (c.args[1] != "-q") {
      EXPECT_NE(r.out.find("A.TXT"), std::string::npos) << what;
    }
  }
}

}  // namespace
