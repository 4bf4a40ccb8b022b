// Runs the real programs for end-to-end tests and handles scratch files.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/archive_builder.h"

namespace brimle::testing {

struct RunOptions {
  std::vector<std::string> args;   // behind the program name
  std::string cwd;                 // empty: the test's working directory
  std::string input;               // fed to standard input, then closed
  std::string inputAfter;          // when set, `input` is fed only once standard output ends with this
  std::function<void()> beforeInput;  // when set, called just before `input` is fed
  std::vector<std::pair<std::string, std::string>> env;  // added to the environment
  std::string program = BRIMLE_BINARY;
  long fileSizeLimit = -1;         // RLIMIT_FSIZE in bytes (SIGXFSZ ignored), -1: none
  std::string argv0;               // the program's first argument; empty: `program`
  std::string inputPath;           // when set, standard input is this file instead of `input`
  std::vector<int> closed;         // descriptors closed before the program starts (0, 1, 2)
  std::function<void()> beforeExec;  // when set, called in the child just before the program starts
};

struct RunResult {
  int status;          // exit status, or 128 + signal
  std::string output;  // everything written to standard output (nothing when it was closed)
  bool fed = false;    // the input was fed (with inputAfter: the output came to it)
};

RunResult run(const RunOptions& options);

// In a forked child: moves to options.cwd, adds options.env, applies the file
// size limit, closes options.closed and executes options.program with
// options.argv0 and options.args (options.beforeExec just before).  Exits
// with 126 or 127 when it cannot.
[[noreturn]] void execProgram(const RunOptions& options);

// A fresh directory under /tmp, removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
bool fileExists(const std::string& path);
// Names in a directory, sorted, "." and ".." left out.
std::vector<std::string> listDirectory(const std::string& path);
// Modification time in seconds.
long long modificationTime(const std::string& path);

}  // namespace brimle::testing
