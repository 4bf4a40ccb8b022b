// Runs brimle-tool for the end-to-end tests: with pipes on its standard
// streams (stdout and stderr kept apart), or on a pseudo-terminal.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace brimle::testing {

struct ToolResult {
  int status;       // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
};

struct ToolRun {
  std::vector<std::string> args;
  std::string cwd;
  std::string input;  // fed to standard input, which is then closed
  std::vector<std::pair<std::string, std::string>> env;
  long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes (SIGXFSZ ignored), -1: none
  std::vector<int> closed;           // standard descriptors closed before the tool starts
  std::function<void()> beforeExec;  // when set, called in the child just before the tool starts
};

// Runs the tool with pipes on its three standard streams.
ToolResult runTool(const ToolRun& run);

// Runs the tool with all three standard streams on one pseudo-terminal.
// `talk` is called with the terminal's master side and a function that reads
// from it until a text shows up (giving everything read so far); after it
// returns the rest of the output is read.  Gives everything the tool wrote.
using PtyReader = std::function<std::string(const std::string& until)>;
ToolResult runToolOnTerminal(const ToolRun& run, const std::function<void(int master, const PtyReader&)>& talk);

}  // namespace brimle::testing
