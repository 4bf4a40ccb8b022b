// The fixture of brimle-tool's end-to-end tests: a folder of the test's own
// that the tool runs in, with the files the test puts there.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"
#include "tool/tool_run.h"

namespace brimle::testing {

class ToolFolder : public ::testing::Test {
 protected:
  // Writes `bytes` as the whole of the file `name` in the folder (made or
  // truncated); gives `name`.
  std::string put(const std::string& name, const Bytes& bytes);
  // The whole of the file `name` in the folder, as text; throws when it
  // cannot be read.
  std::string read(const std::string& name);
  // Runs the tool in the folder with `args`, `input` fed to its standard
  // input, and TZ=UTC, so that the dates it shows are the archive's own.
  ToolResult tool(const std::vector<std::string>& args, const std::string& input = {});
  // Runs the tool as `run` says, in the folder and with TZ=UTC behind the
  // variables `run` adds.
  ToolResult runInFolder(ToolRun run);

  TempDir dir_;
};

}  // namespace brimle::testing
