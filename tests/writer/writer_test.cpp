// The disk writer on its own: the decision it asks for, the statuses it
// gives and the descriptors it leaves.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "support/run.h"
#include "writer/writer.h"

namespace brimle::writer {
namespace {

// Counts the entries of /proc/self/fd, so it needs Linux's /proc. The descriptor that opendir
// itself holds is counted too, one extra in each call, so only the difference between two counts
// means something.
int openDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count;
}

const uint8_t* name(const char* text) { return reinterpret_cast<const uint8_t*>(text); }
// The length stops before the NUL, so bytes("new") spans 3 bytes and the file read back compares
// equal to toBytes("new").
std::span<const uint8_t> bytes(const char* text) { return {name(text), std::char_traits<char>::length(text)}; }

// Records what it was asked and answers as told.
struct Asker {
  bool answer = false;
  std::vector<std::string> asked;
  // Static, so that it passes as a plain callback with the Asker as its context. It dereferences
  // that context: a test that passes nullptr relies on no question being asked.
  static bool decide(void* self, const char* path) {
    auto* a = static_cast<Asker*>(self);
    a->asked.emplace_back(path);
    return a->answer;
  }
};

TEST(DiskWriter, AsksOnlyAboutAWritableRegularFileAndKeepsItWhenToldNo) {
  testing::TempDir dir;
  ::mkdir((dir / "out").c_str(), 0777);
  testing::writeFile(dir / "out/A.TXT", testing::toBytes("old"));
  ::mkdir((dir / "out/D.TXT").c_str(), 0777);
  testing::writeFile(dir / "out/R.TXT", testing::toBytes("read-only"));
  ::chmod((dir / "out/R.TXT").c_str(), 0444);

  DiskWriter w;
  // The slash at the end matters: the paths expected below are the base with the name put straight
  // behind it.
  const std::string base = dir / "out/";
  w.start(base.c_str(), host::FileIdentity{0, 0});
  Asker asker;
  OutputFile file;
  EXPECT_EQ(w.openMember(name("A.TXT"), Asker::decide, &asker, file), Status::Declined);
  EXPECT_EQ(asker.asked, std::vector<std::string>{base + "A.TXT"});
  EXPECT_EQ(testing::readFile(dir / "out/A.TXT"), testing::toBytes("old"));
  EXPECT_EQ(w.openMember(name("D.TXT"), Asker::decide, &asker, file), Status::CannotCreate);
  EXPECT_EQ(w.openMember(name("R.TXT"), Asker::decide, &asker, file), Status::CannotCreate);
  // Still the one question about A.TXT: the directory and the read-only file were refused without
  // asking.
  EXPECT_EQ(asker.asked.size(), 1u);
  // The path names the last member tried, even though opening it failed.
  EXPECT_EQ(std::string(w.path()), base + "R.TXT");

  asker.answer = true;
  ASSERT_EQ(w.openMember(name("A.TXT"), Asker::decide, &asker, file), Status::Ok);
  EXPECT_TRUE(file.write(bytes("new")));
  EXPECT_EQ(file.finish(0x6000, 0x5A21), Status::Ok);
  EXPECT_EQ(testing::readFile(dir / "out/A.TXT"), testing::toBytes("new"));
  w.finish();
}

TEST(DiskWriter, LevelsNamesAndDescriptors) {
  testing::TempDir dir;
  ::mkdir((dir / "out").c_str(), 0777);
  // Taken before the writer exists, so what is counted above it belongs to the writer and its open
  // member.
  const int before = openDescriptors();
  {
    DiskWriter w;
    const std::string base = dir / "out/";
    w.start(base.c_str(), host::FileIdentity{0, 0});
    EXPECT_EQ(w.leaveDirectory(), Status::NotNested);
    for (const char* bad : {"", ".", "..", "A/B", "A\\B", "C:X"}) {
      OutputFile file;
      EXPECT_EQ(w.openMember(name(bad), Asker::decide, nullptr, file), Status::Unsafe) << bad;
      EXPECT_EQ(w.enterDirectory(name(bad)), Status::Unsafe) << bad;
    }
    ASSERT_EQ(w.enterDirectory(name("ONE")), Status::Ok);
    ASSERT_EQ(w.enterDirectory(name("TWO")), Status::Ok);
    EXPECT_EQ(std::string(w.path()), base + "ONE/TWO/");
    // Two levels entered give three more descriptors; leaving TWO below brings that to two.
    EXPECT_EQ(openDescriptors(), before + 3);
    OutputFile file;
    ASSERT_EQ(w.openMember(name("F"), Asker::decide, nullptr, file), Status::Ok);
    // Nothing was written, yet F must exist afterwards. Its descriptor must be closed here too, or
    // the count after leaving TWO would be one too high.
    EXPECT_EQ(file.finish(0, 0x21), Status::Ok);
    EXPECT_TRUE(testing::fileExists(dir / "out/ONE/TWO/F"));
    EXPECT_EQ(w.leaveDirectory(), Status::Ok);
    EXPECT_EQ(openDescriptors(), before + 2);
    // The name of the closed level is overwritten from its parent's end.
    ASSERT_EQ(w.openMember(name("G"), Asker::decide, nullptr, file), Status::Ok);
    EXPECT_EQ(std::string(w.path()), base + "ONE/G");
    // finish closes the open member and every level.
    w.finish();
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(w.leaveDirectory(), Status::NotNested);
  }
  // Destroying the writer and the file after finish must not change the count.
  EXPECT_EQ(openDescriptors(), before);
}

TEST(DiskWriter, ABaseThatIsNoDirectoryFailsTheFirstMember) {
  testing::TempDir dir;
  testing::writeFile(dir / "file", testing::toBytes("x"));
  for (const std::string& base : {dir / "file/", dir / "missing/"}) {
    DiskWriter w;
    w.start(base.c_str(), host::FileIdentity{0, 0});
    // A bad base is not reported here: entering SUB gives Ok, and the failure comes with the first
    // openMember.
    EXPECT_EQ(w.enterDirectory(name("SUB")), Status::Ok) << base;
    OutputFile file;
    EXPECT_EQ(w.openMember(name("A"), Asker::decide, nullptr, file), Status::CannotCreate) << base;
    EXPECT_EQ(std::string(w.path()), base + "SUB/A");
  }
}

}  // namespace
}  // namespace brimle::writer
