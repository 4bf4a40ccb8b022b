// The host's rename that never replaces: whatever stands at the new name
// stays, and the file keeps its old name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "support/run.h"

namespace {

namespace host = brimle::host;
using brimle::testing::TempDir;
using brimle::testing::toBytes;

// Each case gets its own directory, places one kind of object at "to" and compares its lstat
// result before and after the call. A refused rename must leave that object as it was and the
// source readable under its old name.
TEST(RenameNoReplace, RenamesOntoAFreeNameAndNeverReplaces) {
  enum class At { Nothing, File, Link, DanglingLink, Fifo, Directory };
  struct Case {
    const char* label;
    At at;
    int result;
  };
  const std::vector<Case> cases = {
      {"a free name", At::Nothing, 0},
      {"a file", At::File, host::kFileExists},
      {"a link", At::Link, host::kFileExists},
      {"a dangling link", At::DanglingLink, host::kFileExists},
      {"a FIFO", At::Fifo, host::kFileExists},
      {"a directory", At::Directory, host::kFileExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    brimle::testing::writeFile(dir / "from", toBytes("moved\n"));
    const std::string to = dir / "to";
    switch (c.at) {
      case At::Nothing: break;
      case At::File: brimle::testing::writeFile(to, toBytes("there\n")); break;
      // This link leads to the very file being moved, and the next one leads nowhere. A check that
      // followed links would take the dangling one for a free name.
      case At::Link: ASSERT_EQ(::symlink("from", to.c_str()), 0); break;
      case At::DanglingLink: ASSERT_EQ(::symlink("missing", to.c_str()), 0); break;
      case At::Fifo: ASSERT_EQ(::mkfifo(to.c_str(), 0600), 0); break;
      case At::Directory: ASSERT_EQ(::mkdir(to.c_str(), 0777), 0); break;
    }
    struct stat before {};
    // lstat looks at the name itself. With stat a dangling link would count as absent, and the
    // check of `stood` below would fail.
    const bool stood = ::lstat(to.c_str(), &before) == 0;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(host::renameNoReplaceAt(fd, "from", "to"), c.result);
    ::close(fd);
    struct stat after {};
    ASSERT_EQ(::lstat(to.c_str(), &after), 0);
    if (c.result == 0) {
      EXPECT_EQ(brimle::testing::readFile(to), toBytes("moved\n"));
      EXPECT_FALSE(brimle::testing::fileExists(dir / "from"));
    } else {
      ASSERT_TRUE(stood);
      // The same inode and mode, which includes the file type, show that the object was neither
      // replaced nor recreated.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(brimle::testing::readFile(dir / "from"), toBytes("moved\n"));
    }
    if (c.at == At::File) {
      EXPECT_EQ(brimle::testing::readFile(to), toBytes("there\n"));
    }
  }
}

}  // namespace
