// The command line as the user types it: usage errors, options, the extra
// token, the archive name and its default extension, and the output path.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace brimle::e2e {
namespace {

const Bytes kHello = testing::toBytes("hello, world\r\n");

// An archive DATA.PUX with one stored member A.TXT, and an empty directory out.
struct OneMember : Scene {
  OneMember() {
    archive(ArchiveBuilder().stored("A.TXT", kHello).end());
    mkdir("out");
  }
};

// Splits `text` at every CR LF.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find("\r\n", from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 2;
  }
}

// Checks that `output` is `before`, the usage text and the contact block, and
// gives the lines on copying that close the usage text.
std::string expectUsage(const std::string& output, const std::string& before) {
  const std::string head = before + kUsageHead;
  EXPECT_EQ(output.substr(0, head.size()), head);
  EXPECT_GE(output.size(), head.size() + kContact.size());
  if (output.size() < head.size() + kContact.size()) return "";
  EXPECT_EQ(output.substr(output.size() - kContact.size()), kContact);
  // An empty line, then seven lines of which one is empty, the last without
  // CR LF behind it.
  const std::string tail = output.substr(head.size(), output.size() - head.size() - kContact.size());
  EXPECT_EQ(tail.substr(0, 2), "\r\n");
  const std::vector<std::string> conditions = lines(tail.substr(2));
  EXPECT_EQ(conditions.size(), 7u) << tail;
  int empty = 0;
  for (const std::string& line : conditions) {
    if (line.empty()) ++empty;
    EXPECT_EQ(line.find_first_of("\r\n$"), std::string::npos) << line;
  }
  EXPECT_EQ(empty, 1) << tail;
  EXPECT_FALSE(conditions.empty() || conditions.back().empty()) << tail;
  return tail;
}

TEST(Usage, NoArgumentsShowsBannerUsageAndContact) {
  OneMember scene;
  const RunResult r = scene.run({});
  EXPECT_EQ(r.status, 1);
  expectUsage(r.output, kBanner);
}

TEST(Usage, QuietAloneShowsOnlyTheContactBlock) {
  OneMember scene;
  for (const char* quiet : {"/q", "-q", "/Q"}) {
    const RunResult r = scene.run({quiet});
    EXPECT_EQ(r.status, 1) << quiet;
    EXPECT_EQ(r.output, kContact) << quiet;
  }
}

// An option letter other than q, o and g is a usage error wherever it stands;
// the banner has not been printed yet, and nothing is extracted.
TEST(Usage, UnknownOptionLetters) {
  struct Case {
    std::vector<std::string> args;
    bool usageShown;  // false when a q earlier on the line has hidden it
  };
  const std::vector<Case> cases = {
      {{"/x", "DATA", "out"}, true},
      {{"DATA", "/x", "out"}, true},
      {{"DATA", "out", "-z"}, true},
      {{"DATA", "out", "/ox"}, true},
      {{"DATA", "out", "/o/q"}, true},  // the second '/' is no option letter
      {{"DATA", "out", "/q/o"}, false},
      {{"DATA", "out", "/qx"}, false},
      {{"-q", "DATA", "out", "/x"}, false},
  };
  std::string conditions;
  for (const Case& c : cases) {
    OneMember scene;
    const RunResult r = scene.run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << label;
    if (c.usageShown) {
      const std::string tail = expectUsage(r.output, "");
      // The same usage text every time.
      if (conditions.empty()) conditions = tail;
      EXPECT_EQ(tail, conditions) << label;
    } else {
      EXPECT_EQ(r.output, kContact) << label;
    }
    EXPECT_TRUE(scene.list("out").empty()) << label;
  }
}

TEST(Usage, OptionsWithoutArchiveNameGiveUsageAfterTheBanner) {
  OneMember scene;
  const RunResult r = scene.run({"/o", "-g"});
  EXPECT_EQ(r.status, 1);
  expectUsage(r.output, kBanner);
}

// Options and plain tokens in any order; what each line prints and whether
// A.TXT is extracted.
TEST(CommandLine, OptionsAndTokens) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string output;
  };
  const std::string normal = kBanner + extracting("out/A.TXT");
  const std::vector<Case> cases = {
      {"plain", {"DATA", "out"}, normal},
      {"quiet slash", {"/q", "DATA", "out"}, ""},
      {"quiet dash", {"DATA", "-q", "out"}, ""},
      {"quiet upper case", {"DATA", "out", "/Q"}, ""},
      {"quiet with overwrite", {"DATA", "out", "/qo"}, ""},
      {"overwrite upper case dash", {"-O", "DATA", "out"}, normal},
      {"trailing spaces", {"DATA", "out", " ", "      "}, normal},
      {"extra token", {"DATA", "out", "EXTRA"}, kFormatError + normal},
      {"extra tokens report once", {"DATA", "out", "X1", "X2", "X3"}, kFormatError + normal},
      {"option behind the extra token is not applied", {"DATA", "out", "EXTRA", "/q"}, kFormatError + normal},
      {"bad option behind the extra token is not read", {"DATA", "out", "EXTRA", "/x"}, kFormatError + normal},
      {"earlier q hides the format error", {"/q", "DATA", "out", "EXTRA"}, ""},
      {"empty password", {"DATA", "out", "/g"}, normal},
  };
  for (const Case& c : cases) {
    OneMember scene;
    const RunResult r = scene.run(c.args);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.output, c.output) << c.label;
    ASSERT_TRUE(scene.exists("out/A.TXT")) << c.label;
    EXPECT_EQ(scene.read("out/A.TXT"), kHello) << c.label;
  }
}

// Everything behind a g is the password, its letters taken as upper case;
// a later g replaces an earlier password.
TEST(CommandLine, PasswordOption) {
  struct Case {
    const char* label;
    std::vector<std::string> options;
    std::string key;  // as the archive was garbled
    bool quiet;
  };
  const std::vector<Case> cases = {
      {"q behind g is password", {"/gq"}, "Q", false},
      {"lower case taken as upper", {"/gsecret"}, "SECRET", false},
      {"mixed case and other bytes", {"-Gk3Y!x"}, "K3Y!X", false},
      {"bytes above ASCII unchanged", {"/g\xC3\xA9t\xC3\xA9"}, "\xC3\xA9T\xC3\xA9", false},
      {"later password replaces earlier", {"/gfirst", "/gsecond"}, "SECOND", false},
      {"quiet before g", {"/qgkey"}, "KEY", true},
  };
  const Bytes plain = testing::toBytes("The quick brown fox jumps over the lazy dog.");
  for (const Case& c : cases) {
    Scene scene;
    scene.archive(ArchiveBuilder().stored("G.TXT", plain, c.key).end());
    scene.mkdir("out");
    std::vector<std::string> args = {"DATA", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = scene.run(args);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.output, c.quiet ? "" : kBanner + extracting("out/G.TXT")) << c.label;
    ASSERT_TRUE(scene.exists("out/G.TXT")) << c.label;
    EXPECT_EQ(scene.read("out/G.TXT"), plain) << c.label;
  }
}

// The archive name gets ".pux" when its last component holds no '.', and is
// matched ignoring case when the exact name does not exist.
TEST(CommandLine, ArchiveName) {
  struct Case {
    const char* label;
    std::string file;  // where the archive is stored
    std::string typed;
    bool opens;
    std::string other = "";  // a second archive beside it, or none
  };
  const std::vector<Case> cases = {
      {"extension added", "data.pux", "data", true},
      {"extension matched ignoring case", "OLD.PUX", "old", true},
      {"name matched ignoring case", "Mixed.Pux", "MIXED.PUX", true},
      {"dot in the name: opened as typed", "data.dat", "data.dat", true},
      {"dot in the name: no extension added", "data.dat.pux", "data.dat", false},
      {"no dot: extension always added", "plain", "plain", false},
      {"name ending in a dot kept", "data.", "data.", true},
      {"dot in a directory does not count", "v1.0/data.pux", "v1.0/data", true},
      {"dot in a directory, file without extension", "v2.0/data", "v2.0/data", false},
      {"missing file", "other.pux", "data", false},
      {"default extension found as .PUX", "DATA.PUX", "data", true},
      {"default extension found as .PUX beside a directory name", "v1.0/NAME.PUX", "v1.0/name", true},
      // Only the component behind the last '/' decides, not the first one.
      {"dot in an inner directory does not count", "a/b.c/old.pux", "a/b.c/old", true},
      // Two archives whose names differ only in case: neither is the
      // exact name, and the match ignoring case is not one file.
      {"two names that differ only in case", "data.PUX", "DATA", false, "Data.pux"},
      {"two names that differ only in case, extension typed", "DATA.PUX", "data.pux", false, "Data.Pux"},
      // The exact name is taken before any match ignoring case, also with
      // the default extension (which is ".pux", lower case).
      {"exact name beside one that differs in case", "DATA.PUX", "DATA.PUX", true, "data.pux"},
      {"exact name with the default extension beside others", "data.pux", "data", true, "DATA.PUX"},
  };
  for (const Case& c : cases) {
    Scene scene;
    scene.mkdir("out");
    for (size_t slash = c.file.find('/'); slash != std::string::npos; slash = c.file.find('/', slash + 1))
      scene.mkdir(c.file.substr(0, slash));
    // The other archive holds another member, so opening it shows.
    if (!c.other.empty()) scene.archive(ArchiveBuilder().stored("OTHER.TXT", kHello).end(), c.other);
    scene.archive(ArchiveBuilder().stored("A.TXT", kHello).end(), c.file);
    const RunResult r = scene.run({c.typed, "out"});
    if (c.opens) {
      EXPECT_EQ(r.status, 0) << c.label;
      EXPECT_EQ(r.output, kBanner + extracting("out/A.TXT")) << c.label;
      EXPECT_TRUE(scene.exists("out/A.TXT")) << c.label;
    } else {
      EXPECT_EQ(r.status, 1) << c.label;
      EXPECT_EQ(r.output, kBanner + kCannotOpen) << c.label;
      EXPECT_TRUE(scene.list("out").empty()) << c.label;
    }
  }
}

TEST(CommandLine, ArchiveThatCannotBeOpenedIsReportedInQuietModeToo) {
  Scene scene;
  const RunResult r = scene.run({"/q", "NOSUCH"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kCannotOpen);
}

TEST(CommandLine, AbsoluteArchivePathIsAPlainToken) {
  OneMember scene;
  const RunResult r = scene.run({scene.path("DATA"), "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + extracting("out/A.TXT"));
  EXPECT_EQ(scene.read("out/A.TXT"), kHello);
}

// The output path gets a '/' unless it ends in one; without a path the
// entries go to the current directory.
TEST(CommandLine, OutputPath) {
  struct Case {
    const char* label;
    std::vector<std::string> args;  // behind the archive name
    std::string shown;              // the path in the Extracting line
  };
  const std::vector<Case> cases = {
      {"separator added", {"out"}, "out/A.TXT"},
      {"separator typed", {"out/"}, "out/A.TXT"},
      {"nested path", {"out/deep"}, "out/deep/A.TXT"},
      {"no path", {}, "A.TXT"},
      {"dot path", {"."}, "./A.TXT"},
  };
  for (const Case& c : cases) {
    OneMember scene;
    scene.mkdir("out/deep");
    std::vector<std::string> args = {"DATA"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = scene.run(args);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.output, kBanner + extracting(c.shown)) << c.label;
    ASSERT_TRUE(scene.exists(c.shown)) << c.label;
    EXPECT_EQ(scene.read(c.shown), kHello) << c.label;
  }
}

// A token beginning with '/' is a path when it names something that exists,
// or when the directory it lies in exists; the output directory itself is
// never created.
TEST(CommandLine, AbsoluteOutputPath) {
  OneMember scene;
  const std::string out = scene.path("out");
  RunResult r = scene.run({"DATA", out});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kBanner + extracting(out + "/A.TXT"));
  EXPECT_EQ(scene.read("out/A.TXT"), kHello);

  const std::string missing = scene.path("missing");
  r = scene.run({"DATA", missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kBanner + cannotCreate(missing + "/A.TXT") + kAdvice);
  EXPECT_FALSE(scene.exists("missing"));
}

TEST(CommandLine, MissingOutputDirectoryFailsAtTheFirstFile) {
  OneMember scene;
  const RunResult r = scene.run({"DATA", "nothere"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kBanner + cannotCreate("nothere/A.TXT") + kAdvice);
  EXPECT_FALSE(scene.exists("nothere"));
}

// Quiet mode hides messages only while nothing has failed: once a decoder
// error has set the exit status, every later message is shown.  The method-8
// member below has a width byte of 14, which its decoder rejects; it writes
// nothing, so its CRC of 0 still matches and the run goes on.
TEST(CommandLine, QuietModeEndsWithTheFirstFailure) {
  const std::string tooWide = "\r\nFile is compressed using more bits than I can handle.";
  const std::string invalid = "\r\n   Invalid, damaged or encrypted file.";
  for (const bool quiet : {false, true}) {
    Scene scene;
    scene.archive(ArchiveBuilder()
                      .stored("A.TXT", kHello)
                      .member(8, "WIDE.BIN", {14}, {})
                      .stored("C.TXT", kHello)
                      .end());
    scene.mkdir("out");
    const RunResult r = quiet ? scene.run({"DATA", "out", "/q"}) : scene.run({"DATA", "out"});
    EXPECT_EQ(r.status, 1) << quiet;
    EXPECT_EQ(r.output, quiet ? invalid + extracting("out/C.TXT") + kAdvice
                              : kBanner + extracting("out/A.TXT") + extracting("out/WIDE.BIN") + tooWide + invalid +
                                    extracting("out/C.TXT") + kAdvice)
        << quiet;
    EXPECT_EQ(scene.read("out/WIDE.BIN"), Bytes{}) << quiet;
    EXPECT_EQ(scene.read("out/C.TXT"), kHello) << quiet;
  }
}

// An archive that opens but cannot be read (a directory of that name).
TEST(CommandLine, DirectoryAsArchiveCannotBeOpened) {
  Scene scene;
  scene.mkdir("DIR.PUX");
  for (const bool quiet : {false, true}) {
    const RunResult r = quiet ? scene.run({"/q", "DIR"}) : scene.run({"DIR"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, quiet ? kCannotOpen : kBanner + kCannotOpen);
  }
}

// The archive becomes unreadable part of the way through (a simulated read
// fault): the run ends with the read message, in quiet mode too, and the
// member extracted before stays whole.
TEST(CommandLine, ArchiveThatBecomesUnreadable) {
  Scene scene;
  const Bytes first = literalBytes(1000, 1);
  const Bytes second = literalBytes(60000, 2);
  scene.archive(ArchiveBuilder().stored("FIRST.BIN", first).stored("SECOND.BIN", second).end());
  scene.mkdir("out");
  struct Case {
    const char* failsAfter;
    bool quiet;
    std::string output;
    bool secondStarted;
  };
  const Case cases[] = {
      {"0", false, kBanner + kCannotRead, false},
      {"0", true, kCannotRead, false},
      {"30000", false, kBanner + extracting("out/FIRST.BIN") + extracting("out/SECOND.BIN") + kCannotRead, true},
      {"30000", true, kCannotRead, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"DATA", "out", "/o"};
    if (c.quiet) args.push_back("/q");
    const RunResult r = scene.run(args, "", {{"BRIMLE_READ_FAILS_AFTER", c.failsAfter}});
    EXPECT_EQ(r.status, 1) << c.failsAfter;
    EXPECT_EQ(r.output, c.output) << c.failsAfter;
    EXPECT_EQ(scene.exists("out/SECOND.BIN"), c.secondStarted) << c.failsAfter;
    if (c.secondStarted) {
      EXPECT_EQ(scene.read("out/FIRST.BIN"), first);
      // The first chunk was handed out whole; the failed refill gave nothing.
      const size_t inFirstChunk = 20000 - (2 * kEntryHead + first.size());
      EXPECT_EQ(scene.read("out/SECOND.BIN"), Bytes(second.begin(), second.begin() + static_cast<long>(inFirstChunk)));
    }
  }
}

}  // namespace
}  // namespace brimle::e2e
