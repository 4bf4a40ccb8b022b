// Reading brimle-tool's command line.
#include "frontends/tool/options.h"

#include <cstring>
#include <string_view>

#include "frontends/tool/text.h"

namespace brimle::tool {

namespace {

// Which commands take an option: one bit per Command.
constexpr unsigned bit(Command c) { return 1u << static_cast<unsigned>(c); }
constexpr unsigned kAll = bit(Command::list) | bit(Command::test) | bit(Command::extract) | bit(Command::cat);
constexpr unsigned kDecoding = bit(Command::test) | bit(Command::extract) | bit(Command::cat);

// What a password on the command line is overwritten with once it is read.
constexpr char kScrubByte = '*';

enum class Id : uint8_t {
  help, version, quiet, scan, longList, json, jobs, password, passwordFile, maxOutput,
  directory, overwrite, never, junk, keepDamaged, exclude,
};

struct OptionRule {
  Id id;
  char shortName;       // 0: none
  const char* longName;  // nullptr: none
  bool takesValue;
  unsigned commands;
};

constexpr OptionRule kOptionRules[] = {
    {Id::help, 'h', "help", false, kAll | bit(Command::none)},
    {Id::version, 0, "version", false, kAll | bit(Command::none)},
    {Id::quiet, 'q', "quiet", false, kAll},
    {Id::scan, 0, "scan", false, bit(Command::list) | bit(Command::test) | bit(Command::extract)},
    {Id::longList, 'l', nullptr, false, bit(Command::list)},
    {Id::json, 0, "json", false, bit(Command::list) | bit(Command::test)},
    {Id::jobs, 0, "jobs", true, bit(Command::list) | bit(Command::test)},
    {Id::password, 'p', "password", true, kDecoding},
    {Id::passwordFile, 0, "password-file", true, kDecoding},
    {Id::maxOutput, 0, "max-output", true, kDecoding},
    {Id::directory, 'd', nullptr, true, bit(Command::extract)},
    {Id::overwrite, 'o', nullptr, false, bit(Command::extract)},
    {Id::never, 'n', nullptr, false, bit(Command::extract)},
    {Id::junk, 'j', nullptr, false, bit(Command::extract)},
    {Id::keepDamaged, 0, "keep-damaged", false, bit(Command::extract)},
    {Id::exclude, 'x', nullptr, true, bit(Command::extract)},
};

const char* commandName(Command c) {
  switch (c) {
    case Command::list: return "list";
    case Command::test: return "test";
    case Command::extract: return "extract";
    case Command::cat: return "cat";
    case Command::none: break;
  }
  return "brimle-tool";
}

std::string apply(const OptionRule& rule, std::string_view value, Settings& s) {
  switch (rule.id) {
    case Id::help: s.help = true; break;
    case Id::version: s.version = true; break;
    case Id::quiet: s.quiet = true; break;
    case Id::scan: s.scan = true; break;
    case Id::longList: s.longList = true; break;
    case Id::json: s.json = true; break;
    case Id::jobs:
      if (!parseCount(value, kMaxJobs, s.jobs)) return "--jobs takes a count from 1 to 256";
      break;
    case Id::password:
      s.hasPassword = true;
      s.password.assign(value);
      break;
    case Id::passwordFile: s.passwordFile.assign(value); break;
    case Id::maxOutput:
      if (value == "none") {
        s.outputCap = OutputCap::none;
        s.maxOutput = UINT64_MAX;
        break;
      }
      if (!parseSize(value, s.maxOutput))
        return "--max-output takes a byte count, with k, m or g behind it for KiB, MiB, GiB, or none";
      s.outputCap = OutputCap::given;
      break;
    case Id::directory:
      if (value.empty()) return "-d takes a directory";
      s.hasDirectory = true;
      s.directory.assign(value);
      break;
    case Id::overwrite:
      if (s.overwrite == OverwriteMode::never) return "-o and -n exclude each other";
      s.overwrite = OverwriteMode::always;
      break;
    case Id::never:
      if (s.overwrite == OverwriteMode::always) return "-o and -n exclude each other";
      s.overwrite = OverwriteMode::never;
      break;
    case Id::junk: s.junkPaths = true; break;
    case Id::keepDamaged: s.keepDamaged = true; break;
    case Id::exclude: s.excludes.emplace_back(value); break;
  }
  return {};
}

// An argument, or a piece of one, as a message shows it: escaped, since the
// command line may hold any bytes.
std::string shown(std::string_view argument) {
  std::string text;
  appendEscaped(text, argument);
  return text;
}

// "-c" of a short option, escaped; built by appending, which GCC 12 does
// not take for an overlapping copy.
std::string dashed(char c) {
  std::string text = "-";
  appendEscaped(text, std::string_view(&c, 1));
  return text;
}

// Overwrites a password given on the command line where it stands, so that
// it does not stay readable in the process's arguments (/proc/PID/cmdline
// can be read by every user); its length stays visible.
void scrub(std::string_view argumentBytes) {
  // The bytes lie in argv, which is the program's to change.
  std::memset(const_cast<char*>(argumentBytes.data()), kScrubByte, argumentBytes.size());
}

std::string notFor(const std::string& option, Command c) {
  return "option " + option + " is not one of " + commandName(c) + "'s";
}

}  // namespace

std::string parseCommandLine(int argc, char** argv, Settings& s) {
  int i = 1;
  bool optionsEnd = false;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (s.command == Command::none && !arg.empty() && arg[0] != '-') {
      if (arg == "list") s.command = Command::list;
      else if (arg == "test") s.command = Command::test;
      else if (arg == "extract" || arg == "x") s.command = Command::extract;
      else if (arg == "cat") s.command = Command::cat;
      else return "unknown command '" + shown(arg) + "'";
      continue;
    }
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      if (s.command == Command::none) return "no command given";
      s.operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    if (arg[1] == '-') {
      const size_t eq = arg.find('=');
      const std::string_view name = arg.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
      const OptionRule* rule = nullptr;
      for (const OptionRule& candidate : kOptionRules)
        if (candidate.longName != nullptr && name == candidate.longName) rule = &candidate;
      if (rule == nullptr) return "unknown option --" + shown(name);
      if ((rule->commands & bit(s.command)) == 0) return notFor("--" + shown(name), s.command);
      std::string_view value;
      if (rule->takesValue) {
        if (eq != std::string_view::npos) {
          value = arg.substr(eq + 1);
        } else {
          if (i + 1 >= argc) return "option --" + shown(name) + " needs a value";
          value = argv[++i];
        }
      } else if (eq != std::string_view::npos) {
        return "option --" + shown(name) + " takes no value";
      }
      std::string error = apply(*rule, value, s);
      if (rule->id == Id::password) scrub(value);
      if (!error.empty()) return error;
      continue;
    }
    // A cluster of short options; one that takes a value takes the rest of
    // the argument, or the next argument.
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionRule* rule = nullptr;
      for (const OptionRule& candidate : kOptionRules)
        if (candidate.shortName == arg[k]) rule = &candidate;
      if (rule == nullptr) return "unknown option " + dashed(arg[k]);
      if ((rule->commands & bit(s.command)) == 0) return notFor(dashed(arg[k]), s.command);
      std::string_view value;
      if (rule->takesValue) {
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else {
          if (i + 1 >= argc) {
            std::string text = "option ";
            text += dashed(arg[k]);
            text += " needs a value";
            return text;
          }
          value = argv[++i];
        }
        k = arg.size();
      }
      std::string error = apply(*rule, value, s);
      if (rule->id == Id::password) scrub(value);
      if (!error.empty()) return error;
    }
  }
  if (s.help || s.version) return {};
  switch (s.command) {
    case Command::none: return "no command given";
    case Command::list:
    case Command::test:
      if (s.operands.empty()) return std::string(commandName(s.command)) + " needs an archive";
      break;
    case Command::extract:
      if (s.operands.empty()) return "extract needs an archive";
      break;
    case Command::cat:
      if (s.operands.size() < 2) return "cat needs an archive and a member";
      break;
  }
  return {};
}

const char* helpText() {
  return "usage: brimle-tool COMMAND [OPTIONS] ARGUMENTS\n"
         "\n"
         "Lists, tests and extracts PUX archives, plain or self-extracting.\n"
         "\n"
         "Commands:\n"
         "  list [-l] [--json] [--jobs N] [--scan] ARCHIVE...\n"
         "      one line per entry; -l adds method, sizes, ratio, date, CRC and\n"
         "      descriptions; --json gives one JSON object per entry\n"
         "  test [-p PASSWORD] [--json] [--jobs N] [--scan] ARCHIVE...\n"
         "      decodes every member to nowhere and prints OK or the reason\n"
         "  extract [-d DIR] [-o|-n] [-j] [-p PASSWORD] [--keep-damaged]\n"
         "          [-x PATTERN]... [--scan] ARCHIVE [PATTERN...]       (alias: x)\n"
         "      writes the members selected by PATTERN (shell globs, matched\n"
         "      against the stored path ignoring ASCII case) or all of them\n"
         "  cat [-p PASSWORD] ARCHIVE MEMBER...\n"
         "      writes the decoded bytes of the members to standard output\n"
         "\n"
         "Options:\n"
         "  -q                  errors only\n"
         "  --scan              after damage, look for the next entry and go on\n"
         "  --jobs N            work on N archives at once (list, test)\n"
         "  -p PASSWORD         the password of garbled members; other users can\n"
         "                      see it while the tool starts: --password-file and\n"
         "                      BRIMLE_PASSWORD are the safe forms\n"
         "  --password-file F   the password is the first line of F (keep F\n"
         "                      readable by its owner only: chmod 600)\n"
         "  --max-output SIZE   stop after SIZE decoded bytes (k, m, g: KiB, MiB, GiB);\n"
         "                      none: no cap (default: 1 GiB or 1000 times the\n"
         "                      archive's size, whichever is larger, per archive)\n"
         "  -d DIR              extract into DIR, made when missing\n"
         "  -o / -n             always / never replace existing files (default: ask)\n"
         "  -j                  drop directory levels\n"
         "  --keep-damaged      keep a member that failed under the first free name\n"
         "                      of NAME.damaged, NAME.damaged.1, ...\n"
         "  -x PATTERN          leave out the members PATTERN matches\n"
         "  --help, --version\n"
         "\n"
         "Exit status:\n"
         "  0  all good\n"
         "  1  some members failed or were skipped\n"
         "  2  an archive could not be walked to its end\n"
         "  3  usage, or an archive that cannot be opened\n";
}

}  // namespace brimle::tool
