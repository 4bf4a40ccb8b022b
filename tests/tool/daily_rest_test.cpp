// brimle-tool end to end on the rest of daily use: the count of archives done
// on the progress line under --jobs, and impossible dates shown as the
// moment the file gets, and the completions of bash, zsh and fish against
// the parser, and renaming at the overwrite question and with --suffix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_builder.h"
#include "support/run.h"
#include "tool/tool_folder.h"
#include "tool/tool_run.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::TempDir;
using brimle::testing::toBytes;
using brimle::testing::ToolFolder;
using brimle::testing::ToolResult;
using brimle::testing::ToolRun;

class DailyRest : public ToolFolder {};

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

// ---- Dates that cannot be ------------------------------------------------------------

// The line of `text` that holds `needle`.
std::string lineWith(const std::string& text, const std::string& needle) {
  const size_t at = text.find(needle);
  if (at == std::string::npos) return "(no line with " + needle + ")";
  const size_t from = text.rfind('\n', at) + 1;  // npos + 1 is 0
  return text.substr(from, text.find('\n', at) - from);
}

TEST_F(DailyRest, AnImpossibleDateIsShownAsTheMomentTheFileGets) {
  struct Case {
    const char* name;
    uint16_t date, time;
    const char* shown;  // in local time (TZ=UTC), as the file gets it
    bool valid;
    long long mtime;    // the file's modification time
  };
  const Case cases[] = {
      {"ZERO.TXT", 0x0000, 0x0000, "1979-11-30 00:00:00", false, 312768000},   // month 0, day 0
      {"APR31.TXT", 0x269F, 0x6000, "1999-05-01 12:00:00", false, 925560000},  // 1999-04-31 12:00
      {"HOUR24.TXT", 0x2A21, 0xC000, "2001-01-02 00:00:00", false, 978393600},  // 2001-01-01 24:00
      {"SEC60.TXT", 0x2A21, 0x601E, "2001-01-01 12:01:00", false, 978350460},   // the seconds field 30
      {"MIN60.TXT", 0x2A21, 0x6780, "2001-01-01 13:00:00", false, 978354000},   // minute 60
      {"GOOD.TXT", 0x5A21, 0x6000, "2025-01-01 12:00:00", true, 1735732800},
  };
  ArchiveBuilder b;
  for (const Case& c : cases) {
    EntryFields f = brimle::testing::fields(2, c.name, toBytes("x"));
    f.crc = brimle::testing::referenceCrc16(f.data);
    f.uncompressedSize = 1;
    f.date = c.date;
    f.time = c.time;
    b.entry(f);
  }
  put("dates.pux", b.end().bytes());
  const ToolResult plain = tool({"list", "dates.pux"});
  const ToolResult longer = tool({"list", "-l", "dates.pux"});
  const ToolResult json = tool({"list", "--json", "dates.pux"});
  const ToolResult x = tool({"x", "-d", "out", "dates.pux"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(longer.status, 0) << longer.err;
  ASSERT_EQ(json.status, 0) << json.err;
  ASSERT_EQ(x.status, 0) << x.err;
  for (const Case& c : cases) {
    const std::string mark = c.valid ? " " : "*";
    EXPECT_EQ(lineWith(plain.out, c.name), "         1 " + std::string(c.shown) + mark + c.name);
    EXPECT_EQ(lineWith(longer.out, c.name), "         1          1  100%  2 stored    " + std::string(c.shown) +
                                                mark + "2200 " + c.name);
    std::string iso = c.shown;
    iso[10] = 'T';
    EXPECT_NE(lineWith(json.out, c.name).find("\"time\":\"" + iso + "\",\"date_valid\":" + (c.valid ? "true" : "false")),
              std::string::npos)
        << lineWith(json.out, c.name);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / (std::string("out/") + c.name)).c_str(), &st), 0) << c.name;
    EXPECT_EQ(static_cast<long long>(st.st_mtime), c.mtime) << c.name;
  }
}

// ---- JSON and text agree ------------------------------------------------------------

// The value of `key` in a JSON line of plain fields: a string's text, or a
// number, true, false or null as written.
std::string field(const std::string& line, const std::string& key) {
  const std::string named = "\"" + key + "\":";
  const size_t at = line.find(named);
  if (at == std::string::npos) return "(no " + key + ")";
  const size_t from = at + named.size();
  if (line[from] == '"') return line.substr(from + 1, line.find('"', from + 1) - from - 1);
  return line.substr(from, line.find_first_of(",}", from) - from);
}

TEST_F(DailyRest, JsonAndTheListingsGiveTheSameEntries) {
  ArchiveBuilder b;
  EntryFields odd = brimle::testing::fields(2, "ODD.TXT", toBytes("odd\n"));
  odd.crc = brimle::testing::referenceCrc16(odd.data);
  odd.uncompressedSize = 4;
  odd.date = 0x269F;  // 1999-04-31
  b.stored("A.TXT", toBytes("a\n")).beginDirectory("DOCS").stored("B.TXT", toBytes("bee\n")).endDirectory();
  b.entry(odd).end();
  put("mixed.pux", b.bytes());
  const ToolResult json = tool({"list", "--json", "mixed.pux"});
  const ToolResult plain = tool({"list", "-q", "mixed.pux"});
  const ToolResult names = tool({"list", "-1", "mixed.pux"});
  ASSERT_EQ(json.status, 0) << json.err;
  std::string fromJson, namesFromJson;
  size_t from = 0;
  while (from < json.out.size()) {
    const size_t end = json.out.find('\n', from);
    const std::string line = json.out.substr(from, end - from);
    from = end + 1;
    const bool directory = field(line, "kind") == "directory";
    std::string when = field(line, "time");
    if (when.size() == 19) when[10] = ' ';
    std::string size = directory ? "" : field(line, "unpacked");
    size.insert(0, 10 - size.size(), ' ');
    const std::string path = field(line, "path") + (directory ? "/" : "");
    fromJson += size + " " + when + (field(line, "date_valid") == "true" ? " " : "*") + path + "\n";
    namesFromJson += path + "\n";
  }
  EXPECT_EQ(plain.out, fromJson);
  EXPECT_EQ(names.out, namesFromJson);
  // And the rows themselves, as a person reads them.
  EXPECT_EQ(plain.out,
            "         2 2025-01-01 12:00:00 A.TXT\n"
            "           2025-01-01 12:00:00 DOCS/\n"
            "         4 2025-01-01 12:00:00 DOCS/B.TXT\n"
            "         4 1999-05-01 12:00:00*ODD.TXT\n");
}

// ---- Renaming ------------------------------------------------------------------------

TEST_F(DailyRest, TheQuestionRenamesAMemberUnderTheNameRules) {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("new\n")).end();
  put("one.pux", b.bytes());
  const std::string q = "replace out/A.TXT? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
  const std::string ended =
      "brimle-tool: the end of standard input answers [N]one: every existing file is kept (-o replaces them, -n "
      "keeps them without asking)\n";
  struct Case {
    const char* input;
    int status;
    std::string out, err;
    const char* written;  // the file in out/ that holds "new\n", or null
  };
  const Case cases[] = {
      {"r\nNEW.TXT\n", 0, "extracted A.TXT as out/NEW.TXT\none.pux: 1 extracted, 0 failed\n",
       q + "r\nnew name: NEW.TXT\n", "NEW.TXT"},
      {"rename\n  SPACED.TXT \n", 0, "extracted A.TXT as out/SPACED.TXT\none.pux: 1 extracted, 0 failed\n",
       q + "rename\nnew name: SPACED.TXT\n", "SPACED.TXT"},
      // A new name that is taken is asked about in turn.
      {"r\nTAKEN.TXT\nn\n", 0, "kept A.TXT\none.pux: 0 extracted, 0 failed, 1 kept\n",
       q + "r\nnew name: TAKEN.TXT\nreplace out/TAKEN.TXT? [y]es, [n]o, [A]ll, [N]one, [r]ename: n\n", nullptr},
      {"r\nTAKEN.TXT\ny\n", 0, "extracted A.TXT as out/TAKEN.TXT\none.pux: 1 extracted, 0 failed\n",
       q + "r\nnew name: TAKEN.TXT\nreplace out/TAKEN.TXT? [y]es, [n]o, [A]ll, [N]one, [r]ename: y\n", "TAKEN.TXT"},
      // The rules of stored names: nothing outside out/, no directories.
      {"r\n../ESCAPE.TXT\n", 1, "one.pux: 0 extracted, 1 failed\n",
       q + "r\nnew name: ../ESCAPE.TXT\nbrimle-tool: one.pux: A.TXT: unsafe name, not extracted\n", nullptr},
      {"r\nSUB/B.TXT\n", 1, "one.pux: 0 extracted, 1 failed\n",
       q + "r\nnew name: SUB/B.TXT\nbrimle-tool: one.pux: A.TXT: unsafe name, not extracted\n", nullptr},
      // No name asks the question again; the end of the input keeps the file.
      {"r\n\nn\n", 0, "kept A.TXT\none.pux: 0 extracted, 0 failed, 1 kept\n",
       q + "r\nnew name: \n" + q + "n\n", nullptr},
      {"r\n", 0, "kept A.TXT\none.pux: 0 extracted, 0 failed, 1 kept\n", q + "r\nnew name: \n" + ended,
       nullptr},
      {"r\n\xC3\x84.TXT\nn\n", 0, "kept A.TXT\none.pux: 0 extracted, 0 failed, 1 kept\n",
       q + "r\nnew name: \xC3\x84.TXT\nbrimle-tool: a new name is ASCII\n" + q + "n\n", nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(std::system(("rm -rf '" + (dir_ / "out") + "' && mkdir '" + (dir_ / "out") + "'").c_str()), 0);
    put("out/A.TXT", toBytes("old\n"));
    put("out/TAKEN.TXT", toBytes("taken\n"));
    const ToolResult r = tool({"x", "-d", "out", "one.pux"}, c.input);
    EXPECT_EQ(r.status, c.status) << c.input;
    EXPECT_EQ(r.out, c.out) << c.input;
    EXPECT_EQ(r.err, c.err) << c.input;
    EXPECT_EQ(read("out/A.TXT"), "old\n") << c.input;
    if (c.written != nullptr) {
      EXPECT_EQ(read(std::string("out/") + c.written), "new\n") << c.input;
    }
    if (c.written == nullptr || std::string(c.written) != "TAKEN.TXT") {
      EXPECT_EQ(read("out/TAKEN.TXT"), "taken\n") << c.input;
    }
    std::vector<std::string> expected = {"A.TXT", "TAKEN.TXT"};
    if (c.written != nullptr && std::string(c.written) != "TAKEN.TXT") expected.emplace_back(c.written);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(brimle::testing::listDirectory(dir_ / "out"), expected) << c.input;
    EXPECT_EQ(brimle::testing::listDirectory(dir_.path()), (std::vector<std::string>{"one.pux", "out"})) << c.input;
  }
}

TEST_F(DailyRest, SuffixWritesTheMemberUnderTheFirstFreeNumberedName) {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("new\n")).beginDirectory("D").stored("B", toBytes("bee\n")).endDirectory().end();
  put("two.pux", b.bytes());
  ASSERT_EQ(::mkdir((dir_ / "out").c_str(), 0777), 0);
  put("out/A.TXT", toBytes("old\n"));
  put("out/A.TXT.1", toBytes("one\n"));
  ASSERT_EQ(::mkdir((dir_ / "out/D").c_str(), 0777), 0);
  put("out/D/B", toBytes("b\n"));
  const ToolResult first = tool({"x", "--suffix", "-d", "out", "two.pux"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");  // no question
  EXPECT_EQ(first.out, "extracted A.TXT as out/A.TXT.2\nextracted D/B as out/D/B.1\ntwo.pux: 2 extracted, 0 failed\n");
  const ToolResult second = tool({"x", "--suffix", "-d", "out", "two.pux"});
  EXPECT_EQ(second.out, "extracted A.TXT as out/A.TXT.3\nextracted D/B as out/D/B.2\ntwo.pux: 2 extracted, 0 failed\n");
  EXPECT_EQ(read("out/A.TXT"), "old\n");
  EXPECT_EQ(read("out/A.TXT.1"), "one\n");
  EXPECT_EQ(read("out/A.TXT.2"), "new\n");
  EXPECT_EQ(read("out/A.TXT.3"), "new\n");
  EXPECT_EQ(read("out/D/B"), "b\n");
  EXPECT_EQ(read("out/D/B.1"), "bee\n");
  // A member whose name is free is written under it.
  const ToolResult fresh = tool({"x", "--suffix", "-d", "fresh", "two.pux"});
  EXPECT_EQ(fresh.out, "extracted A.TXT\nextracted D/B\ntwo.pux: 2 extracted, 0 failed\n");
  for (const auto& args : {std::vector<std::string>{"x", "-o", "--suffix", "two.pux"}, {"x", "--suffix", "-n", "two.pux"}}) {
    const ToolResult r = tool(args);
    EXPECT_EQ(r.status, 3) << args[1];
    EXPECT_NE(r.err.find("--suffix exclude each other"), std::string::npos) << r.err;
  }
}

// ---- Completions against the parser --------------------------------------------------

// The lines a shell command prints.
std::vector<std::string> linesOf(const std::string& command) {
  std::vector<std::string> lines;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return lines;
  char line[4096];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(text);
  }
  EXPECT_EQ(::pclose(p), 0) << command;
  return lines;
}

// The options each shell's completion offers after "brimle-tool COMMAND -",
// asked of the shell itself with the script the tool prints.
std::set<std::string> offered(const std::string& shell, const std::string& command) {
  const std::string tool = BRIMLE_TOOL_BINARY;
  std::string script;
  if (shell == "bash") {
    script = "bash -c 'source <(\"$0\" --completion bash); COMP_WORDS=(brimle-tool " + command +
             " -); COMP_CWORD=2; _brimle_tool; printf \"%s\\n\" \"${COMPREPLY[@]}\"' " + tool;
  } else if (shell == "zsh") {
    // compadd prints what it is given; the rest of the completion system is
    // not needed after an option's dash.
    script = "zsh -f -c 'compadd() { [[ $1 == -- ]] && shift; print -l -- \"$@\"; }; _files() { :; }; "
             "_describe() { :; }; complete_it() { words=(brimle-tool " + command +
             " -); CURRENT=3; eval \"$(\"$1\" --completion zsh)\"; }; complete_it \"$0\"' " + tool;
  } else {
    script = "fish --no-config -c '$argv[1] --completion fish | source; complete -C \"brimle-tool " + command +
             " -\"' " + tool;
  }
  std::set<std::string> options;
  for (const std::string& line : linesOf(script)) {
    const std::string option = line.substr(0, line.find('\t'));  // fish adds a tab and the description
    if (!option.empty()) options.insert(option);
  }
  return options;
}

TEST_F(DailyRest, EveryCompletedOptionIsOneTheParserTakesAndTheReverse) {
  // The values of the options that take one.
  const std::map<std::string, std::string> values = {
      {"-d", "outdir"}, {"--jobs", "2"},       {"-p", "pw"},          {"--password", "pw"},
      {"-x", "*.TXT"},  {"--max-output", "1k"}, {"--password-file", "pwfile"}, {"--completion", "bash"},
  };
  put("pwfile", toBytes("pw\n"));
  const std::vector<std::string> commands = {"list", "l", "test", "t", "extract", "x", "cat"};
  const std::vector<std::string> shells = {"bash", "zsh", "fish"};
  std::map<std::string, std::map<std::string, std::set<std::string>>> byShell;  // shell, command: options
  // Every option any completion offers, and every one --help names.
  std::set<std::string> candidates;
  for (const std::string& shell : shells)
    for (const std::string& command : commands) {
      byShell[shell][command] = offered(shell, command);
      candidates.insert(byShell[shell][command].begin(), byShell[shell][command].end());
    }
  for (std::string word : linesOf(std::string(BRIMLE_TOOL_BINARY) + " --help | tr ' ,[]' '\\n\\n\\n\\n'"))
    if (word.size() > 1 && word[0] == '-' && word != "--") candidates.insert(word);
  EXPECT_GT(candidates.size(), 15u);  // -l, -v, -1, --names, --json, ... every option the table has
  for (const char* known : {"-l", "--names", "--scan", "--max-output", "--keep-damaged", "--password-file", "-x"})
    EXPECT_EQ(candidates.count(known), 1u) << known;
  for (const std::string& command : commands) {
    for (const std::string& option : candidates) {
      std::vector<std::string> args = {command, option};
      if (values.count(option) != 0) args.push_back(values.at(option));
      args.insert(args.end(), {"missing.pux", "MEMBER"});
      const ToolResult r = tool(args);
      const bool refused = r.err.find("is not one of") != std::string::npos ||
                           r.err.find("unknown option") != std::string::npos ||
                           r.err.find("Try 'brimle-tool --help'") != std::string::npos;
      for (const std::string& shell : shells) {
        const bool isOffered = byShell[shell][command].count(option) != 0;
        EXPECT_EQ(isOffered, !refused) << shell << ": " << command << " " << option << "\n" << r.err;
      }
    }
  }
}

}  // namespace
