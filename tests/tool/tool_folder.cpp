/*
 * Puts files into the test's folder, runs the tool there and reads files back. tool() only fills
 * in a ToolRun and goes through runInFolder(), which replaces any cwd the caller has set.
 */
#include "tool/tool_folder.h"

#include <utility>

namespace brimle::testing {

std::string ToolFolder::put(const std::string& name, const Bytes& bytes) {
  writeFile(dir_ / name, bytes);
  return name;
}

std::string ToolFolder::read(const std::string& name) {
  const Bytes b = readFile(dir_ / name);
  return std::string(b.begin(), b.end());
}

ToolResult ToolFolder::tool(const std::vector<std::string>& args, const std::string& input) {
  ToolRun run;
  run.args = args;
  run.input = input;
  return runInFolder(std::move(run));
}

ToolResult ToolFolder::runInFolder(ToolRun run) {
  run.cwd = dir_.path();
  run.env.emplace_back("TZ", "UTC");
  return runTool(run);
}

}  // namespace brimle::testing
