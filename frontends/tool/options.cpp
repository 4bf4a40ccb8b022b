// Reading brimle-tool's command line.
#include "frontends/tool/options.h"

#include <cstring>
#include <string_view>

#include "frontends/tool/messages.h"
#include "frontends/tool/text.h"

namespace brimle::tool {

namespace {

// Which commands take an option: one bit per Command.
constexpr unsigned bit(Command c) { return 1u << static_cast<unsigned>(c); }
// Covers the four commands but not Command::none, so an option that is also valid before a command
// adds that bit in its row.
constexpr unsigned kAll = bit(Command::list) | bit(Command::test) | bit(Command::extract) | bit(Command::cat);
constexpr unsigned kDecoding = bit(Command::test) | bit(Command::extract) | bit(Command::cat);
// cat is not among these, so the parser refuses --scan after it.
constexpr unsigned kWalking = bit(Command::list) | bit(Command::test) | bit(Command::extract);

// What a password on the command line is overwritten with once it is read.
constexpr char kScrubByte = '*';

// The column of the texts in --help's list of options, and the width its
// usage lines wrap at.
constexpr size_t kHelpColumn = 22;
// Applies to the generated usage lines only; the help texts in the tables are broken by hand with
// '\n' and are never wrapped again.
constexpr size_t kHelpWidth = 79;

// Ties a row of kOptionRules to its case in apply. A new id needs both: without a case, apply
// would accept the option and change nothing.
enum class Id : uint8_t {
  help, version, quiet, scan, longList, namesOnly, json, jobs, password, passwordFile, maxOutput,
  directory, overwrite, never, suffix, junk, keepDamaged, exclude, completion,
};

// What an option's value is, for the shell's completion.
enum class Value : uint8_t { none, word, file, directory };

// One option: the parser takes it, --help describes it and the completion
// offers it, all from this row.
struct OptionRule {
  // Rows may share an id: -l and -v are two rows with the same effect, because a row holds only
  // one short name.
  Id id;
  char shortName;         // 0: none
  // A row needs at least one of its two names, as optionNames falls back to the long one without
  // checking it.
  const char* longName;   // nullptr: none
  // The parser only asks whether this is Value::none; the kinds of value differ for the completion
  // scripts alone.
  Value value;
  const char* valueName;  // its value in --help; nullptr when it takes none
  // Tested against the command read so far, so an option that lacks the Command::none bit is
  // refused when it stands before the command.
  unsigned commands;      // the commands that take it (bit(Command::none): before a command)
  bool inUsage;           // shown in the commands' usage lines
  const char* help;       // --help's text; '\n' starts a line of its own
};

// The order of the rows is the order in --help, in the usage lines and in the scripts. Apart from
// names left empty, no short or long name may occur twice, because the parser's search keeps the
// last row that matches.
constexpr OptionRule kOptionRules[] = {
    {Id::longList, 'l', nullptr, Value::none, nullptr, bit(Command::list), true,
     "list: adds method, sizes, ratio, date, CRC and descriptions"},
    {Id::longList, 'v', nullptr, Value::none, nullptr, bit(Command::list), false, "list: the same as -l"},
    {Id::namesOnly, '1', "names", Value::none, nullptr, bit(Command::list), true,
     "list: the names alone, one per line"},
    {Id::json, 0, "json", Value::none, nullptr, bit(Command::list) | bit(Command::test), true,
     "one JSON object per entry (list, test)"},
    {Id::jobs, 0, "jobs", Value::word, "N", bit(Command::list) | bit(Command::test), true,
     "work on N archives at once (list, test)"},
    {Id::directory, 'd', nullptr, Value::directory, "DIR", bit(Command::extract), true,
     "extract into DIR, made when missing"},
    {Id::overwrite, 'o', nullptr, Value::none, nullptr, bit(Command::extract), true,
     "always replace existing files (default: ask)"},
    {Id::never, 'n', nullptr, Value::none, nullptr, bit(Command::extract), true,
     "never replace existing files"},
    {Id::suffix, 0, "suffix", Value::none, nullptr, bit(Command::extract), true,
     "keep existing files and write the member under the\nfirst free name of NAME.1, NAME.2, ... (no question)"},
    {Id::junk, 'j', nullptr, Value::none, nullptr, bit(Command::extract), true, "drop directory levels"},
    {Id::password, 'p', "password", Value::word, "PASSWORD", kDecoding, true,
     "the password of garbled members; other users can\nsee it while the tool starts: --password-file and\n"
     "BRIMLE_PASSWORD are the safe forms"},
    {Id::passwordFile, 0, "password-file", Value::file, "F", kDecoding, false,
     "the password is the first line of F (keep F\nreadable by its owner only: chmod 600)"},
    {Id::keepDamaged, 0, "keep-damaged", Value::none, nullptr, bit(Command::extract), true,
     "keep a member that failed under the first free name\nof NAME.damaged, NAME.damaged.1, ..."},
    {Id::exclude, 'x', nullptr, Value::word, "PATTERN", bit(Command::extract), true,
     "leave out the members PATTERN matches (repeatable)"},
    {Id::scan, 0, "scan", Value::none, nullptr, kWalking, true, "after damage, look for the next entry and go on"},
    {Id::maxOutput, 0, "max-output", Value::word, "SIZE", kDecoding, false,
     "stop after SIZE decoded bytes (k, m, g: KiB, MiB, GiB);\nnone: no cap (default: 1 GiB or 1000 times the\n"
     "archive's size, whichever is larger, per archive)"},
    {Id::quiet, 'q', "quiet", Value::none, nullptr, kAll, false, "errors only"},
    {Id::help, 'h', "help", Value::none, nullptr, kAll | bit(Command::none), false, "this text"},
    {Id::version, 0, "version", Value::none, nullptr, kAll | bit(Command::none), false,
     "the versions of the tool and the library"},
    {Id::completion, 0, "completion", Value::word, "SHELL", bit(Command::none), false,
     "prints the completion script of SHELL (bash, zsh,\nfish)"},
};

// One command: its names, its operands and what it does, for the parser,
// --help and the completion.
struct CommandRule {
  Command command;
  const char* name;
  const char* alias;     // nullptr: none
  // Placed in the usage line as a single piece, so it is never split when that line wraps.
  const char* operands;  // in the usage line
  const char* help;      // '\n' starts a line of its own
};

// Command::none has no row here. The help texts also serve as descriptions in the zsh and fish
// scripts, where their line breaks become spaces.
constexpr CommandRule kCommandRules[] = {
    {Command::list, "list", "l", "ARCHIVE...",
     "size, date, time and name of each entry and a totals line; -1\nthe names alone; -l adds method, packed size, "
     "ratio, CRC and\ndescriptions; --json gives one JSON object per entry"},
    {Command::test, "test", "t", "ARCHIVE...", "decodes every member to nowhere and prints OK or the reason"},
    {Command::extract, "extract", "x", "ARCHIVE [PATTERN...]",
     "writes the members selected by PATTERN (shell globs, matched\nagainst the stored path ignoring ASCII case) or "
     "all of them"},
    {Command::cat, "cat", nullptr, "ARCHIVE MEMBER...", "writes the decoded bytes of the members to standard output"},
};

const char* commandName(Command c) {
  for (const CommandRule& rule : kCommandRules)
    if (rule.command == c) return rule.name;
  // Reached for Command::none, so an error about an option given before the command names the
  // program instead.
  return "brimle-tool";
}

// Stores one option in the settings and returns an empty string, or the error text when the value
// is bad or conflicts with an earlier option. The caller has already checked that the option
// belongs to the command and has fetched its value, which is empty for options that take none.
std::string apply(const OptionRule& rule, std::string_view value, Settings& s) {
  switch (rule.id) {
    case Id::help: s.help = true; break;
    case Id::version: s.version = true; break;
    case Id::quiet: s.quiet = true; break;
    case Id::scan: s.scan = true; break;
    case Id::longList: s.longList = true; break;
    case Id::namesOnly: s.namesOnly = true; break;
    case Id::json: s.json = true; break;
    case Id::jobs:
      // The message spells out the bounds, so a change to kMaxJobs has to be made there as well.
      if (!parseCount(value, kMaxJobs, s.jobs)) return "--jobs takes a count from 1 to 256";
      break;
    case Id::password:
      // A separate flag lets an empty password count as given, as in "--password=".
      s.hasPassword = true;
      s.password.assign(value);
      break;
    case Id::passwordFile: s.passwordFile.assign(value); break;
    case Id::maxOutput:
      // Compared before parseSize sees the value, since this word is not a byte count. The cap's
      // state is recorded beside the number, so a cap lifted on purpose differs from one never
      // mentioned.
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
      // An empty value can arrive through an empty argument after -d.
      if (value.empty()) return "-d takes a directory";
      s.hasDirectory = true;
      s.directory.assign(value);
      break;
    case Id::overwrite:
      // Of -o, -n and --suffix only one may be used. Each case looks for the other two, so a
      // conflict is found in whichever order they come, while repeating the same option is
      // harmless.
      if (s.overwrite == OverwriteMode::never) return "-o and -n exclude each other";
      if (s.overwrite == OverwriteMode::suffix) return "-o and --suffix exclude each other";
      s.overwrite = OverwriteMode::always;
      break;
    case Id::never:
      if (s.overwrite == OverwriteMode::always) return "-o and -n exclude each other";
      if (s.overwrite == OverwriteMode::suffix) return "-n and --suffix exclude each other";
      s.overwrite = OverwriteMode::never;
      break;
    case Id::suffix:
      if (s.overwrite == OverwriteMode::always) return "-o and --suffix exclude each other";
      if (s.overwrite == OverwriteMode::never) return "-n and --suffix exclude each other";
      s.overwrite = OverwriteMode::suffix;
      break;
    case Id::junk: s.junkPaths = true; break;
    case Id::keepDamaged: s.keepDamaged = true; break;
    // Each -x adds a pattern; a later one does not replace those before it.
    case Id::exclude: s.excludes.emplace_back(value); break;
    case Id::completion:
      // These three names also stand in the message below, in the help row and in the fish script,
      // so a new shell has to be added in each place.
      if (value == "bash") s.completion = Shell::bash;
      else if (value == "zsh") s.completion = Shell::zsh;
      else if (value == "fish") s.completion = Shell::fish;
      else return "--completion knows bash, zsh and fish";
      break;
  }
  return {};
}

// An argument, or a piece of one, as a message shows it: escaped, since the
// command line may hold any bytes.
std::string shown(std::string_view argument) { return say::text({say::outside(argument)}); }

// "-c" of a short option, escaped.
std::string dashed(char c) { return say::text({say::words("-"), say::outside(std::string_view(&c, 1))}); }

// Overwrites a password given on the command line where it stands, so that
// it does not stay readable in the process's arguments (/proc/PID/cmdline
// can be read by every user); its length stays visible.
void scrub(std::string_view argumentBytes) {
  // The bytes lie in argv, which is the program's to change.
  std::memset(const_cast<char*>(argumentBytes.data()), kScrubByte, argumentBytes.size());
}

// option must arrive escaped, through shown or dashed, as it is joined in unchanged.
std::string notFor(const std::string& option, Command c) {
  return "option " + option + " is not one of " + commandName(c) + "'s";
}

}  // namespace

// Reads the arguments in one pass and returns an empty string, or the first error without program
// name or newline. The settings are filled along the way, so after an error they hold whatever
// came before it. Options are checked against the command seen up to that point: "-d out extract
// a" fails at -d, while "extract -d out a" is accepted.
std::string parseCommandLine(int argc, char** argv, Settings& s) {
  int i = 1;
  bool optionsEnd = false;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Until a command is set, the first argument without a leading dash has to be one. Once it is
    // set, the same word is an ordinary operand, so "list list" lists an archive called "list".
    if (s.command == Command::none && !arg.empty() && arg[0] != '-') {
      for (const CommandRule& rule : kCommandRules)
        if (arg == rule.name || (rule.alias != nullptr && arg == rule.alias)) s.command = rule.command;
      if (s.command == Command::none) return "unknown command '" + shown(arg) + "'";
      continue;
    }
    // A lone "-" and an empty argument are operands too. The size test also guarantees that arg[1]
    // exists for the checks below.
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      if (s.command == Command::none) return "no command given";
      s.operands.emplace_back(arg);
      continue;
    }
    // Seen only once: after it optionsEnd sends every later argument to the operands, a second
    // "--" included. If no command has been given yet, the next word can still name one.
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    if (arg[1] == '-') {
      // Splits at the first '=', so the value may contain more of them. For "--jobs=4", eq is 6,
      // the name is the 4 characters from position 2, and the value starts at 7. eq cannot be less
      // than 2, as both leading characters are dashes.
      const size_t eq = arg.find('=');
      const std::string_view name = arg.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
      const OptionRule* rule = nullptr;
      for (const OptionRule& candidate : kOptionRules)
        if (candidate.longName != nullptr && name == candidate.longName) rule = &candidate;
      if (rule == nullptr) return "unknown option --" + shown(name);
      if ((rule->commands & bit(s.command)) == 0) return notFor("--" + shown(name), s.command);
      std::string_view value;
      if ((rule->value != Value::none)) {
        if (eq != std::string_view::npos) {
          value = arg.substr(eq + 1);
        } else {
          // The next argument is taken whatever it looks like, even with a leading dash. Advancing
          // i here keeps the outer loop from reading it again as an option or operand.
          if (i + 1 >= argc) return "option --" + shown(name) + " needs a value";
          value = argv[++i];
        }
      } else if (eq != std::string_view::npos) {
        return "option --" + shown(name) + " takes no value";
      }
      // value is a view into argv, so apply has to read the password before scrub overwrites those
      // bytes. Scrubbing comes ahead of the error check so that both outcomes pass through it.
      std::string error = apply(*rule, value, s);
      if (rule->id == Id::password) scrub(value);
      if (!error.empty()) return error;
      continue;
    }
    // A cluster of short options; one that takes a value takes the rest of
    // the argument, or the next argument.
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionRule* rule = nullptr;
      // Rows without a short name hold 0, which cannot match, as an argument from argv has no zero
      // byte inside it.
      for (const OptionRule& candidate : kOptionRules)
        if (candidate.shortName == arg[k]) rule = &candidate;
      if (rule == nullptr) return "unknown option " + dashed(arg[k]);
      if ((rule->commands & bit(s.command)) == 0) return notFor(dashed(arg[k]), s.command);
      std::string_view value;
      if ((rule->value != Value::none)) {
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
        // The value used up the rest of the cluster or the next argument, so the loop must end
        // here; otherwise the letters of "out" in "-dout" would be read as options.
        k = arg.size();
      }
      // The same order as for long options: apply first, then scrub, then the error check.
      std::string error = apply(*rule, value, s);
      if (rule->id == Id::password) scrub(value);
      if (!error.empty()) return error;
    }
  }
  // These requests need neither a command nor operands, so the checks below are skipped. Errors
  // met during the pass have already been returned and take precedence over --help.
  if (s.help || s.version || s.completion != Shell::none) return {};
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
      // The first operand is the archive, so at least one member has to follow it.
      if (s.operands.size() < 2) return "cat needs an archive and a member";
      break;
  }
  return {};
}

namespace {

// "-p PASSWORD", "--jobs N", "-q, --quiet".
std::string optionNames(const OptionRule& rule, bool both) {
  std::string text;
  // With both unset, as for the usage lines, the long name appears only when there is no short
  // one: "-p PASSWORD" there, but "-p, --password PASSWORD" in the list of options.
  if (rule.shortName != 0) {
    text = std::string("-") + rule.shortName;
    if (both && rule.longName != nullptr) text += std::string(", --") + rule.longName;
  } else {
    text = std::string("--") + rule.longName;
  }
  if (rule.valueName != nullptr) text += std::string(" ") + rule.valueName;
  return text;
}

// Appends `text` with each of its lines behind `indent` spaces.
void appendIndented(std::string& out, std::string_view text, size_t indent) {
  // Each pass writes one line and cuts it off the front; the last line has no '\n' behind it and
  // ends the loop. The output always ends with a newline, and an empty text still gives one line
  // of spaces.
  for (;;) {
    const size_t end = text.find('\n');
    out.append(indent, ' ');
    out += text.substr(0, end);
    out += '\n';
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

// Builds the whole of --help from the two tables, so a new row shows up here by itself. Only the
// introduction and the exit statuses are fixed text.
std::string helpText() {
  std::string text =
      "usage: brimle-tool COMMAND [OPTIONS] ARGUMENTS\n"
      "\n"
      "Lists, tests and extracts PUX archives, plain or self-extracting.\n"
      "\n"
      "Commands:\n";
  for (const CommandRule& command : kCommandRules) {
    // The usage line, wrapped below the command's name.
    std::string line = std::string("  ") + command.name;
    // The column where the pieces start: "  list" is 6 characters long, so indent is 7 and
    // continuation lines line up behind the name.
    const size_t indent = line.size() + 1;
    // Adds a piece with a space before it, or first moves the full line to text and starts one of
    // blanks. That line gets indent - 1 blanks because the space added below supplies the last
    // one. A piece is never broken, and the line still pending is written after the loop.
    auto add = [&](const std::string& piece) {
      if (line.size() + 1 + piece.size() > kHelpWidth) {
        text += line;
        text += '\n';
        line.assign(indent - 1, ' ');
      }
      line += ' ';
      line += piece;
    };
    for (const OptionRule& rule : kOptionRules) {
      if (!rule.inUsage || (rule.commands & bit(command.command)) == 0) continue;
      std::string piece = "[";
      piece += optionNames(rule, false);
      // Only the exclude option may be repeated, which the dots after its bracket show.
      piece += rule.id == Id::exclude ? "]..." : "]";
      add(piece);
    }
    add(command.operands);
    if (command.alias != nullptr) {
      std::string piece = "(alias: ";
      piece += command.alias;
      piece += ')';
      add(piece);
    }
    text += line;
    text += '\n';
    appendIndented(text, command.help, 6);
  }
  text += "\nOptions:\n";
  for (const OptionRule& rule : kOptionRules) {
    std::string names = "  " + optionNames(rule, true);
    // Names too long for their column stand on a line of their own.
    if (names.size() < kHelpColumn) names.append(kHelpColumn - names.size(), ' ');
    else {
      names += '\n';
      names.append(kHelpColumn, ' ');
    }
    const std::string_view help(rule.help);
    // The first line of the help shares the line with the names, so only the lines after it go
    // through appendIndented.
    const size_t firstEnd = help.find('\n');
    text += names;
    text += help.substr(0, firstEnd);
    text += '\n';
    if (firstEnd != std::string_view::npos) appendIndented(text, help.substr(firstEnd + 1), kHelpColumn);
  }
  text +=
      "\n"
      "Exit status:\n"
      "  0  all good\n"
      "  1  some members failed or were skipped\n"
      "  2  an archive could not be walked to its end\n"
      "  3  usage, or an archive that cannot be opened\n";
  return text;
}

// Writes the script from the option and command tables. In bash it looks for the first word that
// is a command, then completes the value of the option just before the cursor, then commands when
// none was found, then options after a dash, and otherwise files.
std::string bashCompletion() {
  std::string commands, valueWords, fileValues, directoryValues;
  for (const CommandRule& command : kCommandRules) {
    commands += std::string(" ") + command.name;
    if (command.alias != nullptr) commands += std::string(" ") + command.alias;
  }
  // What is offered while no command has been typed: the commands with their aliases, plus the
  // long names of options allowed there. commands starts with a space, which is dropped.
  std::string first = commands.substr(1);
  for (const OptionRule& rule : kOptionRules) {
    if ((rule.commands & bit(Command::none)) == 0) continue;
    if (rule.longName != nullptr) first += std::string(" --") + rule.longName;
  }
  // Puts a space before each name so that the results can be joined directly; whoever uses the
  // list strips the first one.
  auto spellings = [](const OptionRule& rule) {
    std::string text;
    if (rule.shortName != 0) text += std::string(" -") + rule.shortName;
    if (rule.longName != nullptr) text += std::string(" --") + rule.longName;
    return text;
  };
  // Groups the spellings by kind of value, as each group gets its own branch on the previous word.
  for (const OptionRule& rule : kOptionRules) {
    const std::string names = spellings(rule);
    if (rule.value == Value::word) valueWords += names;
    if (rule.value == Value::file) fileValues += names;
    if (rule.value == Value::directory) directoryValues += names;
  }
  auto alternatives = [](const std::string& names) {
    std::string text = names.substr(1);
    // Turns "-p --password" into "-p | --password" for a case pattern. Resuming 3 characters on
    // skips the inserted " | ", whose own spaces would otherwise be replaced without end.
    for (size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at + 3)) text.replace(at, 1, " | ");
    return text;
  };
  std::string text =
      "# bash completion of brimle-tool: commands, their options, and files\n"
      "# for the arguments.  Made by `brimle-tool --completion bash`.\n"
      "_brimle_tool() {\n"
      "  local cur prev command i\n"
      "  COMPREPLY=()\n"
      "  cur=${COMP_WORDS[COMP_CWORD]}\n"
      "  prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  command=\"\"\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case ${COMP_WORDS[i]} in\n"
      "      " + alternatives(commands) + ") command=${COMP_WORDS[i]}; break ;;\n"
      "    esac\n"
      "  done\n"
      "  case $prev in\n";
  // An empty list must not reach alternatives: substr(1) on an empty string throws, and a case
  // branch needs a pattern.
  if (!directoryValues.empty())
    text += "    " + alternatives(directoryValues) + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
  if (!fileValues.empty())
    text += "    " + alternatives(fileValues) + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
  // Such a value cannot be guessed, so the script returns without candidates instead of falling
  // through to file names.
  if (!valueWords.empty()) text += "    " + alternatives(valueWords) + ") return ;;\n";
  text +=
      "  esac\n"
      "  if [[ -z $command ]]; then\n"
      "    COMPREPLY=($(compgen -W \"" + first + "\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  if [[ $cur == -* ]]; then\n"
      "    local options=\"\"\n"
      "    case $command in\n";
  for (const CommandRule& command : kCommandRules) {
    std::string names;
    for (const OptionRule& rule : kOptionRules)
      if ((rule.commands & bit(command.command)) != 0) names += spellings(rule);
    // substr(1) relies on every command having at least one option, which the rows using kAll
    // ensure.
    text += std::string("      ") + command.name + (command.alias != nullptr ? std::string(" | ") + command.alias : "") +
            ") options=\"" + names.substr(1) + "\" ;;\n";
  }
  text +=
      "    esac\n"
      "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "}\n"
      "complete -o filenames -F _brimle_tool brimle-tool\n";
  return text;
}

namespace {

// The spellings of an option ("-p --password"), each behind a space.
std::string optionSpellings(const OptionRule& rule) {
  std::string text;
  if (rule.shortName != 0) text += std::string(" -") + rule.shortName;
  if (rule.longName != nullptr) text += std::string(" --") + rule.longName;
  return text;
}

// The names of the commands and their aliases, each behind a space.
std::string commandNames() {
  std::string text;
  for (const CommandRule& command : kCommandRules) {
    text += std::string(" ") + command.name;
    if (command.alias != nullptr) text += std::string(" ") + command.alias;
  }
  return text;
}

// `text` as one word in single quotes for fish, its lines joined by spaces.
std::string quotedLine(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // Inside single quotes fish treats the backslash as an escape before a quote or another
    // backslash, so both get one: archive's becomes archive\'s.
    if (c == '\'' || c == '\\') out += '\\';
    out += c == '\n' ? ' ' : c;
  }
  return out + "'";
}

// `text` as one word in single quotes for zsh (which knows no escape
// inside them: a quote closes, is escaped and opens again), its lines joined
// by spaces.
std::string zshQuoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'. A
    // backslash needs no care here, as zsh takes it literally.
    if (c == '\'') out += "'\\''";
    else out += c == '\n' ? ' ' : c;
  }
  return out + "'";
}

}  // namespace

// Follows the same decisions as the bash script, but presents the commands with their help texts
// as descriptions.
std::string zshCompletion() {
  // zsh's case takes alternatives as a|b.
  auto alternatives = [](const std::string& names) {
    std::string text = names.substr(1);
    for (char& c : text)
      if (c == ' ') c = '|';
    return text;
  };
  // zsh counts words from 1 and the first is the program, so the search for the command starts at
  // 2. It stops at the first match, so a later operand named like a command does not change the
  // result.
  std::string text =
      "#compdef brimle-tool\n"
      "# zsh completion of brimle-tool: commands, their options, and files\n"
      "# for the arguments.  Made by `brimle-tool --completion zsh`.\n"
      "local command cur=${words[CURRENT]} prev=${words[CURRENT-1]} i\n"
      "for ((i = 2; i < CURRENT; i++)); do\n"
      "  case ${words[i]} in\n"
      "    " + alternatives(commandNames()) + ")\n"
      "      command=${words[i]}\n"
      "      break ;;\n"
      "  esac\n"
      "done\n";
  std::string directoryValues, fileValues, valueWords;
  for (const OptionRule& rule : kOptionRules) {
    if (rule.value == Value::directory) directoryValues += optionSpellings(rule);
    if (rule.value == Value::file) fileValues += optionSpellings(rule);
    if (rule.value == Value::word) valueWords += optionSpellings(rule);
  }
  text += "case $prev in\n";
  if (!directoryValues.empty()) text += "  " + alternatives(directoryValues) + ") _files -/; return ;;\n";
  if (!fileValues.empty()) text += "  " + alternatives(fileValues) + ") _files; return ;;\n";
  // Returns 1 to report that nothing was added, so no file names are offered for a password or a
  // count.
  if (!valueWords.empty()) text += "  " + alternatives(valueWords) + ") return 1 ;;\n";
  text += "esac\n";
  // Only long names are gathered here. The list must not be empty, because its leading space is
  // cut off with substr(1) below.
  std::string first;
  for (const OptionRule& rule : kOptionRules)
    if ((rule.commands & bit(Command::none)) != 0 && rule.longName != nullptr) first += std::string(" --") + rule.longName;
  text +=
      "if [[ -z $command ]]; then\n"
      "  local -a names\n"
      "  names=(\n";
  for (const CommandRule& command : kCommandRules) {
    // _describe splits each entry at its first colon into the word to insert and its description,
    // so colons in the help text do no harm. An alias gets an entry of its own with the same
    // description.
    text += "    " + zshQuoted(std::string(command.name) + ":" + command.help) + "\n";
    if (command.alias != nullptr)
      text += "    " + zshQuoted(std::string(command.alias) + ":" + command.help) + "\n";
  }
  text +=
      "  )\n"
      "  if [[ $cur == -* ]]; then\n"
      "    compadd -- " + first.substr(1) + "\n"
      "  else\n"
      "    _describe command names\n"
      "  fi\n"
      "  return\n"
      "fi\n"
      "if [[ $cur == -* ]]; then\n"
      "  case $command in\n";
  for (const CommandRule& command : kCommandRules) {
    std::string names;
    for (const OptionRule& rule : kOptionRules)
      if ((rule.commands & bit(command.command)) != 0) names += optionSpellings(rule);
    text += std::string("    ") + command.name + (command.alias != nullptr ? std::string("|") + command.alias : "") +
            ") compadd --" + names + " ;;\n";
  }
  text +=
      "  esac\n"
      "  return\n"
      "fi\n"
      "_files\n";
  return text;
}

// Writes independent complete lines instead of a function. Each carries a condition, and fish
// combines those that hold at the cursor, so the order of decisions in the other two scripts
// becomes a matter of conditions here.
std::string fishCompletion() {
  const std::string commands = commandNames().substr(1);
  std::string text =
      "# fish completion of brimle-tool: commands, their options, and files\n"
      "# for the arguments.  Made by `brimle-tool --completion fish`.\n"
      "complete -c brimle-tool -f\n";
  for (const CommandRule& command : kCommandRules) {
    const std::string help = quotedLine(command.help);
    // Offered only until one of the commands or aliases is on the line, so a second command is not
    // suggested.
    text += "complete -c brimle-tool -n 'not __fish_seen_subcommand_from " + commands + "' -a " + command.name +
            " -d " + help + "\n";
    if (command.alias != nullptr)
      text += "complete -c brimle-tool -n 'not __fish_seen_subcommand_from " + commands + "' -a " + command.alias +
              " -d " + help + "\n";
  }
  // An option's line: where it applies, its names, what its value is.
  auto optionLine = [](const OptionRule& rule, const std::string& condition) {
    std::string line = "complete -c brimle-tool -n '" + condition + "'";
    if (rule.shortName != 0) line += std::string(" -s ") + rule.shortName;
    if (rule.longName != nullptr) line += std::string(" -l ") + rule.longName;
    // -x requires a value and offers no files, whereas -r -F requires one and allows files in
    // spite of the default above. Directories use -x with a list of their own, which keeps plain
    // files out.
    if (rule.value == Value::word) line += " -x";
    if (rule.value == Value::file) line += " -r -F";
    if (rule.value == Value::directory) line += " -x -a '(__fish_complete_directories)'";
    // Comes after the -x of its kind of value, so the three shell names are the only candidates.
    if (rule.id == Id::completion) line += " -a 'bash zsh fish'";
    return line + " -d " + quotedLine(rule.help) + "\n";
  };
  // An option valid both before and after a command gets one line here and another for each
  // command below: --help has five in all. The conditions exclude each other, so no two of them
  // apply at once.
  for (const OptionRule& rule : kOptionRules)
    if ((rule.commands & bit(Command::none)) != 0 && rule.longName != nullptr)
      text += optionLine(rule, "not __fish_seen_subcommand_from " + commands);
  for (const CommandRule& command : kCommandRules) {
    // Names the command together with its alias, so "x" brings up the same options as "extract".
    const std::string condition = std::string("__fish_seen_subcommand_from ") + command.name +
                                  (command.alias != nullptr ? std::string(" ") + command.alias : "");
    for (const OptionRule& rule : kOptionRules)
      if ((rule.commands & bit(command.command)) != 0) text += optionLine(rule, condition);
  }
  // Once a command is present, file names are offered for its operands.
  text += "complete -c brimle-tool -n '__fish_seen_subcommand_from " + commands + "' -F\n";
  return text;
}

std::string completionScript(Shell shell) {
  switch (shell) {
    case Shell::bash: return bashCompletion();
    case Shell::zsh: return zshCompletion();
    case Shell::fish: return fishCompletion();
    case Shell::none: break;
  }
  // Shell::none stands for no script requested and gives an empty string.
  return {};
}

}  // namespace brimle::tool
