// The disk writer's replacement rules on their own: a member is written
// under a temporary name and takes its own at the end only when what stands
// there is still what openMember found.  Something that comes to the name
// while the member is written (which no run of a program can time) is left
// as it is.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "support/run.h"
#include "writer/writer.h"

namespace brimle::writer {
namespace {

const uint8_t* name(const char* text) { return reinterpret_cast<const uint8_t*>(text); }
std::span<const uint8_t> bytes(const char* text) { return {name(text), std::char_traits<char>::length(text)}; }

bool yes(void*, const char*) { return true; }

std::string text(const testing::Bytes& b) { return std::string(b.begin(), b.end()); }

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The name the writer gives its n-th temporary file in this process.
std::string temporaryName(unsigned n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, ".brimle-%08x%04x", static_cast<unsigned>(::getpid()), n);
  return buffer;
}

enum class Comes { Nothing, Link, Fifo, Directory, OtherFile, Removed, ReadOnly };

void plant(Comes what, const std::string& at) {
  switch (what) {
    case Comes::Nothing: break;
    case Comes::Link: ASSERT_EQ(::symlink("elsewhere", at.c_str()), 0); break;
    case Comes::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
    case Comes::Directory: ASSERT_EQ(::mkdir(at.c_str(), 0777), 0); break;
    case Comes::OtherFile:
      ASSERT_EQ(::unlink(at.c_str()), 0);
      testing::writeFile(at, testing::toBytes("came meanwhile\n"));
      break;
    case Comes::Removed: ASSERT_EQ(::unlink(at.c_str()), 0); break;
    case Comes::ReadOnly: ASSERT_EQ(::chmod(at.c_str(), 0444), 0); break;
  }
}

TEST(Replacing, TheMemberTakesItsNameOnlyWhenWhatStandsThereIsWhatOpenFound) {
  struct Case {
    const char* label;
    bool oldFile;  // a file stood at the name when the member was opened
    Comes comes;   // what happens at the name while the member is written
    Status closed;
  };
  const std::vector<Case> cases = {
      {"missing, stays missing", false, Comes::Nothing, Status::Ok},
      {"missing, then a link", false, Comes::Link, Status::CannotCreate},
      {"missing, then a FIFO", false, Comes::Fifo, Status::CannotCreate},
      {"missing, then a directory", false, Comes::Directory, Status::CannotCreate},
      {"old file, stays", true, Comes::Nothing, Status::Ok},
      {"old file, removed", true, Comes::Removed, Status::Ok},
      {"old file, another file in its place", true, Comes::OtherFile, Status::CannotCreate},
      {"old file, made read-only", true, Comes::ReadOnly, Status::CannotCreate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir dir;
    const std::string at = dir / "A.TXT";
    if (c.oldFile) {
      testing::writeFile(at, testing::toBytes("old\n"));
      ASSERT_EQ(::link(at.c_str(), (dir / "LINK").c_str()), 0);
    }
    DiskWriter w;
    const std::string base = dir.path() + "/";
    w.start(base.c_str(), host::FileIdentity{0, 0});
    OutputFile file;
    ASSERT_EQ(w.openMember(name("A.TXT"), yes, nullptr, file), Status::Ok);
    EXPECT_TRUE(file.write(bytes("new\n")));
    // Until the end the old file is as it was.
    if (c.oldFile) {
      EXPECT_EQ(text(testing::readFile(at)), "old\n");
    }
    plant(c.comes, at);
    const ino_t standing = inodeOf(at);
    EXPECT_EQ(file.finish(0x6000, 0x5A21), c.closed);
    w.finish();
    std::vector<std::string> expected = {"A.TXT"};
    if (c.oldFile) expected.push_back("LINK");
    EXPECT_EQ(testing::listDirectory(dir.path()), expected);  // no temporary name left
    if (c.closed == Status::Ok) {
      EXPECT_EQ(text(testing::readFile(at)), "new\n");
    } else {
      EXPECT_EQ(inodeOf(at), standing);  // what came is left as it is
    }
    if (c.oldFile) {
      EXPECT_EQ(text(testing::readFile(dir / "LINK")), "old\n");
    }
  }
}

// Whatever ends the member before it takes its name (a write that failed,
// a run that ends) removes its temporary file and leaves the old one.
TEST(Replacing, AMemberThatDoesNotTakeItsNameLeavesNoTemporaryFile) {
  for (const bool discard : {false, true}) {
    testing::TempDir dir;
    testing::writeFile(dir / "A.TXT", testing::toBytes("old\n"));
    DiskWriter w;
    const std::string base = dir.path() + "/";
    w.start(base.c_str(), host::FileIdentity{0, 0});
    OutputFile file;
    ASSERT_EQ(w.openMember(name("A.TXT"), yes, nullptr, file), Status::Ok);
    EXPECT_TRUE(file.write(bytes("new\n")));
    const std::vector<std::string> during = testing::listDirectory(dir.path());
    ASSERT_EQ(during.size(), 2u) << discard;
    // The temporary name is longer than any archive name (13 bytes) and
    // begins with '.', which no DOS name does.
    EXPECT_EQ(during[0].rfind(".brimle-", 0), 0u) << during[0];
    EXPECT_GT(during[0].size(), 13u);
    if (discard) {
      EXPECT_EQ(file.discard(false), Status::Ok);
    } else {
      w.finish();
    }
    EXPECT_EQ(testing::listDirectory(dir.path()), std::vector<std::string>{"A.TXT"}) << discard;
    EXPECT_EQ(text(testing::readFile(dir / "A.TXT")), "old\n") << discard;
  }
}

// Something at the temporary name the writer tries first (a link, a file)
// is passed over, never opened or replaced.
TEST(Replacing, ATakenTemporaryNameIsPassedOver) {
  testing::TempDir dir;
  DiskWriter w;
  const std::string base = dir.path() + "/";
  w.start(base.c_str(), host::FileIdentity{0, 0});
  // The writer counts its temporary names from 0.
  testing::writeFile(dir / "victim", testing::toBytes("victim\n"));
  ASSERT_EQ(::symlink("victim", (dir / temporaryName(0)).c_str()), 0);
  testing::writeFile(dir / temporaryName(1), testing::toBytes("taken\n"));
  OutputFile file;
  ASSERT_EQ(w.openMember(name("A.TXT"), yes, nullptr, file), Status::Ok);
  EXPECT_TRUE(testing::fileExists(dir / temporaryName(2)));
  EXPECT_TRUE(file.write(bytes("new\n")));
  EXPECT_EQ(file.finish(0x6000, 0x5A21), Status::Ok);
  w.finish();
  EXPECT_EQ(text(testing::readFile(dir / "A.TXT")), "new\n");
  EXPECT_EQ(text(testing::readFile(dir / "victim")), "victim\n");
  EXPECT_EQ(text(testing::readFile(dir / temporaryName(1))), "taken\n");
  EXPECT_FALSE(testing::fileExists(dir / temporaryName(2)));
}

// Absolute names are refused by the name rule alone (checked here without
// the disk, since a name let through would land outside any test folder).
TEST(Replacing, AbsoluteNamesAreRefused) {
  for (const char* bad : {"/tmp/BRMEVIL", "/", "/X"})
    EXPECT_FALSE(isSafeName(name(bad), static_cast<unsigned>(std::char_traits<char>::length(bad)))) << bad;
}

}  // namespace
}  // namespace brimle::writer
