// The C API's extraction: every rule of the disk writer through
// brimle_extract and brimle_extract_entry (no link followed, unsafe names
// refused, replace only by rename and only as the policy says, never the
// archive itself, dates, kept damaged members, a cut archive), the result
// callback's calls in order, the options, and archives extracted at once in
// separate threads.  Each test writes into a folder of its own.
#include "brimle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_builder.h"
#include "support/bytes.h"
#include "support/folder.h"

namespace {

namespace fs = std::filesystem;
using brimle::testing::ArchiveBuilder;
using brimle::testing::badCrc;
using brimle::testing::Bytes;
using brimle::testing::dosDate;
using brimle::testing::dosTime;
using brimle::testing::EntryFields;
using brimle::testing::Folder;
using brimle::testing::letters;
using brimle::testing::readText;
using brimle::testing::referenceCrc16;
using brimle::testing::toBytes;
using brimle::testing::writeText;

// The date and time the builder gives every entry: 2025-01-01 12:00:00.
constexpr uint16_t kBuilderDate = 0x5A21;
// Split as dosMoment splits it, 0x6000 has 12 in its top five bits and zero in the minute and
// second bits. The date word above gives 45 years past 1980, month 1, day 1.
constexpr uint16_t kBuilderTime = 0x6000;

// The stream is closed when it goes out of scope, so the bytes have been handed to the system
// before a caller opens the same path as an archive. Binary mode keeps them unchanged.
void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every name under `root`, sorted, relative to it: a directory with a '/'
// behind it, a symbolic link with an '@'.
std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> names;
  // By default this iterator lists a link to a directory but does not go into it, so files reached
  // through such a link do not appear below its name.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // The path as listed (fs::relative would resolve the links).
    std::string name = it->path().string().substr(root.size() + 1);
    // The link test has to come first: is_directory() follows links, so a link to a directory
    // would otherwise be listed with '/' and look like a real one.
    if (it->is_symlink()) name += "@";
    else if (it->is_directory()) name += "/";
    names.push_back(name);
  }
  // The iterator gives no fixed order, and the tests compare whole lists. The marks are part of
  // the sorted text, and bytes compare as unsigned, so a name starting with 0xC3 comes after the
  // ASCII ones.
  std::sort(names.begin(), names.end());
  return names;
}

// The moment of a DOS date and time word in local time, as a file gets it.
time_t dosMoment(uint16_t date, uint16_t time) {
  // Example: the time word 0xBF7D holds 23 in its top five bits, 59 in the next six and 29 in the
  // last five, which gives 23:59:58.
  struct tm t {};
  // The word counts in steps of two seconds, so an odd second cannot be expressed, and expected
  // times have to use even ones.
  t.tm_sec = (time & 0x1F) * 2;
  t.tm_min = (time >> 5) & 0x3F;
  t.tm_hour = time >> 11;
  t.tm_mday = date & 0x1F;
  // DOS months run from 1 to 12 and tm_mon from 0 to 11.
  t.tm_mon = ((date >> 5) & 0x0F) - 1;
  // DOS years count from 1980 and tm_year from 1900, hence the 80: a stored 19 becomes 99, the
  // year 1999.
  t.tm_year = (date >> 9) + 80;
  // A negative value makes mktime work out whether summer time holds on that date. A fixed 0 would
  // put summer dates an hour off in zones that have it.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Uses lstat, so a link would give its own date and not its target's. If the call fails, the test
// is marked as failed and the zeroed struct gives 0; the check is a non-fatal one because a fatal
// one cannot be used in a function that returns a value.
time_t modified(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mtime;
}

// One call of the result callback, its path relative to the folder
// extracted into.
struct Got {
  std::string path;
  int outcome;
  int status;
  // The entry's path inside the archive. It differs from `path` where the file on disk gets
  // another name or place, as with "BAD.damaged" for BAD or "DEEP" for A/B/DEEP.
  std::string entryPath;
  // Lets a test compare the whole list of calls at once, so a missing, extra or reordered call
  // fails it as well as a wrong field does.
  bool operator==(const Got&) const = default;
};

// GoogleTest finds this by its name and argument type when a comparison fails, so it has to stay
// in the namespace of Got. Without it a mismatch would be printed as raw bytes.
void PrintTo(const Got& g, std::ostream* os) {
  *os << "{'" << g.path << "' outcome " << g.outcome << " status " << g.status << " entry '" << g.entryPath << "'}";
}

// Collects the results and answers the questions in turn.
struct Calls {
  // Left empty by tests that do not look at the results' paths. An empty prefix matches at
  // position 0 and removes nothing, so those paths stay as the library gave them.
  std::string prefix;           // the dir given, with its '/'
  std::vector<Got> results;
  std::vector<int> answers;     // the ask callback's answers, in turn
  // The paths asked about, in order and with the folder still in front, unlike the paths in
  // `results`.
  std::vector<std::string> asked;
  std::vector<uint64_t> progress;  // bytes_written of each progress call
  std::vector<uint64_t> consumed;  // bytes_consumed of each progress call

  // The C API takes plain function pointers, so the callbacks are static and find their object
  // through `user`. Path and entry path are stored as strings of their own, so the list does not
  // depend on the library's pointers after the call returns.
  static void onResult(void* user, const brimle_extract_result* r) {
    auto* c = static_cast<Calls*>(user);
    std::string path = r->path;
    // With a start position of 0, rfind can match only at the beginning, so a prefix that turns up
    // further along in the path is left alone.
    if (path.rfind(c->prefix, 0) == 0) path = path.substr(c->prefix.size());
    c->results.push_back(Got{path, static_cast<int>(r->outcome), r->status, r->entry->path});
  }
  static int onAsk(void* user, const brimle_entry*, const char* path) {
    auto* c = static_cast<Calls*>(user);
    c->asked.push_back(path);
    // The path has already been added, so the first question sees a size of 1 and takes
    // answers[0]. With one answer given, a second question sees 2 > 1 and gets BRIMLE_REPLACE_NO,
    // so a question too many shows in the count and replaces nothing.
    const int answer = c->asked.size() <= c->answers.size() ? c->answers[c->asked.size() - 1] : BRIMLE_REPLACE_NO;
    return answer;
  }
  static void onProgress(void* user, const brimle_entry*, uint64_t written, uint64_t consumed) {
    auto* c = static_cast<Calls*>(user);
    c->progress.push_back(written);
    c->consumed.push_back(consumed);
  }

  // The options point back at this object through `user`, so it must outlive the extraction and
  // stay where it is. The ask callback is set under every policy, which lets a test show that a
  // policy asks nothing: `asked` then stays empty.
  brimle_extract_options options(unsigned flags = 0, unsigned overwrite = BRIMLE_OVERWRITE_NEVER) {
    brimle_extract_options o;
    BRIMLE_EXTRACT_OPTIONS_INIT(&o);
    o.flags = flags;
    o.overwrite = overwrite;
    o.ask = onAsk;
    o.result = onResult;
    o.progress = onProgress;
    o.user = this;
    return o;
  }
};

// A failed open marks the test as failed but does not stop it, so the result can still be null;
// extractAll checks for that.
brimle_archive* openBytes(const Bytes& bytes, const brimle_open_options* options = nullptr) {
  brimle_archive* a = nullptr;
  EXPECT_EQ(brimle_open_memory_ex(&a, bytes.data(), bytes.size(), options), BRIMLE_OK);
  return a;
}

// Extracts the whole archive in memory into `dir`; gives brimle_extract's status.
int extractAll(const Bytes& bytes, const std::string& dir, const brimle_extract_options* options) {
  // The handle lasts for this call alone. A test of something the handle keeps between
  // extractions, such as an answer for all, has to open its own.
  brimle_archive* a = openBytes(bytes);
  if (a == nullptr) return BRIMLE_ERR_OPEN;
  const int status = brimle_extract(a, dir.c_str(), options);
  brimle_close(a);
  return status;
}

// ---- Files, directories, names and dates ----------------------------------------

TEST(Extract, WritesEveryMemberAndDirectoryWithItsDateAndCodePageName) {
  Folder f;
  const Bytes one = toBytes("the first member\n");
  const Bytes two = Bytes(3000, 'z');
  EntryFields dated = brimle::testing::fields(2, "ONE.TXT", one, referenceCrc16(one));
  dated.uncompressedSize = static_cast<uint32_t>(one.size());
  // Differs from the builder's date in every part, so a writer that ignored the entry's own date,
  // or gave one date to all files, would be noticed.
  dated.date = dosDate(1999, 12, 31);
  dated.time = dosTime(23, 59, 58);
  const Bytes archive = ArchiveBuilder()
                            .entry(dated)
                            .beginDirectory("SUB")
                            .runLength("\x81" "BER.TXT", two)
                            .beginDirectory("INNER")
                            .endDirectory()
                            .endDirectory()
                            .end()
                            .bytes();
  fs::create_directory(f.at("out"));
  Calls calls;
  calls.prefix = f.at("out") + "/";
  const brimle_extract_options o = calls.options();
  brimle_archive* a = openBytes(archive);
  ASSERT_EQ(brimle_extract(a, f.at("out").c_str(), &o), BRIMLE_OK);
  // Every directory has its date once the extraction is done, before the
  // handle is closed.
  EXPECT_EQ(modified(f.at("out/SUB")), dosMoment(kBuilderDate, kBuilderTime));
  brimle_close(a);
  // The name byte 0x81 comes out as the UTF-8 pair C3 BC. The literals are split before "BER"
  // because B and E are hex digits and would be read as part of the escape. INNER holds nothing
  // and is still made.
  EXPECT_EQ(tree(f.at("out")), (std::vector<std::string>{"ONE.TXT", "SUB/", "SUB/INNER/", "SUB/\xC3\xBC" "BER.TXT"}));
  EXPECT_EQ(readText(f.at("out/ONE.TXT")), "the first member\n");
  EXPECT_EQ(readText(f.at("out/SUB/\xC3\xBC" "BER.TXT")), std::string(3000, 'z'));
  EXPECT_EQ(modified(f.at("out/ONE.TXT")), dosMoment(dosDate(1999, 12, 31), dosTime(23, 59, 58)));
  EXPECT_EQ(modified(f.at("out/SUB/\xC3\xBC" "BER.TXT")), dosMoment(kBuilderDate, kBuilderTime));
  // A directory is stamped after its contents are written.
  EXPECT_EQ(modified(f.at("out/SUB")), dosMoment(kBuilderDate, kBuilderTime));
  EXPECT_EQ(modified(f.at("out/SUB/INNER")), dosMoment(kBuilderDate, kBuilderTime));
  // The callback is called for the two members and not for the directories SUB and INNER, which
  // were made without trouble.
  EXPECT_EQ(calls.results, (std::vector<Got>{{"ONE.TXT", BRIMLE_EXTRACT_WRITTEN, BRIMLE_OK, "ONE.TXT"},
                                             {"SUB/\xC3\xBC" "BER.TXT", BRIMLE_EXTRACT_WRITTEN, BRIMLE_OK,
                                              "SUB/\xC3\xBC" "BER.TXT"}}));
}

TEST(Extract, ReportsEveryMemberInOrderWithItsOutcomeAndStatus) {
  Folder f;
  const Bytes data = toBytes("data bytes");
  // The data and its CRC agree; it is the size claimed below that is wrong. The member therefore
  // fails with BRIMLE_ERR_SIZE, where BAD fails with BRIMLE_ERR_CRC.
  EntryFields shortMember = brimle::testing::fields(2, "SHORT", data, referenceCrc16(data));
  shortMember.uncompressedSize = 50;  // claims more than its data gives
  const Bytes archive = ArchiveBuilder()
                            .stored("GOOD", data)
                            .stored("..", data)
                            .beginDirectory("A:B")
                            .stored("IN", data)
                            .beginDirectory("DEEPER")
                            .stored("IN2", data)
                            .endDirectory()
                            .endDirectory()
                            .entry(badCrc("BAD", data, 0x5555))
                            .stored("KEEP", data)
                            .entry(shortMember)
                            .description("an informational entry")
                            .beginDirectory("D")
                            .stored("X", data)
                            .endDirectory()
                            .end()
                            .bytes();
  fs::create_directory(f.at("out"));
  // Under the policy of never replacing, this file makes the archive's KEEP a declined member.
  // That is a result with BRIMLE_OK and does not count as a failure.
  writeText(f.at("out/KEEP"), "kept as it was");
  Calls calls;
  calls.prefix = f.at("out") + "/";
  const brimle_extract_options o = calls.options(0, BRIMLE_OVERWRITE_NEVER);
  // The first member that failed gives the status.
  EXPECT_EQ(extractAll(archive, f.at("out"), &o), BRIMLE_ERR_WRITE);
  // A directory with a refused name gets one call of its own, and the members below it, at both
  // depths, get BRIMLE_EXTRACT_UNSAFE_DIRECTORY. DEEPER gets no call, nor does the description.
  // D/X is written again, so the refusal ends where A:B ends.
  EXPECT_EQ(calls.results, (std::vector<Got>{
                               {"GOOD", BRIMLE_EXTRACT_WRITTEN, BRIMLE_OK, "GOOD"},
                               {"..", BRIMLE_EXTRACT_UNSAFE_NAME, BRIMLE_ERR_WRITE, ".."},
                               {"A:B", BRIMLE_EXTRACT_UNSAFE_NAME, BRIMLE_ERR_WRITE, "A:B"},
                               {"A:B/IN", BRIMLE_EXTRACT_UNSAFE_DIRECTORY, BRIMLE_ERR_WRITE, "A:B/IN"},
                               {"A:B/DEEPER/IN2", BRIMLE_EXTRACT_UNSAFE_DIRECTORY, BRIMLE_ERR_WRITE, "A:B/DEEPER/IN2"},
                               {"BAD", BRIMLE_EXTRACT_DAMAGED_REMOVED, BRIMLE_ERR_CRC, "BAD"},
                               {"KEEP", BRIMLE_EXTRACT_DECLINED, BRIMLE_OK, "KEEP"},
                               {"SHORT", BRIMLE_EXTRACT_DAMAGED_REMOVED, BRIMLE_ERR_SIZE, "SHORT"},
                               {"D/X", BRIMLE_EXTRACT_WRITTEN, BRIMLE_OK, "D/X"},
                           }));
  EXPECT_EQ(tree(f.at("out")), (std::vector<std::string>{"D/", "D/X", "GOOD", "KEEP"}));
  EXPECT_EQ(readText(f.at("out/KEEP")), "kept as it was");
  // Nothing was made next to the folder either.
  EXPECT_EQ(tree(f.path), (std::vector<std::string>{"out/", "out/D/", "out/D/X", "out/GOOD", "out/KEEP"}));
}

// ---- Links ----------------------------------------------------------------------

TEST(Extract, ALinkAtAMemberOrDirectoryNameIsNeverFollowed) {
  // Runs under both policies because permission to replace files must not turn into permission to
  // write through a link.
  for (const unsigned policy : {BRIMLE_OVERWRITE_NEVER, BRIMLE_OVERWRITE_ALWAYS}) {
    SCOPED_TRACE(policy);
    Folder f;
    fs::create_directory(f.at("outside"));
    fs::create_directory(f.at("out"));
    writeText(f.at("outside/target"), "secret");
    // Three kinds of link: to a file, to nothing, and to a directory. Each would lead a careless
    // write outside: into target, into a newly made "none", or to a new file F in the outside
    // folder.
    fs::create_symlink("../outside/target", f.at("out/M"));
    fs::create_symlink("../outside/none", f.at("out/N"));
    fs::create_symlink("../outside", f.at("out/D"));
    const Bytes archive = ArchiveBuilder()
                              .stored("M", toBytes("new"))
                              .stored("N", toBytes("new"))
                              .beginDirectory("D")
                              .stored("F", toBytes("new"))
                              .endDirectory()
                              .end()
                              .bytes();
    Calls calls;
    calls.prefix = f.at("out") + "/";
    const brimle_extract_options o = calls.options(0, policy);
    EXPECT_EQ(extractAll(archive, f.at("out"), &o), BRIMLE_ERR_WRITE);
    // The outcome is the same under both policies: a link is neither followed nor replaced by the
    // new file. The member F fails because its directory D is a link.
    EXPECT_EQ(calls.results, (std::vector<Got>{{"M", BRIMLE_EXTRACT_CANNOT_CREATE, BRIMLE_ERR_WRITE, "M"},
                                               {"N", BRIMLE_EXTRACT_CANNOT_CREATE, BRIMLE_ERR_WRITE, "N"},
                                               {"D/F", BRIMLE_EXTRACT_CANNOT_CREATE, BRIMLE_ERR_WRITE, "D/F"}}));
    // The links are still links, and the outside folder has gained neither "none" nor "F".
    EXPECT_EQ(tree(f.path), (std::vector<std::string>{"out/", "out/D@", "out/M@", "out/N@", "outside/",
                                                      "outside/target"}));
    EXPECT_EQ(readText(f.at("outside/target")), "secret");
  }
}

// ---- Existing files ---------------------------------------------------------------

struct ReplaceCase {
  const char* name;
  unsigned policy;
  // Used up by the questions in archive order. The read-only R lies between A and B and takes
  // none, so the second answer belongs to B.
  std::vector<int> answers;
  bool aReplaced, bReplaced;
  // How many questions the whole extraction may ask. An answer for all, or for none, leaves it at
  // 1 although two files exist that could be replaced.
  size_t questions;
};

TEST(Extract, AnExistingFileIsReplacedOnlyByRenameAndOnlyAsThePolicySays) {
  // The answer 7 is no known value and counts as a plain no: A stays, and B is still asked about
  // and replaced by the yes that follows.
  const ReplaceCase cases[] = {
      {"never", BRIMLE_OVERWRITE_NEVER, {}, false, false, 0},
      {"always", BRIMLE_OVERWRITE_ALWAYS, {}, true, true, 0},
      {"yes then no", BRIMLE_OVERWRITE_ASK, {BRIMLE_REPLACE_YES, BRIMLE_REPLACE_NO}, true, false, 2},
      {"no then yes", BRIMLE_OVERWRITE_ASK, {BRIMLE_REPLACE_NO, BRIMLE_REPLACE_YES}, false, true, 2},
      {"all", BRIMLE_OVERWRITE_ASK, {BRIMLE_REPLACE_ALL}, true, true, 1},
      {"none", BRIMLE_OVERWRITE_ASK, {BRIMLE_REPLACE_NONE}, false, false, 1},
      {"an unknown answer", BRIMLE_OVERWRITE_ASK, {7, BRIMLE_REPLACE_YES}, false, true, 2},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that files replaced in one case do not become the old files
    // of the next.
    Folder f;
    fs::create_directory(f.at("out"));
    writeText(f.at("out/A"), "old a");
    writeText(f.at("out/B"), "old b");
    writeText(f.at("out/R"), "read-only");
    ASSERT_EQ(::chmod(f.at("out/R").c_str(), 0444), 0);
    // A second name of A's file: a file written in place would change it too.
    ASSERT_EQ(::link(f.at("out/A").c_str(), f.at("out/A.LINK").c_str()), 0);
    const Bytes archive = ArchiveBuilder()
                              .stored("A", toBytes("new a"))
                              .stored("R", toBytes("new r"))
                              .stored("B", toBytes("new b"))
                              .end()
                              .bytes();
    Calls calls;
    calls.prefix = f.at("out") + "/";
    calls.answers = c.answers;
    const brimle_extract_options o = calls.options(0, c.policy);
    // R cannot be replaced under any of the policies, so the status is BRIMLE_ERR_WRITE even where
    // A and B were both written or both declined.
    EXPECT_EQ(extractAll(archive, f.at("out"), &o), BRIMLE_ERR_WRITE);  // R
    EXPECT_EQ(readText(f.at("out/A")), c.aReplaced ? "new a" : "old a");
    EXPECT_EQ(readText(f.at("out/B")), c.bReplaced ? "new b" : "old b");
    // A replaced by rename is a new file under the old name, so the second name still leads to the
    // old contents. Writing into the existing file would have changed both.
    EXPECT_EQ(readText(f.at("out/A.LINK")), "old a");
    // A read-only file is never replaced (root could write it), nor asked about.
    EXPECT_EQ(readText(f.at("out/R")), "read-only");
    EXPECT_EQ(calls.asked.size(), c.questions);
    if (!calls.asked.empty()) {
      EXPECT_EQ(calls.asked[0], f.at("out/A"));
    }
    const auto outcome = [](bool replaced) { return replaced ? BRIMLE_EXTRACT_WRITTEN : BRIMLE_EXTRACT_DECLINED; };
    // Stops the test here if the number differs, since the lines below index the list.
    ASSERT_EQ(calls.results.size(), 3u);
    EXPECT_EQ(calls.results[0].outcome, outcome(c.aReplaced));
    EXPECT_EQ(calls.results[1].outcome, BRIMLE_EXTRACT_CANNOT_CREATE);
    EXPECT_EQ(calls.results[2].outcome, outcome(c.bReplaced));
    // Shows as well that no temporary file is left behind, whether the file was replaced, declined
    // or refused.
    EXPECT_EQ(tree(f.at("out")), (std::vector<std::string>{"A", "A.LINK", "B", "R"}));
  }
}

TEST(Extract, AnAnswerForAllHoldsForTheHandlesLaterExtractions) {
  Folder f;
  fs::create_directory(f.at("out"));
  writeText(f.at("out/A"), "old a");
  writeText(f.at("out/B"), "old b");
  const Bytes archive = ArchiveBuilder().stored("A", toBytes("new a")).stored("B", toBytes("new b")).end().bytes();
  Calls calls;
  // One answer for two existing files. If the handle forgot it, the second question would get the
  // fallback no and B would still stay old, so the count of questions below is what proves the
  // point.
  calls.answers = {BRIMLE_REPLACE_NONE};
  const brimle_extract_options o = calls.options(0, BRIMLE_OVERWRITE_ASK);
  brimle_archive* a = openBytes(archive);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  // A declined member is no failure: the call gives BRIMLE_OK although nothing was written.
  EXPECT_EQ(brimle_extract_entry(a, f.at("out").c_str(), &o), BRIMLE_OK);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_EQ(brimle_extract_entry(a, f.at("out").c_str(), &o), BRIMLE_OK);
  brimle_close(a);
  EXPECT_EQ(calls.asked.size(), 1u);
  EXPECT_EQ(readText(f.at("out/B")), "old b");
}

// ---- The archive itself -------------------------------------------------------------

TEST(Extract, TheArchiveBeingReadIsNeverWrittenWhenItsFileIsKnown) {
  enum class From { path, fd, memory };
  struct Case {
    const char* name;
    From from;
    int outcome;
  };
  const Case cases[] = {
      {"a path", From::path, BRIMLE_EXTRACT_CANNOT_CREATE},
      {"a descriptor", From::fd, BRIMLE_EXTRACT_CANNOT_CREATE},
      // Bytes in memory are no file: the same name is then just a file.
      {"memory", From::memory, BRIMLE_EXTRACT_WRITTEN},
  };
  // The member bears the name of the archive's own file, and its text differs from the archive's
  // bytes, so the contents afterwards show which of the two is on disk.
  const Bytes archive = ArchiveBuilder().stored("SELF.PUX", toBytes("not the archive")).end().bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    fs::create_directory(f.at("out"));
    const std::string self = f.at("out/SELF.PUX");
    writeBytes(self, archive);
    brimle_archive* a = nullptr;
    int fd = -1;
    switch (c.from) {
      case From::path: ASSERT_EQ(brimle_open_path(&a, self.c_str(), nullptr), BRIMLE_OK); break;
      case From::fd:
        fd = ::open(self.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(brimle_open_fd(&a, fd, nullptr), BRIMLE_OK);
        break;
      case From::memory: ASSERT_EQ(brimle_open_memory(&a, archive.data(), archive.size(), nullptr), BRIMLE_OK); break;
    }
    Calls calls;
    calls.prefix = f.at("out") + "/";
    // With replacing allowed, the policy cannot be what protects the file. Only the file's being
    // the one that is read can lead to the refusal.
    const brimle_extract_options o = calls.options(0, BRIMLE_OVERWRITE_ALWAYS);
    (void)brimle_extract(a, f.at("out").c_str(), &o);
    brimle_close(a);
    // The test opened this descriptor and closes it itself, once the handle that reads from it is
    // gone. It stays -1 in the cases that open none.
    if (fd >= 0) ::close(fd);
    ASSERT_EQ(calls.results.size(), 1u);
    EXPECT_EQ(calls.results[0].outcome, c.outcome);
    const std::string now = readText(self);
    if (c.outcome == BRIMLE_EXTRACT_WRITTEN) {
      EXPECT_EQ(now, "not the archive");
    } else {
      EXPECT_EQ(now, std::string(archive.begin(), archive.end()));
    }
  }
}

// ---- Damaged and cut members ------------------------------------------------------------

TEST(Extract, ADamagedMemberIsRemovedOrKeptUnderTheFirstFreeDamagedName) {
  Folder f;
  fs::create_directory(f.at("out"));
  const Bytes data = toBytes("bytes of a member whose CRC is wrong");
  const Bytes archive = ArchiveBuilder().entry(badCrc("BAD", data, 0x5555)).end().bytes();
  Calls calls;
  calls.prefix = f.at("out") + "/";
  // The same Calls object serves all three extractions, so its results add up and are compared as
  // one list at the end.
  const brimle_extract_options removing = calls.options();
  EXPECT_EQ(extractAll(archive, f.at("out"), &removing), BRIMLE_ERR_CRC);
  EXPECT_TRUE(tree(f.at("out")).empty());
  const brimle_extract_options keeping = calls.options(BRIMLE_EXTRACT_KEEP_DAMAGED);
  EXPECT_EQ(extractAll(archive, f.at("out"), &keeping), BRIMLE_ERR_CRC);
  // BAD.damaged is there from the run before, so this run moves on to BAD.damaged.1 and leaves the
  // earlier file in place.
  EXPECT_EQ(extractAll(archive, f.at("out"), &keeping), BRIMLE_ERR_CRC);
  EXPECT_EQ(calls.results, (std::vector<Got>{{"BAD", BRIMLE_EXTRACT_DAMAGED_REMOVED, BRIMLE_ERR_CRC, "BAD"},
                                             {"BAD.damaged", BRIMLE_EXTRACT_DAMAGED_KEPT, BRIMLE_ERR_CRC, "BAD"},
                                             {"BAD.damaged.1", BRIMLE_EXTRACT_DAMAGED_KEPT, BRIMLE_ERR_CRC, "BAD"}}));
  EXPECT_EQ(tree(f.at("out")), (std::vector<std::string>{"BAD.damaged", "BAD.damaged.1"}));
  // Only the CRC is wrong, so the kept file holds the member's data in full.
  EXPECT_EQ(readText(f.at("out/BAD.damaged.1")), std::string(data.begin(), data.end()));
}

TEST(Extract, ACutArchiveKeepsTheWholeMembersAndEndsWithTheWalksError) {
  const Bytes whole = letters(500);
  const Bytes cutMember = letters(1000, 'A');
  Bytes archive = ArchiveBuilder().stored("WHOLE", whole).stored("CUT", cutMember).end().bytes();
  // The second member's data ends 100 bytes in.
  const size_t secondData = 2 * (2 + 13 + 14) + whole.size();
  archive.resize(secondData + 100);
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    Folder f;
    fs::create_directory(f.at("out"));
    Calls calls;
    calls.prefix = f.at("out") + "/";
    const brimle_extract_options o = calls.options(keep ? BRIMLE_EXTRACT_KEEP_DAMAGED : 0);
    // The member itself is reported as BRIMLE_ERR_CUT_SHORT, but the extraction gives the error
    // that ended the walk, which here takes precedence over the first failed member's status.
    EXPECT_EQ(extractAll(archive, f.at("out"), &o), BRIMLE_ERR_NO_END);
    ASSERT_EQ(calls.results.size(), 2u);
    EXPECT_EQ(calls.results[0], (Got{"WHOLE", BRIMLE_EXTRACT_WRITTEN, BRIMLE_OK, "WHOLE"}));
    EXPECT_EQ(calls.results[1], (Got{keep ? "CUT.damaged" : "CUT",
                                     keep ? BRIMLE_EXTRACT_DAMAGED_KEPT : BRIMLE_EXTRACT_DAMAGED_REMOVED,
                                     BRIMLE_ERR_CUT_SHORT, "CUT"}));
    EXPECT_EQ(readText(f.at("out/WHOLE")), std::string(whole.begin(), whole.end()));
    if (keep) {
      EXPECT_EQ(tree(f.at("out")), (std::vector<std::string>{"CUT.damaged", "WHOLE"}));
      // Exactly the 100 bytes that were there, with no filling up to the 1000 the header claims.
      EXPECT_EQ(readText(f.at("out/CUT.damaged")), std::string(cutMember.begin(), cutMember.begin() + 100));
    } else {
      EXPECT_EQ(tree(f.at("out")), (std::vector<std::string>{"WHOLE"}));
    }
  }
}

TEST(Extract, AMemberThatCannotBeWrittenIsRemovedAndTheNextOneWritten) {
  // A file size limit stands for a full disk: writes beyond it fail.  The
  // extraction runs in a child process, which alone has the limit.
  Folder f;
  fs::create_directory(f.at("out"));
  const Bytes large = letters(400000);  // beyond the limit, and beyond the write-behind buffer
  const Bytes collected = letters(150000, 'A');  // beyond the limit, collected and sent at the end
  const Bytes archive = ArchiveBuilder()
                            .stored("LARGE", large)
                            .runLength("COLLECTED", collected)
                            .stored("SMALL", toBytes("small"))
                            .end()
                            .bytes();
  // A limit set in this process would hold for the tests after it too, and an unprivileged process
  // cannot raise a lowered hard limit again.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child ignores SIGXFSZ because its default action would kill the process; ignored, a write
  // beyond the limit fails with an error instead. The child leaves through _exit, so no destructor
  // or exit handler runs in it and the parent's folder object alone looks after the folder.
  if (child == 0) {
    (void)::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit alike. 100,000 bytes lie below both failing members (400,000 and
    // 150,000) and far above the five bytes of SMALL.
    const struct rlimit limit = {100000, 100000};
    // The child reports through its exit code: 10 if the limit could not be set, 11 for a wrong
    // status, 12 for wrong results, 0 if all went well.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    Calls calls;
    calls.prefix = f.at("out") + "/";
    // A file that could not be written is not the member's: never kept.
    const brimle_extract_options o = calls.options(BRIMLE_EXTRACT_KEEP_DAMAGED);
    const std::vector<Got> expected = {{"LARGE", BRIMLE_EXTRACT_WRITE_FAILED, BRIMLE_ERR_WRITE, "LARGE"},
                                       {"COLLECTED", BRIMLE_EXTRACT_WRITE_FAILED, BRIMLE_ERR_WRITE, "COLLECTED"},
                                       {"SMALL", BRIMLE_EXTRACT_WRITTEN, BRIMLE_OK, "SMALL"}};
    const int status = extractAll(archive, f.at("out"), &o);
    ::_exit(status != BRIMLE_ERR_WRITE ? 11 : calls.results != expected ? 12 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code to read, so this is checked before the code is.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // No piece of the failed members stays, nor a temporary file.
  EXPECT_EQ(tree(f.at("out")), (std::vector<std::string>{"SMALL"}));
}

TEST(Extract, ASpentTotalCapStopsTheExtraction) {
  Folder f;
  fs::create_directory(f.at("out"));
  const Bytes archive = ArchiveBuilder()
                            .stored("ONE", letters(100))
                            .stored("TWO", letters(100))
                            .stored("THREE", letters(100))
                            .end()
                            .bytes();
  brimle_open_options open;
  BRIMLE_OPEN_OPTIONS_INIT(&open);
  // ONE uses 100 of the 150 bytes, which leaves 50 for the 100 bytes of TWO.
  open.total_limit = 150;
  brimle_archive* a = openBytes(archive, &open);
  Calls calls;
  calls.prefix = f.at("out") + "/";
  const brimle_extract_options o = calls.options();
  EXPECT_EQ(brimle_extract(a, f.at("out").c_str(), &o), BRIMLE_ERR_LIMIT);
  brimle_close(a);
  // TWO is reported with the limit as its status, and its partial file is removed. THREE gets no
  // call at all: once the total is spent the extraction stops, where after an ordinary damaged
  // member it would go on.
  EXPECT_EQ(calls.results, (std::vector<Got>{{"ONE", BRIMLE_EXTRACT_WRITTEN, BRIMLE_OK, "ONE"},
                                             {"TWO", BRIMLE_EXTRACT_DAMAGED_REMOVED, BRIMLE_ERR_LIMIT, "TWO"}}));
  EXPECT_EQ(tree(f.at("out")), (std::vector<std::string>{"ONE"}));
}

// ---- One entry at a time ------------------------------------------------------------------

TEST(ExtractEntry, OneMemberDeepInDirectoriesGetsItsLevelsAndTheirDates) {
  Folder f;
  fs::create_directory(f.at("out"));
  const Bytes deep = toBytes("deep inside");
  const Bytes archive = ArchiveBuilder()
                            .stored("TOP", toBytes("top"))
                            .beginDirectory("A")
                            .beginDirectory("B")
                            .stored("OTHER", toBytes("other"))
                            .beginDirectory("C")
                            .stored("DEEP", deep)
                            .endDirectory()
                            .endDirectory()
                            .stored("NEXT", toBytes("next"))
                            .endDirectory()
                            .beginDirectory("EMPTY")
                            .endDirectory()
                            .end()
                            .bytes();
  brimle_archive* a = openBytes(archive);
  Calls calls;
  calls.prefix = f.at("out") + "/";
  const brimle_extract_options o = calls.options();
  const brimle_entry* e = nullptr;
  while (brimle_next_entry(a, &e) == BRIMLE_OK) {
    const std::string path = e->path;
    // The type test leaves out the entry that ends a directory, since brimle_extract_entry refuses
    // one with BRIMLE_ERR_STATE.
    if (e->type != BRIMLE_ENTRY_DIRECTORY_END && (path == "A/B/C/DEEP" || path == "EMPTY")) {
      EXPECT_EQ(brimle_extract_entry(a, f.at("out").c_str(), &o), BRIMLE_OK) << path;
    }
  }
  brimle_close(a);
  // A, B and C were never extracted themselves; they are made because DEEP needs them. The members
  // the walk merely passed, TOP, OTHER and NEXT, leave nothing behind.
  EXPECT_EQ(tree(f.at("out")), (std::vector<std::string>{"A/", "A/B/", "A/B/C/", "A/B/C/DEEP", "EMPTY/"}));
  EXPECT_EQ(readText(f.at("out/A/B/C/DEEP")), "deep inside");
  for (const char* dir : {"out/A", "out/A/B", "out/A/B/C", "out/EMPTY"})
    EXPECT_EQ(modified(f.at(dir)), dosMoment(kBuilderDate, kBuilderTime)) << dir;
  // Extracting the directory EMPTY made it but gave no call, as the result callback was called for
  // the member alone.
  EXPECT_EQ(calls.results, (std::vector<Got>{{"A/B/C/DEEP", BRIMLE_EXTRACT_WRITTEN, BRIMLE_OK, "A/B/C/DEEP"}}));
}

TEST(ExtractEntry, ALevelLeftAndAnotherAtTheSameDepthAreToldApart) {
  // Two directories of one name at the same depth, and a second archive on
  // the same handle: each member lands in its own level.
  Folder f;
  fs::create_directory(f.at("out"));
  const Bytes first = ArchiveBuilder()
                          .beginDirectory("X")
                          .stored("ONE", toBytes("1"))
                          .endDirectory()
                          .stored("TOP", toBytes("top"))
                          .beginDirectory("Y")
                          .stored("TWO", toBytes("2"))
                          .endDirectory()
                          .end()
                          .bytes();
  const Bytes second = ArchiveBuilder().beginDirectory("X").stored("THREE", toBytes("3")).endDirectory().end().bytes();
  brimle_archive* a = openBytes(first);
  Calls calls;
  const brimle_extract_options o = calls.options();
  const brimle_entry* e = nullptr;
  // Extracts the members alone, so the directories X and Y come into being only through what lies
  // in them. It is used again after the reopen and works on whatever archive the handle then
  // holds.
  const auto extractMembers = [&] {
    while (brimle_next_entry(a, &e) == BRIMLE_OK)
      if (e->type == BRIMLE_ENTRY_MEMBER) {
        EXPECT_EQ(brimle_extract_entry(a, f.at("out").c_str(), &o), BRIMLE_OK);
      }
  };
  extractMembers();
  // The handle now meets an X at the same depth as before, but as part of another archive. What it
  // remembered of the first archive's levels must not be taken for this one.
  ASSERT_EQ(brimle_reopen_memory(a, second.data(), second.size()), BRIMLE_OK);
  extractMembers();
  brimle_close(a);
  // TOP lies in the folder itself, so X was left before it was written, and TWO is in Y and not in
  // X. THREE joins ONE in the X already on disk.
  EXPECT_EQ(tree(f.at("out")), (std::vector<std::string>{"TOP", "X/", "X/ONE", "X/THREE", "Y/", "Y/TWO"}));
}

TEST(ExtractEntry, RefusesEntriesThatAreNoMemberOrWhoseDataWasTouched) {
  Folder f;
  const Bytes archive = ArchiveBuilder()
                            .stored("READ", letters(100))
                            .stored("SKIPPED", letters(100))
                            .beginDirectory("D")
                            .endDirectory()
                            .description("a description")
                            .end()
                            .bytes();
  brimle_archive* a = openBytes(archive);
  const char* dir = f.path.c_str();
  // A null options pointer is accepted, so it is the missing entry that is refused here, with
  // BRIMLE_ERR_STATE and not BRIMLE_ERR_ARGUMENT.
  EXPECT_EQ(brimle_extract_entry(a, dir, nullptr), BRIMLE_ERR_STATE);  // no entry yet
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  uint8_t byte;
  // A single byte is enough: the rest could no longer make a whole file. The walk itself is
  // unharmed, and the next entry is taken as usual.
  ASSERT_EQ(brimle_read_data(a, &byte, 1), 1);
  EXPECT_EQ(brimle_extract_entry(a, dir, nullptr), BRIMLE_ERR_STATE);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  ASSERT_EQ(brimle_skip_data(a), BRIMLE_OK);
  EXPECT_EQ(brimle_extract_entry(a, dir, nullptr), BRIMLE_ERR_STATE);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);  // D
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);  // its end
  EXPECT_EQ(brimle_extract_entry(a, dir, nullptr), BRIMLE_ERR_STATE);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);  // the description
  EXPECT_EQ(brimle_extract_entry(a, dir, nullptr), BRIMLE_ERR_STATE);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_END);
  EXPECT_EQ(brimle_extract_entry(a, dir, nullptr), BRIMLE_ERR_STATE);
  brimle_close(a);
  // The refused calls made nothing in the folder, not even an empty file or the directory D.
  EXPECT_TRUE(tree(f.path).empty());
}

// ---- Options ------------------------------------------------------------------------------

TEST(ExtractOptions, JunkPathsPutEveryMemberIntoTheFolderItself) {
  Folder f;
  fs::create_directory(f.at("out"));
  const Bytes archive = ArchiveBuilder()
                            .beginDirectory("A")
                            .beginDirectory("B")
                            .stored("DEEP", toBytes("deep"))
                            .endDirectory()
                            .stored("MID", toBytes("mid"))
                            .endDirectory()
                            .end()
                            .bytes();
  Calls calls;
  calls.prefix = f.at("out") + "/";
  const brimle_extract_options o = calls.options(BRIMLE_EXTRACT_JUNK_PATHS);
  EXPECT_EQ(extractAll(archive, f.at("out"), &o), BRIMLE_OK);
  EXPECT_EQ(tree(f.at("out")), (std::vector<std::string>{"DEEP", "MID"}));
  // Without the directories, the path written and the entry's path differ: A/MID is written as
  // MID, while the entry still gives its full path in the archive.
  EXPECT_EQ(calls.results, (std::vector<Got>{{"DEEP", BRIMLE_EXTRACT_WRITTEN, BRIMLE_OK, "A/B/DEEP"},
                                             {"MID", BRIMLE_EXTRACT_WRITTEN, BRIMLE_OK, "A/MID"}}));
}

TEST(ExtractOptions, TheFolderAndItsMissingParentsAreMadeOnlyWhenAsked) {
  Folder f;
  const Bytes archive = ArchiveBuilder().stored("M", toBytes("m")).end().bytes();
  const std::string dir = f.at("x/y/z");
  brimle_archive* a = openBytes(archive);
  // Null options mean the defaults, which do not make the folder. The failure concerns the folder
  // and not a member, and the handle's error text says so.
  EXPECT_EQ(brimle_extract(a, dir.c_str(), nullptr), BRIMLE_ERR_WRITE);
  EXPECT_STREQ(brimle_error_string(a), "cannot extract: the output directory cannot be opened");
  brimle_close(a);
  EXPECT_FALSE(fs::exists(f.at("x")));
  brimle_extract_options o;
  BRIMLE_EXTRACT_OPTIONS_INIT(&o);
  o.flags = BRIMLE_EXTRACT_MAKE_DIR;
  // The slash at the end is accepted, and all three missing levels are made, as the listing below
  // shows.
  EXPECT_EQ(extractAll(archive, dir + "/", &o), BRIMLE_OK);
  EXPECT_EQ(tree(f.path), (std::vector<std::string>{"x/", "x/y/", "x/y/z/", "x/y/z/M"}));
  // A file where the folder should be cannot be made into one.
  writeText(f.at("file"), "");
  a = openBytes(archive);
  // The make flag is still set, but a regular file stands where a parent directory is needed. The
  // text differs from the one above: here making the folder failed, there opening it.
  EXPECT_EQ(brimle_extract(a, f.at("file/sub").c_str(), &o), BRIMLE_ERR_WRITE);
  EXPECT_STREQ(brimle_error_string(a), "cannot extract: the output directory cannot be made");
  brimle_close(a);
}

TEST(ExtractOptions, OptionsThatAreNotValidAreRefused) {
  Folder f;
  const Bytes archive = ArchiveBuilder().stored("M", toBytes("m")).end().bytes();
  struct Case {
    const char* name;
    size_t size;
    unsigned flags;
    unsigned overwrite;
    bool ask;
    int status;
  };
  // The size tells the library how much of the struct the caller knows. In the cases below, one
  // that ends before `overwrite` is refused, and one that ends just after it is accepted, so the
  // fields behind it may be absent.
  const size_t full = sizeof(brimle_extract_options);
  const Case cases[] = {
      {"the defaults", full, 0, BRIMLE_OVERWRITE_NEVER, false, BRIMLE_OK},
      {"an unknown flag", full, 0x80, BRIMLE_OVERWRITE_NEVER, false, BRIMLE_ERR_ARGUMENT},
      {"an unknown policy", full, 0, 3, false, BRIMLE_ERR_ARGUMENT},
      {"ask without a callback", full, 0, BRIMLE_OVERWRITE_ASK, false, BRIMLE_ERR_ARGUMENT},
      {"ask with one", full, 0, BRIMLE_OVERWRITE_ASK, true, BRIMLE_OK},
      {"a size short of the policy", offsetof(brimle_extract_options, overwrite), 0, BRIMLE_OVERWRITE_NEVER, false,
       BRIMLE_ERR_ARGUMENT},
      {"a size up to the policy", offsetof(brimle_extract_options, ask), 0, BRIMLE_OVERWRITE_NEVER, false, BRIMLE_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brimle_extract_options o;
    BRIMLE_EXTRACT_OPTIONS_INIT(&o);
    // Set after the macro, so that the case's size is the one the library sees.
    o.size = c.size;
    o.flags = c.flags;
    o.overwrite = c.overwrite;
    if (c.ask) o.ask = [](void*, const brimle_entry*, const char*) { return BRIMLE_REPLACE_NO; };
    // M is removed after each case, so no case finds the file of an earlier one, which would bring
    // the replace policy into play.
    EXPECT_EQ(extractAll(archive, f.path, &o), c.status);
    (void)::unlink(f.at("M").c_str());
  }
  // A newer caller's member beyond the library's must be zero.
  struct Longer {
    // Has to be the first member: a pointer to it is then also the start of the longer struct,
    // whose size is given below, and `extra` lies within the bytes the library is told about.
    brimle_extract_options o;
    unsigned extra;
  } longer{};
  BRIMLE_EXTRACT_OPTIONS_INIT(&longer.o);
  longer.o.size = sizeof longer;
  // Accepted because the braces above set `extra` to zero. Set to 1 further down, it is refused:
  // the caller would be asking for something this library does not know.
  EXPECT_EQ(extractAll(archive, f.path, &longer.o), BRIMLE_OK);
  (void)::unlink(f.at("M").c_str());
  longer.extra = 1;
  EXPECT_EQ(extractAll(archive, f.path, &longer.o), BRIMLE_ERR_ARGUMENT);
  brimle_archive* a = openBytes(archive);
  EXPECT_EQ(brimle_extract(a, nullptr, nullptr), BRIMLE_ERR_ARGUMENT);
  EXPECT_EQ(brimle_extract(nullptr, f.path.c_str(), nullptr), BRIMLE_ERR_ARGUMENT);
  EXPECT_EQ(brimle_extract_entry(nullptr, f.path.c_str(), nullptr), BRIMLE_ERR_ARGUMENT);
  brimle_close(a);
}

TEST(ExtractOptions, ProgressComesAfterEveryBlockOfALargeMember) {
  Folder f;
  const Bytes big(200000, 'q');
  const Bytes archive = ArchiveBuilder().runLength("BIG", big).end().bytes();
  Calls calls;
  const brimle_extract_options o = calls.options();
  EXPECT_EQ(extractAll(archive, f.path, &o), BRIMLE_OK);
  // More than one call means that progress comes while the member is being written, and not just
  // once at its end.
  ASSERT_GT(calls.progress.size(), 1u);
  // Equal neighbours are allowed in both lists. With run-length data a few bytes read can give
  // many written, so the two counts need not grow together.
  EXPECT_TRUE(std::is_sorted(calls.progress.begin(), calls.progress.end()));
  EXPECT_TRUE(std::is_sorted(calls.consumed.begin(), calls.consumed.end()));
  // The last call comes with the whole member written. The bytes consumed are only bounded by the
  // archive's length, since the archive holds more than the member's data.
  EXPECT_EQ(calls.progress.back(), big.size());
  EXPECT_LE(calls.consumed.back(), archive.size());
  EXPECT_EQ(fs::file_size(f.at("BIG")), big.size());
}

// ---- Threads --------------------------------------------------------------------------------

TEST(ExtractThreads, EightArchivesExtractAtOnceIntoTheirOwnFolders) {
  constexpr int kArchives = 8;
  Folder f;
  struct Work {
    Bytes archive;
    std::map<std::string, Bytes> files;  // what each member holds, by its path
    // Starts as an error, so a thread that returns early because its archive could not be opened
    // shows up as a failure in the checks below.
    int status = BRIMLE_ERR_STATE;
  };
  // Has its full size before the first thread starts and is not resized after that. Each thread
  // works on its own element, so no lock is needed.
  std::vector<Work> work(kArchives);
  for (int i = 0; i < kArchives; ++i) {
    Work& w = work[static_cast<size_t>(i)];
    // Members larger than the write-behind buffer, and small ones, inside
    // directories, different in every archive.
    const Bytes large = letters(300000 + static_cast<size_t>(i) * 1000, static_cast<char>('A' + i));
    const Bytes runs(100000 + static_cast<size_t>(i), static_cast<uint8_t>('0' + i));
    const Bytes small = toBytes("archive " + std::to_string(i));
    w.archive = ArchiveBuilder()
                    .stored("LARGE", large)
                    .beginDirectory("DIR")
                    .runLength("RUNS", runs)
                    .stored("SMALL", small)
                    .endDirectory()
                    .end()
                    .bytes();
    w.files = {{"LARGE", large}, {"DIR/RUNS", runs}, {"DIR/SMALL", small}};
    writeBytes(f.at("archive" + std::to_string(i)), w.archive);
    fs::create_directory(f.at("out" + std::to_string(i)));
  }
  // The threads take `i` by value, because the loop goes on changing it while they run. They
  // record a status and leave the checks to the main thread.
  std::vector<std::thread> threads;
  for (int i = 0; i < kArchives; ++i)
    threads.emplace_back([&, i] {
      Work& w = work[static_cast<size_t>(i)];
      brimle_archive* a = nullptr;
      if (brimle_open_path(&a, f.at("archive" + std::to_string(i)).c_str(), nullptr) != BRIMLE_OK) return;
      w.status = brimle_extract(a, f.at("out" + std::to_string(i)).c_str(), nullptr);
      brimle_close(a);
    });
  // All threads are done before a status or a file is looked at, and the objects they refer to are
  // still alive.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kArchives; ++i) {
    SCOPED_TRACE(i);
    const Work& w = work[static_cast<size_t>(i)];
    const std::string out = f.at("out" + std::to_string(i));
    EXPECT_EQ(w.status, BRIMLE_OK);
    EXPECT_EQ(tree(out), (std::vector<std::string>{"DIR/", "DIR/RUNS", "DIR/SMALL", "LARGE"}));
    for (const auto& [path, bytes] : w.files) EXPECT_EQ(readText(out + "/" + path), std::string(bytes.begin(), bytes.end())) << path;
  }
}

}  // namespace

namespace {

// The man page's extraction example, built from its text, extracts the
// sample archive into a folder it makes.
TEST(ManExtractExample, ExtractsTheSampleArchiveIntoAFolderItMakes) {
  Folder f;
  // The folder stands in single quotes so that the shell takes it as one word. What the program
  // prints to standard error is dropped, which leaves its exit status and the files as evidence.
  const std::string command = std::string(BRIMLE_MAN_EXTRACT_EXAMPLE) + " " + BRIMLE_SOURCE_DIR +
                              "/sample/SAMPLE.PUX '" + f.at("new/out") + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(tree(f.at("new/out")),
            (std::vector<std::string>{"DOCS/", "DOCS/NOTES.TXT", "DOCS/TABLE.TXT", "PACKED/", "PACKED/FOX10.TXT",
                                      "PACKED/FOX8.TXT", "PACKED/FOX9.TXT", "README.TXT"}));
  for (const auto& [path, size] : std::vector<std::pair<std::string, uintmax_t>>{
           {"README.TXT", 116}, {"DOCS/TABLE.TXT", 859}, {"DOCS/NOTES.TXT", 58}, {"PACKED/FOX10.TXT", 2520}})
    EXPECT_EQ(fs::file_size(f.at("new/out/" + path)), size) << path;
  // Two members that unpack to the same text. The size of FOX10.TXT is fixed at 2520 bytes above,
  // so this equality fixes the size of FOX8.TXT too.
  EXPECT_EQ(readText(f.at("new/out/PACKED/FOX8.TXT")), readText(f.at("new/out/PACKED/FOX10.TXT")));
}

}  // namespace
