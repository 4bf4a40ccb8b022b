// What already stands on the disk cannot make the program write anywhere
// but its output directory: links, hard links, FIFOs and directories at a
// member's or a directory's name, the archive itself as a member's target,
// and closed standard descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace brimle::e2e {
namespace {

namespace fs = std::filesystem;

const Bytes kOld = testing::toBytes("old contents, must survive\r\n");
const Bytes kNew = testing::toBytes("new contents\r\n");
const Bytes kAfter = testing::toBytes("a later member\r\n");

// Everything under a directory: for each path its kind, its bytes or link
// target, its mode and its modification time, so any change shows.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const std::string& root) {
  Snapshot s;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    const std::string path = it->path().string();
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec) + " ";
    if (S_ISLNK(st.st_mode)) {
      what += "-> " + fs::read_symlink(path).string();
    } else if (S_ISREG(st.st_mode)) {
      const Bytes b = testing::readFile(path);
      what += std::string(b.begin(), b.end());
    }
    s[path.substr(root.size())] = what;
  }
  return s;
}

// ---- What stands at a member's name ----------------------------------------------

enum class Standing { RegularFile, SecondHardLink, LinkToFile, DanglingLink, LinkToDirectory, Fifo, Directory };

struct StandingCase {
  const char* label;
  Standing standing;
  bool replaceable;  // a regular file the user may let be overwritten
};

const std::vector<StandingCase> kStandings = {
    {"regular file", Standing::RegularFile, true},
    {"file with a second hard link outside", Standing::SecondHardLink, true},
    {"symbolic link to a file outside", Standing::LinkToFile, false},
    {"dangling symbolic link", Standing::DanglingLink, false},
    {"symbolic link to a directory outside", Standing::LinkToDirectory, false},
    {"FIFO", Standing::Fifo, false},
    {"directory", Standing::Directory, false},
};

// The scene: victim/ outside the output directory with target, and out/
// with something at `name`.
void plant(Scene& scene, Standing standing, const std::string& name) {
  scene.mkdir("victim");
  scene.write("victim/target", kOld);
  scene.mkdir("out");
  const std::string at = scene.path("out/" + name);
  switch (standing) {
    case Standing::RegularFile: scene.write("out/" + name, kOld); break;
    case Standing::SecondHardLink: ASSERT_EQ(::link(scene.path("victim/target").c_str(), at.c_str()), 0); break;
    case Standing::LinkToFile: ASSERT_EQ(::symlink("../victim/target", at.c_str()), 0); break;
    case Standing::DanglingLink: ASSERT_EQ(::symlink("../victim/new", at.c_str()), 0); break;
    case Standing::LinkToDirectory: ASSERT_EQ(::symlink("../victim", at.c_str()), 0); break;
    case Standing::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); break;
    case Standing::Directory: scene.mkdir("out/" + name); break;
  }
}

// How the user lets a file be overwritten, or not.
struct Mode {
  const char* label;
  std::vector<std::string> options;
  std::string input;
  bool quiet;
};

const std::vector<Mode> kModes = {
    {"/o", {"/o"}, "", false},
    {"answer y", {}, "y\n", false},
    {"/q", {"/q"}, "y\n", true},
};

TEST(HostileDisk, WhatStandsAtAMembersName) {
  for (const StandingCase& c : kStandings) {
    for (const Mode& m : kModes) {
      const std::string label = std::string(c.label) + ", " + m.label;
      Scene scene;
      plant(scene, c.standing, "FILE.TXT");
      const Snapshot victim = snapshot(scene.path("victim"));
      struct stat before;
      ASSERT_EQ(::lstat(scene.path("out/FILE.TXT").c_str(), &before), 0) << label;

      const RunResult r = extract(scene, ArchiveBuilder().stored("FILE.TXT", kNew).stored("AFTER.TXT", kAfter).end(),
                                  m.options, {}, -1, m.input);

      EXPECT_EQ(snapshot(scene.path("victim")), victim) << label;
      EXPECT_FALSE(scene.exists("victim/new")) << label;
      if (c.replaceable && m.quiet) {
        // Quiet mode ends the run silently at an existing file.
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_EQ(r.output, "") << label;
        EXPECT_EQ(scene.read("out/FILE.TXT"), kOld) << label;
        EXPECT_FALSE(scene.exists("out/AFTER.TXT")) << label;
      } else if (c.replaceable) {
        const std::string asked = m.input.empty() ? "" : overwriteQuestion("out/FILE.TXT");
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_EQ(r.output, kBanner + asked + extracting("out/FILE.TXT") + extracting("out/AFTER.TXT")) << label;
        EXPECT_EQ(scene.read("out/FILE.TXT"), kNew) << label;
        EXPECT_EQ(scene.mtime("out/FILE.TXT"), defaultStamp()) << label;
        EXPECT_EQ(scene.read("out/AFTER.TXT"), kAfter) << label;
        // Made anew, not written in place.
        struct stat after;
        ASSERT_EQ(::lstat(scene.path("out/FILE.TXT").c_str(), &after), 0) << label;
        EXPECT_EQ(after.st_nlink, 1u) << label;
      } else {
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_EQ(r.output, m.quiet ? kAdvice : kBanner + cannotCreate("out/FILE.TXT") + kAdvice) << label;
        struct stat after;
        ASSERT_EQ(::lstat(scene.path("out/FILE.TXT").c_str(), &after), 0) << label;
        EXPECT_EQ(after.st_mode, before.st_mode) << label;
        EXPECT_EQ(after.st_ino, before.st_ino) << label;
        EXPECT_FALSE(scene.exists("out/AFTER.TXT")) << label;
      }
    }
  }
}

// A directory entry whose name stands as anything but a directory is not
// entered: the first member inside fails, nothing is made outside.
TEST(HostileDisk, WhatStandsAtADirectorysName) {
  const std::vector<StandingCase> standings = {
      {"symbolic link to a directory outside", Standing::LinkToDirectory, false},
      {"dangling symbolic link", Standing::DanglingLink, false},
      {"symbolic link to a file outside", Standing::LinkToFile, false},
      {"regular file", Standing::RegularFile, false},
      {"FIFO", Standing::Fifo, false},
      {"directory", Standing::Directory, true},
  };
  const ArchiveBuilder archive = std::move(ArchiveBuilder()
                                               .beginDirectory("DIR")
                                               .beginDirectory("SUB")
                                               .stored("DEEP.TXT", kNew)
                                               .endDirectory()
                                               .stored("IN.TXT", kNew)
                                               .endDirectory()
                                               .stored("AFTER.TXT", kAfter)
                                               .end());
  for (const StandingCase& c : standings) {
    for (const Mode& m : kModes) {
      const std::string label = std::string(c.label) + ", " + m.label;
      Scene scene;
      plant(scene, c.standing, "DIR");
      const Snapshot victim = snapshot(scene.path("victim"));
      const RunResult r = extract(scene, archive, m.options, {}, -1, m.input);
      EXPECT_EQ(snapshot(scene.path("victim")), victim) << label;
      EXPECT_FALSE(scene.exists("victim/new")) << label;
      if (c.replaceable) {
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_EQ(r.output, m.quiet ? "" : kBanner + extracting("out/DIR/SUB/DEEP.TXT") + extracting("out/DIR/IN.TXT") +
                                              extracting("out/AFTER.TXT"))
            << label;
        EXPECT_EQ(scene.read("out/DIR/SUB/DEEP.TXT"), kNew) << label;
        EXPECT_EQ(scene.read("out/AFTER.TXT"), kAfter) << label;
      } else {
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_EQ(r.output, m.quiet ? kAdvice : kBanner + cannotCreate("out/DIR/SUB/DEEP.TXT") + kAdvice) << label;
        EXPECT_EQ(scene.list("out"), std::vector<std::string>{"DIR"}) << label;
      }
    }
  }
}

// A member named like the archive, written into the archive's directory,
// fails and leaves the archive whole, asked or not; so does a hard link to
// the archive under the member's name.
TEST(HostileDisk, TheArchiveIsNeverWritten) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    std::string firstShown;  // the first member's path as printed
    std::string shown;       // the refused member's path as printed, empty in quiet mode
    bool hardLink;           // out/VICTIM.PUX is a second name of the archive
  };
  const std::vector<Case> cases = {
      {"/o, no path", {"DATA", "/o"}, "", "FIRST.TXT", "DATA.PUX", false},
      {"/o, path .", {"DATA", ".", "/o"}, "", "./FIRST.TXT", "./DATA.PUX", false},
      {"would be asked", {"DATA"}, "y\n", "FIRST.TXT", "DATA.PUX", false},
      {"quiet", {"DATA", "/q"}, "y\n", "", "", false},
      {"/o, a hard link to the archive", {"DATA", "out", "/o"}, "", "out/FIRST.TXT", "out/VICTIM.PUX", true},
  };
  for (const Case& c : cases) {
    Scene scene;
    scene.mkdir("out");
    ArchiveBuilder archive;
    archive.stored("FIRST.TXT", kAfter).stored(c.hardLink ? "VICTIM.PUX" : "DATA.PUX", kNew);
    // Big enough that a truncation in the middle of the run would show.
    archive.stored("BIG.BIN", literalBytes(300000)).end();
    scene.archive(archive);
    if (c.hardLink) {
      ASSERT_EQ(::link(scene.path("DATA.PUX").c_str(), scene.path("out/VICTIM.PUX").c_str()), 0);
    }
    const RunResult r = scene.run(c.args, c.input);
    const std::string first = c.firstShown;
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.output, c.shown.empty() ? kAdvice : kBanner + extracting(first) + cannotCreate(c.shown) + kAdvice)
        << c.label;
    EXPECT_EQ(scene.read("DATA.PUX"), archive.bytes()) << c.label;
    EXPECT_FALSE(scene.exists("BIG.BIN")) << c.label;
  }
}

// ---- Standard descriptors ------------------------------------------------------------

std::vector<std::string> memberNames(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(std::string("M") + std::to_string(i) + ".TXT");
  return names;
}

// Started with some of descriptors 0, 1 and 2 closed: no archive or output
// file takes their place.  The archive holds lines of 'y' beyond its first
// filling of the InputBuffer, where a read of the answer from the archive
// would land; out/A.TXT exists, so the question is asked.
TEST(StandardDescriptors, ClosedOnesAreTakenByNothing) {
  struct Case {
    const char* label;
    std::vector<int> closed;
  };
  const std::vector<Case> cases = {
      {"0", {0}}, {"1", {1}}, {"0 and 1", {0, 1}}, {"2", {2}}, {"0, 1 and 2", {0, 1, 2}},
  };
  for (const Case& c : cases) {
    const bool noInput = std::find(c.closed.begin(), c.closed.end(), 0) != c.closed.end();
    const bool noOutput = std::find(c.closed.begin(), c.closed.end(), 1) != c.closed.end();
    Scene scene;
    scene.mkdir("out");
    scene.write("out/A.TXT", kOld);
    ArchiveBuilder archive;
    archive.stored("A.TXT", kNew);
    const std::vector<std::string> more = memberNames(40);
    for (const std::string& name : more) archive.stored(name, kAfter);
    EntryFields skip;
    skip.type = 22;
    skip.data = Bytes(30000, 'y');
    for (size_t i = 63; i < skip.data.size(); i += 64) skip.data[i] = '\n';
    archive.entry(skip).end();
    ASSERT_EQ(archive.bytes()[20000], 'y') << "the fixture must hold a 'y' where the question would read";
    scene.archive(archive);

    RunOptions options;
    options.args = {"DATA", "out"};
    options.cwd = scene.path();
    options.input = "y\n";
    options.closed = c.closed;
    const RunResult r = testing::run(options);

    EXPECT_EQ(scene.read("DATA.PUX"), archive.bytes()) << c.label;
    if (noInput) {
      // The answer comes from /dev/null: a failed read.
      EXPECT_EQ(r.status, 1) << c.label;
      EXPECT_EQ(scene.read("out/A.TXT"), kOld) << c.label;
      EXPECT_EQ(scene.list("out"), std::vector<std::string>{"A.TXT"}) << c.label;
      if (!noOutput) {
        EXPECT_EQ(r.output, kBanner + overwriteQuestion("out/A.TXT")) << c.label;
      }
    } else {
      EXPECT_EQ(r.status, 0) << c.label;
      EXPECT_EQ(scene.read("out/A.TXT"), kNew) << c.label;
      for (const std::string& name : more) EXPECT_EQ(scene.read("out/" + name), kAfter) << c.label;
      if (!noOutput) {
        EXPECT_EQ(r.output.substr(0, kBanner.size()), kBanner) << c.label;
      }
    }
    if (noOutput) {
      EXPECT_EQ(r.output, "") << c.label;
    }
  }
}

}  // namespace
}  // namespace brimle::e2e
