// brimle-tool end to end on texts that do not come from the program: archive
// paths and arguments with any bytes, names and descriptions with control
// bytes, the JSON of such texts, dates at the edges of the calendar, and
// passwords, which must not stay where other users can read them.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/archive_builder.h"
#include "support/bytes.h"
#include "support/run.h"
#include "tool/tool_folder.h"
#include "tool/tool_run.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::dosDate;
using brimle::testing::dosTime;
using brimle::testing::EntryFields;
using brimle::testing::TempDir;
using brimle::testing::text;
using brimle::testing::toBytes;
using brimle::testing::ToolFolder;
using brimle::testing::ToolResult;
using brimle::testing::ToolRun;

// The smallest whole archive: one member and its end entry. It gives status 0 and empty
// diagnostics, so whatever else shows up in a test comes from the path or the options.
Bytes oneMember() {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("a\n")).end();
  return b.bytes();
}

class OutsideText : public ToolFolder {
 protected:
  // Runs Debian's python3 on `script` with the file `input` as its standard
  // input; gives what it printed, or a note of its failure.
  std::string python(const std::string& script, const std::string& input) {
    // The script goes into a file because the shell would have to be kept from reading its quotes
    // and brackets.
    put("check.py", toBytes(script));
    // `/` binds tighter than `+`, so both paths are joined before the text is put together. They
    // reach the shell unquoted: `input` and the folder's path must hold no spaces or shell
    // characters. Standard error is joined in so that a Python traceback shows in the failed
    // comparison.
    const std::string command = "/usr/bin/python3 " + dir_ / "check.py" + " < " + dir_ / input + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return "(python3 did not start)";
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
    // A script that dies late may already have printed every expected line. The note appended here
    // makes the caller's equality check fail even then.
    if (pclose(p) != 0) output += "(python3 failed)";
    return output;
  }
};

// Archive paths as they may come from a command line, and how every text of
// the tool shows them.
struct Shown {
  const char* label;
  std::string raw;
  // Each escaped byte becomes \xNN in upper-case hex and a backslash is doubled; whole UTF-8
  // characters from U+00A0 on stay as they are.
  std::string escaped;
};

// Some literals are split because a hex escape takes every hex digit that follows: "\x9B2J" would
// be read as \x9B2, and "\xA0caf" would swallow all of "caf". No entry holds a slash or a NUL, as
// each must serve as a file name. The backslash case keeps a name that really spells \x1B apart
// from one that holds the byte 1B.
const Shown kPaths[] = {
    {"OSC 52", "osc\x1B]52;c;SGVsbG8=\x07.pux", "osc\\x1B]52;c;SGVsbG8=\\x07.pux"},
    {"DEL", "del\x7F.pux", "del\\x7F.pux"},
    {"C1 as UTF-8, first, CSI and last", "c1\xC2\x80\xC2\x9B\xC2\x9F.pux", "c1\\xC2\\x80\\xC2\\x9B\\xC2\\x9F.pux"},
    {"the first code point past C1, 2, 3 and 4 bytes long", "nb\xC2\xA0" "caf\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80.pux",
     "nb\xC2\xA0" "caf\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80.pux"},
    {"a lone 8-bit CSI", "lone\x9B" "2J.pux", "lone\\x9B2J.pux"},
    {"0xFF", "old\xFF.pux", "old\\xFF.pux"},
    {"an overlong CSI", "long\xC1\x9B.pux", "long\\xC1\\x9B.pux"},
    {"overlong forms of A", "over\xE0\x81\x81\xF0\x80\x81\x81.pux", "over\\xE0\\x81\\x81\\xF0\\x80\\x81\\x81.pux"},
    {"a sequence cut short", "cut\xE2\x82.pux", "cut\\xE2\\x82.pux"},
    {"a surrogate", "sur\xED\xA0\x80.pux", "sur\\xED\\xA0\\x80.pux"},
    {"beyond U+10FFFF", "big\xF4\x90\x80\x80.pux", "big\\xF4\\x90\\x80\\x80.pux"},
    {"a backslash", "back\\x1B.pux", "back\\\\x1B.pux"},
};

TEST_F(OutsideText, ArchivePathsAreEscapedInEveryText) {
  for (const Shown& p : kPaths) {
    put(p.raw, oneMember());
    const ToolResult tested = tool({"test", p.raw});
    EXPECT_EQ(tested.status, 0) << p.label;
    EXPECT_EQ(tested.out, "OK A.TXT\n" + p.escaped + ": 1 member, 0 failed\n") << p.label;
    // The head of each archive's listing, and the lead of a diagnostic.
    const ToolResult listed = tool({"list", "-1", p.raw, p.raw + "-missing"});
    EXPECT_EQ(listed.out, p.escaped + ":\nA.TXT\n") << p.label;
    // The expected text may put "-missing" straight after the escaped path because every path ends
    // in ".pux": no cut UTF-8 sequence reaches the join, where the added text could change how it
    // is escaped.
    EXPECT_EQ(listed.err,
              "brimle-tool: " + p.escaped + "-missing: cannot open it: No such file or directory\n")
        << p.label;
  }
}

TEST_F(OutsideText, UsageErrorsEscapeTheArguments) {
  for (const Shown& p : kPaths) {
    struct Case {
      std::vector<std::string> args;
      std::string error;
    };
    // Only the OSC 52 path has an '=', and its option name is cut to osc\x1B]52;c;SGVsbG8. For the
    // others find() gives npos and substr keeps the whole text. No path starts with '-', so the
    // first case is taken as a command.
    const Case cases[] = {
        {{p.raw}, "unknown command '" + p.escaped + "'"},
        // A long option's name ends at its first '='.
        {{"list", "--" + p.raw}, "unknown option --" + p.escaped.substr(0, p.escaped.find('='))},
    };
    for (const Case& c : cases) {
      const ToolResult r = tool(c.args);
      EXPECT_EQ(r.status, 3) << p.label;
      EXPECT_EQ(r.err, "brimle-tool: " + c.error + "\nTry 'brimle-tool --help'.\n") << p.label;
    }
  }
  // A short option is one byte, which may be any.
  struct Case {
    std::string arg;
    std::string error;
  };
  // The last case is a two-byte UTF-8 character, of which only the first byte is named. Alone it
  // is a sequence cut short, so it must come out as \xC3.
  const Case shorts[] = {
      {"-\x1B", "unknown option -\\x1B"},
      {"-\x9B", "unknown option -\\x9B"},
      {"-\x7F", "unknown option -\\x7F"},
      {"-\xC3\xA9", "unknown option -\\xC3"},
  };
  for (const Case& c : shorts) {
    // a.pux is never created. That the error speaks only of the option shows that the options are
    // judged before the archive is opened.
    const ToolResult r = tool({"list", c.arg, "a.pux"});
    EXPECT_EQ(r.status, 3) << c.error;
    EXPECT_EQ(r.err, "brimle-tool: " + c.error + "\nTry 'brimle-tool --help'.\n");
  }
}

TEST_F(OutsideText, DelInNamesAndDescriptionsIsEscaped) {
  ArchiveBuilder b;
  // The description comes before the entry it belongs to. Its literal is split because 'd' is a
  // hex digit and would be drawn into the escape.
  b.description("note\x7F" "d").stored("D\x7FL.TXT", toBytes("del\n")).end();
  put("del.pux", b.bytes());
  EXPECT_EQ(tool({"list", "-1", "del.pux"}).out, "D\\x7FL.TXT\n");
  EXPECT_EQ(tool({"test", "del.pux"}).out, "OK D\\x7FL.TXT\ndel.pux: 1 member, 0 failed\n");
  const ToolResult longList = tool({"list", "-l", "del.pux"});
  // The leading space and the newline pin the match to the end of a line, so a longer text that
  // merely contains the name would not pass.
  EXPECT_NE(longList.out.find(" D\\x7FL.TXT\n"), std::string::npos) << longList.out;
  EXPECT_NE(longList.out.find(" note\\x7Fd\n"), std::string::npos) << longList.out;
  EXPECT_EQ(longList.out.find('\x7F'), std::string::npos);
  for (const char* command : {"list", "test"}) {
    const ToolResult json = tool({command, "--json", "del.pux"});
    EXPECT_NE(json.out.find("\"path\":\"D\\u007fL.TXT\""), std::string::npos) << command << ": " << json.out;
    EXPECT_NE(json.out.find("\"description\":\"note\\u007fd\""), std::string::npos) << command << ": " << json.out;
    EXPECT_EQ(json.out.find('\x7F'), std::string::npos) << command;
  }
}

// Every object kind of --json (member, directory, skipped, a description
// that no entry follows) for archive paths that are not plain UTF-8; each
// line must be JSON to an independent parser, and free of raw controls.
TEST_F(OutsideText, JsonStaysValidForAnyArchivePath) {
  ArchiveBuilder b;
  // The 30 bytes of 'G' between the entries give the "skipped" object and are why the commands
  // below need --scan. The description at the end has no entry behind it, for the last object
  // kind.
  b.stored("A.TXT", toBytes("a\n"))
      .raw(Bytes(30, 'G'))
      .beginDirectory("DIR")
      .stored("B.TXT", toBytes("b\n"))
      .endDirectory()
      .description("tail")
      .end();
  // decode() raises on bytes that are not UTF-8 and json.loads on bad JSON, and either ends in the
  // failure note of python(). `raw` lists the C0, DEL and C1 characters that stand unescaped in
  // the line, its newline left out. json.dumps prints in ASCII, so the comparison does not hang on
  // the terminal's encoding.
  const std::string script =
      "import json, sys\n"
      "for line in sys.stdin.buffer:\n"
      "    text = line.decode('utf-8')\n"
      "    raw = [hex(ord(c)) for c in text[:-1] if ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f]\n"
      "    o = json.loads(text)\n"
      "    print(o['kind'], json.dumps(o['archive']), o['archive_hex'], raw)\n";
  struct Case {
    std::string path;
    std::string shown;  // json.dumps of the archive field
    std::string hex;
  };
  // The archive field gets one U+FFFD for each byte that is not part of valid UTF-8, so the cut
  // sequence E2 82 gives two. That loses the bytes, and the hex field is what still tells them:
  // 6F6C64FF is "old" and FF. U+009B is a valid character and is kept, but only as an escape.
  const Case cases[] = {
      {"old\xFF.pux", "\"old\\ufffd.pux\"", "6F6C64FF2E707578"},
      {"c1\xC2\x9B.pux", "\"c1\\u009b.pux\"", "6331C29B2E707578"},
      {"e\x1B\x7F\xE2\x82.pux", "\"e\\u001b\\u007f\\ufffd\\ufffd.pux\"", "651B7FE2822E707578"},
      {"caf\xC3\xA9.pux", "\"caf\\u00e9.pux\"", "636166C3A92E707578"},
  };
  for (const Case& c : cases) {
    put(c.path, b.bytes());
    for (const char* command : {"list", "test"}) {
      const ToolResult r = tool({command, "--json", "--scan", c.path});
      EXPECT_EQ(r.status, 1) << command << " " << c.hex;
      put("out.json", toBytes(r.out));
      // A description that no entry follows is listed, not tested.
      std::vector<std::string> kinds = {"member", "skipped", "directory", "member"};
      if (std::string(command) == "list") kinds.emplace_back("description");
      std::string expected;
      // Every object must carry the archive's path in both forms, whatever its kind. The closing
      // [] is the empty list of raw controls.
      for (const std::string& kind : kinds) expected += kind + " " + c.shown + " " + c.hex + " []\n";
      EXPECT_EQ(python(script, "out.json"), expected) << command << " " << c.hex;
    }
  }
}

TEST_F(OutsideText, JsonTimeKnowsTheLeapYears) {
  struct Case {
    const char* name;
    int year, month, day;
    const char* time;  // the JSON values of "time" and "date_valid"
  };
  // Each impossible date lies one day past the end of its month and is expected as the first of
  // the next, marked as not valid: 30 February 2000 becomes 1 March. DOS dates run from 1980 to
  // 2107, so 2100 is the one century year in reach that is no leap year.
  const Case cases[] = {
      {"Y2000.TXT", 2000, 2, 29, "\"2000-02-29T12:00:00\",\"date_valid\":true"},  // a multiple of 400
      {"Y2100.TXT", 2100, 2, 29, "\"2100-03-01T12:00:00\",\"date_valid\":false"},  // of 100, not of 400
      {"Y2004.TXT", 2004, 2, 29, "\"2004-02-29T12:00:00\",\"date_valid\":true"},
      {"Y2001.TXT", 2001, 2, 29, "\"2001-03-01T12:00:00\",\"date_valid\":false"},
      {"Y2001B.TXT", 2001, 2, 28, "\"2001-02-28T12:00:00\",\"date_valid\":true"},
      {"Y2000B.TXT", 2000, 2, 30, "\"2000-03-01T12:00:00\",\"date_valid\":false"},
      {"Y1999.TXT", 1999, 4, 31, "\"1999-05-01T12:00:00\",\"date_valid\":false"},
      {"Y1999B.TXT", 1999, 12, 31, "\"1999-12-31T12:00:00\",\"date_valid\":true"},
  };
  ArchiveBuilder b;
  for (const Case& c : cases) {
    EntryFields f = brimle::testing::fields(2, c.name, toBytes("x"));
    f.crc = brimle::testing::referenceCrc16(f.data);
    f.uncompressedSize = 1;
    f.date = dosDate(c.year, c.month, c.day);
    f.time = dosTime(12, 0, 0);
    b.entry(f);
  }
  put("dates.pux", b.end().bytes());
  const ToolResult r = tool({"list", "--json", "dates.pux"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Case& c : cases) {
    // The closing quote keeps Y2000.TXT from matching Y2000B.TXT. The text is cut at the end of
    // the line so that the time found belongs to this member; "time" must therefore stand after
    // "name" in the object.
    const size_t at = r.out.find("\"name\":\"" + std::string(c.name) + "\"");
    ASSERT_NE(at, std::string::npos) << c.name;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(line.find(std::string("\"time\":") + c.time + ","), std::string::npos) << line;
  }
}

TEST_F(OutsideText, AlwaysAndNeverReplaceExcludeEachOther) {
  put("one.pux", oneMember());
  const std::vector<std::vector<std::string>> cases = {
      {"-o", "-n"}, {"-n", "-o"}, {"-on"}, {"-no"}, {"-n", "-q", "-o"},
  };
  for (const auto& options : cases) {
    // Written anew each round, so that a round that did replace the file cannot spoil the next. If
    // the last option simply won, "-n -o" would leave "a" here.
    put("A.TXT", toBytes("old\n"));
    std::vector<std::string> args = {"x"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("one.pux");
    const ToolResult r = tool(args);
    EXPECT_EQ(r.status, 3) << options[0];
    EXPECT_EQ(r.err, "brimle-tool: -o and -n exclude each other\nTry 'brimle-tool --help'.\n") << options[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read("A.TXT"), "old\n") << options[0];
  }
}

// ---- Passwords ----------------------------------------------------------------------

// The tool's arguments as /proc shows them to every user, read while it waits
// for the answer to its question; then it is told to replace the file.
struct Waiting {
  std::string cmdline;
  std::string err;
  // Stays -1 when a pipe or the fork fails, which no exit status can equal.
  int status = -1;
};

// The process is forked by hand because its arguments must be read while it still runs, between
// its question and the answer.
Waiting argumentsWhileAsking(const std::string& cwd, const std::vector<std::string>& args) {
  Waiting w;
  int in[2], err[2];
  if (pipe(in) != 0 || pipe(err) != 0) return w;
  const pid_t pid = fork();
  if (pid < 0) return w;
  // The child must close its copy of in[1], or it would never see the end of its own input. The
  // loop counts on descriptors 0 to 2 being open in the test process: the pipes then lie above
  // them and the ones just set up are not closed again.
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(err[1], 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    for (int fd : {in[0], in[1], err[0], err[1], null}) close(fd);
    brimle::testing::RunOptions o;
    o.program = BRIMLE_TOOL_BINARY;
    o.args = args;
    o.cwd = cwd;
    // This must not return: the child would run on into the parent's half below.
    brimle::testing::execProgram(o);
  }
  close(in[0]);
  // While the parent holds this end open, the reads from err[0] never reach the end of the stream.
  close(err[1]);
  // If the tool has already ended, writing the answer would otherwise kill the test process. The
  // setting lasts for the rest of that process.
  signal(SIGPIPE, SIG_IGN);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buffer[4096];
  // The question may arrive in pieces, so the search runs over all that has come so far. Its last
  // words show that the tool has read its options and is about to wait. The short poll lets the
  // deadline be checked even when nothing arrives.
  while (w.err.find("[r]ename: ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{err[0], POLLIN, 0};
    if (poll(&fd, 1, 200) <= 0) continue;
    const ssize_t n = read(err[0], buffer, sizeof buffer);
    if (n <= 0) break;
    w.err.append(buffer, static_cast<size_t>(n));
  }
  // Linux serves this file from the process's own argument memory, so bytes overwritten there show
  // up here. It must be read before the answer is sent, as a process that has ended shows nothing.
  const std::string proc = "/proc/" + std::to_string(pid) + "/cmdline";
  const int fd = open(proc.c_str(), O_RDONLY);
  if (fd >= 0) {
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) w.cmdline.append(buffer, static_cast<size_t>(n));
    close(fd);
  }
  (void)!write(in[1], "y\n", 2);
  // With the input closed, a second question would meet its end instead of waiting for ever.
  close(in[1]);
  ssize_t n;
  while ((n = read(err[0], buffer, sizeof buffer)) > 0) w.err.append(buffer, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  // Waited for only after standard error is drained, so the tool cannot block on a full pipe while
  // the test waits for it.
  waitpid(pid, &status, 0);
  // A death by signal is told as the shell tells it: signal 9 gives 137.
  w.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return w;
}

TEST_F(OutsideText, APasswordOnTheCommandLineIsOverwrittenOnceRead) {
  ArchiveBuilder b;
  // Garbled with SECRET but opened with Secret, so the test also expects the case of the letters
  // not to matter.
  b.stored("A.TXT", toBytes("garbled text\n"), "SECRET").end();
  put("garbled.pux", b.bytes());
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> shown;  // the same arguments in /proc
  };
  // One star for each byte of the password: the argument keeps its length, and the option letters
  // before it stay readable.
  const Case cases[] = {
      {{"-p", "Secret"}, {"-p", "******"}},
      {{"-pSecret"}, {"-p******"}},
      {{"-qpSecret"}, {"-qp******"}},
      {{"--password=Secret"}, {"--password=******"}},
      {{"--password", "Secret"}, {"--password", "******"}},
  };
  for (const Case& c : cases) {
    // The old file is what makes the tool ask. Without it there would be no question to wait at.
    put("A.TXT", toBytes("old\n"));
    std::vector<std::string> args = {"x"};
    args.insert(args.end(), c.given.begin(), c.given.end());
    args.push_back("garbled.pux");
    const Waiting w = argumentsWhileAsking(dir_.path(), args);
    // The NULs are added as characters, since a "\0" literal would append nothing. /proc ends each
    // argument with one, the last included.
    std::string expected = std::string(BRIMLE_TOOL_BINARY) + '\0' + "x" + '\0';
    for (const std::string& a : c.shown) expected += a + '\0';
    expected += std::string("garbled.pux") + '\0';
    EXPECT_EQ(w.cmdline, expected) << c.given[0];
    EXPECT_EQ(w.status, 0) << c.given[0] << ": " << w.err;
    // A pipe echoes nothing, so the y behind the question is printed by the tool itself.
    EXPECT_EQ(w.err, "replace A.TXT? [y]es, [n]o, [A]ll, [N]one, [r]ename: y\n") << c.given[0];
    // The password was read before it was overwritten.
    EXPECT_EQ(read("A.TXT"), "garbled text\n") << c.given[0];
  }
}

TEST_F(OutsideText, APasswordFileThatOthersCanReadIsWarnedOf) {
  ArchiveBuilder b;
  b.stored("A.TXT", toBytes("garbled text\n"), "SECRET").end();
  put("garbled.pux", b.bytes());
  put("pw\x1B.txt", toBytes("secret\n"));
  const std::string warning =
      "brimle-tool: warning: the password file pw\\x1B.txt can be read by other users (chmod 600 keeps it to its "
      "owner)\n";
  struct Case {
    mode_t mode;
    bool warns;
  };
  // Only the read bits of group and others count: 0640 has one and warns, while 0622 lets others
  // write but not read and stays silent.
  const Case cases[] = {{0644, true}, {0640, true}, {0604, true}, {0600, false}, {0400, false}, {0622, false}};
  for (const Case& c : cases) {
    // Set outright, because the mode of a newly made file depends on the umask.
    ASSERT_EQ(chmod((dir_ / "pw\x1B.txt").c_str(), c.mode), 0);
    const ToolResult r = tool({"test", "--password-file", "pw\x1B.txt", "garbled.pux"});
    EXPECT_EQ(r.status, 0) << std::oct << c.mode;
    EXPECT_EQ(r.out, "OK A.TXT\ngarbled.pux: 1 member, 0 failed\n") << std::oct << c.mode;
    EXPECT_EQ(r.err, c.warns ? warning : "") << std::oct << c.mode;
  }
}

// ---- The progress line ----------------------------------------------------------------

// On a terminal the progress line names the archive, escaped like any other
// text.  The tool's output is not read for a while, so that it blocks on the
// full terminal and its work lasts past the progress line's delay.
TEST_F(OutsideText, TheProgressLineEscapesTheArchivePath) {
  const std::string path = "osc\x1B]52;c;SGVsbG8=\x07\xC2\x9B" "2J.pux";
  // The carriage return tells the progress line from the closing summary, which also starts with
  // the path but follows a newline.
  const std::string label = "\rosc\\x1B]52;c;SGVsbG8=\\x07\\xC2\\x9B2J.pux: ";
  ArchiveBuilder b;
  constexpr int kMembers = 12000;  // their lines are several times what a terminal holds
  for (int i = 0; i < kMembers; ++i) b.stored(std::to_string(i) + ".TXT", toBytes("m"));
  put(path, b.end().bytes());
  mkdir((dir_ / "out").c_str(), 0777);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"test"}, {"x", "-o", "-d", "out"}}) {
    ToolRun run;
    run.args = command;
    run.args.push_back(path);
    run.cwd = dir_.path();
    // The callback holds off reading for 1.5 seconds, during which the tool stays blocked on its
    // member lines.
    const ToolResult r = brimle::testing::runToolOnTerminal(
        run, [](int, const brimle::testing::PtyReader&) { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
    EXPECT_EQ(r.status, 0) << command[0];
    EXPECT_NE(r.out.find(label), std::string::npos) << command[0] << ": no progress line";
    // No ESC at all may appear, so the tool cannot use terminal sequences of its own to redraw the
    // line either.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\x1B'), 0) << command[0];
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\x07'), 0) << command[0];
    EXPECT_EQ(r.out.find("\xC2\x9B"), std::string::npos) << command[0];
  }
}

}  // namespace
