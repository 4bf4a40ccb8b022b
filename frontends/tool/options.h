// brimle-tool's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontends/tool/prompt.h"

namespace brimle::tool {

enum class Command : uint8_t { none, list, test, extract, cat };

// The shells whose completion script --completion prints.
enum class Shell : uint8_t { none, bash, zsh, fish };

// Exit statuses.
inline constexpr int kExitOk = 0;          // all good
inline constexpr int kExitMembers = 1;     // some members failed or were skipped
inline constexpr int kExitWalk = 2;        // an archive could not be walked to its end
inline constexpr int kExitUsage = 3;       // usage, or an archive that cannot be opened

// Threads for --jobs at most.
inline constexpr unsigned kMaxJobs = 256;

// The cap on decoded bytes: the default one (see commands.h), a size given
// for the whole run, or none.
enum class OutputCap : uint8_t { standard, given, none };

struct Settings {
  Command command = Command::none;
  bool help = false;
  bool version = false;
  Shell completion = Shell::none;  // --completion SHELL
  bool quiet = false;        // -q: errors only
  bool scan = false;         // --scan
  bool longList = false;     // list -l, -v
  bool namesOnly = false;    // list -1, --names
  bool json = false;         // --json
  bool junkPaths = false;    // extract -j
  bool keepDamaged = false;  // extract --keep-damaged
  OverwriteMode overwrite = OverwriteMode::ask;
  bool hasDirectory = false;
  std::string directory;     // extract -d
  unsigned jobs = 1;         // --jobs
  bool hasPassword = false;
  std::string password;      // -p, --password-file or BRIMLE_PASSWORD
  std::string passwordFile;
  OutputCap outputCap = OutputCap::standard;  // --max-output: SIZE gives one, none lifts it
  uint64_t maxOutput = UINT64_MAX;  // --max-output SIZE
  std::vector<std::string> operands;  // archives; for extract and cat the archive, then patterns or members
  std::vector<std::string> excludes;  // extract -x
  // A copy of standard input in an unnamed temporary file, made by main()
  // when the work needs to read it more than once or to move in it (the
  // scan; cat of several members); -1 when standard input is read as it
  // comes.
  int spooledInput = -1;
};

// Reads the arguments behind the program name into `settings`.  Gives an
// empty text, or what is wrong with them.
[[nodiscard]] std::string parseCommandLine(int argc, char** argv, Settings& settings);

// The text of --help, made from the table of commands and options the
// parser reads them by.
[[nodiscard]] std::string helpText();

// The completion scripts (--completion bash, zsh, fish), made from the same
// table: bash's defines _brimle_tool and registers it; zsh's is the body of
// the autoloaded function _brimle-tool (its file's #compdef line names the
// command); fish's is a list of `complete` lines.
[[nodiscard]] std::string bashCompletion();
[[nodiscard]] std::string zshCompletion();
[[nodiscard]] std::string fishCompletion();
// The script of `shell`; empty for Shell::none.
[[nodiscard]] std::string completionScript(Shell shell);

}  // namespace brimle::tool
