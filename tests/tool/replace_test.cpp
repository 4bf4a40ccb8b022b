// brimle-tool end to end: how extraction replaces files.  A member is
// written under a temporary name and takes its own only when it came out
// whole, so an old file survives a full disk and a member that fails; a
// damaged member kept with --keep-damaged takes a free name and never
// replaces anything, the archive included.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/bytes.h"
#include "support/run.h"
#include "tool/tool_folder.h"
#include "tool/tool_run.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::badCrc;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::TempDir;
using brimle::testing::text;
using brimle::testing::toBytes;
using brimle::testing::ToolFolder;
using brimle::testing::ToolResult;
using brimle::testing::ToolRun;

// The contents of the regular file at `path`, or "(none)".
std::string contents(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "(none)";
  return text(brimle::testing::readFile(path));
}

// The hint after an archive whose every member failed its checks.
std::string hint(const std::string& archive) {
  return "brimle-tool: " + archive +
         ": no member passes its checks: garbled with a password? (-p PASSWORD or --password-file F gives it)\n";
}

struct Stat {
  bool exists;
  mode_t mode;
  ino_t inode;
};

// What stands at a path, without following a link.
Stat standing(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Stat{false, 0, 0};
  return Stat{true, st.st_mode, st.st_ino};
}

class Replace : public ToolFolder {
 protected:
  ToolResult tool(const std::vector<std::string>& args, const std::string& input = "", long fileSizeLimit = -1) {
    ToolRun run;
    run.args = args;
    run.input = input;
    run.fileSizeLimit = fileSizeLimit;
    return runInFolder(std::move(run));
  }
  std::string read(const std::string& name) { return contents(dir_ / name); }
  std::vector<std::string> list(const std::string& name = "") {
    return brimle::testing::listDirectory(name.empty() ? dir_.path() : dir_ / name);
  }
};

// ---- --keep-damaged ---------------------------------------------------------------

// Whatever stands at NAME.damaged stays as it is, with or without -o and -n;
// the damaged member takes the next free name.
TEST_F(Replace, AKeptDamagedMemberTakesAFreeNameAndReplacesNothing) {
  enum class At { Archive, ReadOnlyFile, EarlierMember, WritableFile, Link, DanglingLink, Fifo, Directory };
  struct Case {
    const char* label;
    At at;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"the archive itself", At::Archive, {}},
      {"a read-only file, -n", At::ReadOnlyFile, {"-n"}},
      {"a read-only file, -o", At::ReadOnlyFile, {"-o"}},
      {"a member extracted before it", At::EarlierMember, {"-o"}},
      {"a writable file, -o", At::WritableFile, {"-o"}},
      {"a link to a file", At::Link, {"-o"}},
      {"a dangling link", At::DanglingLink, {"-o"}},
      {"a FIFO", At::Fifo, {"-o"}},
      {"a directory", At::Directory, {"-o"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir scene;
    ArchiveBuilder b;
    if (c.at == At::EarlierMember) b.stored("B.damaged", toBytes("good member\n"));
    b.entry(badCrc("B", toBytes("damaged bytes\n"))).end();
    // The archive is named B.damaged itself in its first case; it is
    // extracted in the directory it stands in.
    const std::string archive = c.at == At::Archive ? "B.damaged" : "DATA.PUX";
    const std::string at = scene / "B.damaged";
    brimle::testing::writeFile(scene / archive, b.bytes());
    switch (c.at) {
      case At::Archive:
      case At::EarlierMember: break;
      case At::ReadOnlyFile:
        brimle::testing::writeFile(at, toBytes("precious\n"));
        ASSERT_EQ(::chmod(at.c_str(), 0444), 0);
        break;
      case At::WritableFile: brimle::testing::writeFile(at, toBytes("precious\n")); break;
      case At::Link:
        brimle::testing::writeFile(scene / "target", toBytes("precious\n"));
        ASSERT_EQ(::symlink("target", at.c_str()), 0);
        break;
      case At::DanglingLink: ASSERT_EQ(::symlink("missing", at.c_str()), 0); break;
      case At::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
      case At::Directory: ASSERT_EQ(::mkdir(at.c_str(), 0777), 0); break;
    }
    const Stat before = standing(at);
    std::vector<std::string> args = {"x", "--keep-damaged"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(archive);
    ToolRun run;
    run.args = args;
    run.cwd = scene.path();
    const ToolResult r = brimle::testing::runTool(run);
    EXPECT_EQ(r.status, 1);
    // A member extracted whole makes a password an unlikely cause.
    EXPECT_EQ(r.err, "brimle-tool: " + archive + ": B: CRC mismatch, kept as B.damaged.1\n" +
                         (c.at == At::EarlierMember ? std::string() : hint(archive)));
    EXPECT_EQ(contents(scene / "B.damaged.1"), "damaged bytes\n");
    // What stood at B.damaged is the same entry, unchanged.
    const Stat after = standing(at);
    EXPECT_TRUE(after.exists);
    if (before.exists) {
      EXPECT_EQ(after.inode, before.inode);
      EXPECT_EQ(after.mode, before.mode);
    }
    switch (c.at) {
      case At::Archive: EXPECT_EQ(contents(at), text(b.bytes())); break;
      case At::EarlierMember: EXPECT_EQ(contents(at), "good member\n"); break;
      case At::ReadOnlyFile:
      case At::WritableFile:
      case At::Link: EXPECT_EQ(contents(at), "precious\n"); break;
      case At::DanglingLink: EXPECT_FALSE(brimle::testing::fileExists(scene / "missing")); break;
      case At::Fifo:
      case At::Directory: break;
    }
    EXPECT_FALSE(brimle::testing::fileExists(scene / "B"));
  }
}

// The names are tried in turn up to NAME.damaged.99; when all are taken the
// member is removed and nothing is replaced.
TEST_F(Replace, KeptNamesAreTriedInTurnUpToTheirBound) {
  put("DATA.PUX", ArchiveBuilder().entry(badCrc("B", toBytes("damaged bytes\n"))).end().bytes());
  put("B.damaged", toBytes("0\n"));
  for (int n = 1; n <= 8; ++n) put("B.damaged." + std::to_string(n), toBytes(std::to_string(n) + "\n"));
  const ToolResult ninth = tool({"x", "--keep-damaged", "DATA.PUX"});
  EXPECT_EQ(ninth.err, "brimle-tool: DATA.PUX: B: CRC mismatch, kept as B.damaged.9\n" + hint("DATA.PUX"));
  EXPECT_EQ(read("B.damaged.9"), "damaged bytes\n");
  for (int n = 10; n <= 98; ++n) put("B.damaged." + std::to_string(n), toBytes(std::to_string(n) + "\n"));
  const ToolResult last = tool({"x", "--keep-damaged", "DATA.PUX"});
  EXPECT_EQ(last.err, "brimle-tool: DATA.PUX: B: CRC mismatch, kept as B.damaged.99\n" + hint("DATA.PUX"));
  EXPECT_EQ(read("B.damaged.99"), "damaged bytes\n");
  const ToolResult none = tool({"x", "--keep-damaged", "DATA.PUX"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "brimle-tool: DATA.PUX: B: CRC mismatch, removed\n" + hint("DATA.PUX"));
  EXPECT_EQ(list().size(), 1u + 100u);  // the archive and the hundred kept names, nothing else
  EXPECT_FALSE(brimle::testing::fileExists(dir_ / "B.damaged.100"));
  EXPECT_EQ(read("B.damaged"), "0\n");
  EXPECT_EQ(read("B.damaged.10"), "10\n");
}

// ---- Replacing a file -------------------------------------------------------------

// An existing BIG.BIN stays whole when its replacement cannot be written
// (a file size limit stands for a full disk) or fails, and nothing is left
// under a temporary name.
TEST_F(Replace, AnOldFileSurvivesAReplacementThatFails) {
  const Bytes big(200000, 'n');
  struct Case {
    const char* label;
    EntryFields member;
    std::vector<std::string> options;
    std::string input;
    long fileSizeLimit;
    std::string err;
    std::vector<std::string> files;  // in out/ afterwards
  };
  auto whole = [](const Bytes& plain) {
    EntryFields f;
    f.type = 2;
    f.name = "BIG.BIN";
    f.data = plain;
    f.crc = brimle::testing::referenceCrc16(plain);
    f.uncompressedSize = static_cast<uint32_t>(plain.size());
    return f;
  };
  // 200,000 bytes fail at the last write, when the file is closed; 3 MB
  // fail while the member is decoded (the write-behind buffer holds 1 MiB).
  const Bytes huge(3'000'000, 'h');
  const std::string replace = "replace out/BIG.BIN? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
  const std::vector<Case> cases = {
      {"-o on a full disk, the last write fails", whole(big), {"-o"}, "", 65536,
       "brimle-tool: DATA.PUX: BIG.BIN: write error, removed\n", {"BIG.BIN"}},
      {"-o, --keep-damaged on a full disk, the last write fails", whole(big), {"-o", "--keep-damaged"}, "", 65536,
       "brimle-tool: DATA.PUX: BIG.BIN: write error, removed\n", {"BIG.BIN"}},
      {"-o, --keep-damaged on a full disk, a write fails midway", whole(huge), {"-o", "--keep-damaged"}, "", 65536,
       "brimle-tool: DATA.PUX: BIG.BIN: write error, removed\n", {"BIG.BIN"}},
      {"y, then a CRC failure", badCrc("BIG.BIN", toBytes("new bytes\n")), {}, "y\n", -1,
       replace + "y\nbrimle-tool: DATA.PUX: BIG.BIN: CRC mismatch, removed\n" + hint("DATA.PUX"), {"BIG.BIN"}},
      {"-o, --keep-damaged, then a CRC failure", badCrc("BIG.BIN", toBytes("new bytes\n")), {"-o", "--keep-damaged"}, "", -1,
       "brimle-tool: DATA.PUX: BIG.BIN: CRC mismatch, kept as out/BIG.BIN.damaged\n" + hint("DATA.PUX"), {"BIG.BIN", "BIG.BIN.damaged"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir scene;
    brimle::testing::writeFile(scene / "DATA.PUX", ArchiveBuilder().entry(c.member).end().bytes());
    ASSERT_EQ(::mkdir((scene / "out").c_str(), 0777), 0);
    brimle::testing::writeFile(scene / "out/BIG.BIN", toBytes("old file\n"));
    std::vector<std::string> args = {"x", "-d", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("DATA.PUX");
    ToolRun run;
    run.args = args;
    run.cwd = scene.path();
    run.input = c.input;
    run.fileSizeLimit = c.fileSizeLimit;
    const ToolResult r = brimle::testing::runTool(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(contents(scene / "out/BIG.BIN"), "old file\n");
    EXPECT_EQ(brimle::testing::listDirectory(scene / "out"), c.files);
  }
}

// A member that comes out whole replaces the old file by a rename: a second
// hard link to the old file keeps the old contents, and nothing is left under
// a temporary name.
TEST_F(Replace, AWholeMemberReplacesTheOldFileByARename) {
  put("DATA.PUX", ArchiveBuilder().stored("A.TXT", toBytes("new\n")).end().bytes());
  put("A.TXT", toBytes("old\n"));
  ASSERT_EQ(::link((dir_ / "A.TXT").c_str(), (dir_ / "LINK.TXT").c_str()), 0);
  const ToolResult r = tool({"x", "DATA.PUX"}, "y\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read("A.TXT"), "new\n");
  EXPECT_EQ(read("LINK.TXT"), "old\n");
  EXPECT_EQ(list(), (std::vector<std::string>{"A.TXT", "DATA.PUX", "LINK.TXT"}));
}

}  // namespace
