// brimle_entry.mtime: the DOS date and time words as a moment, taken as
// local time, out-of-range fields rolling over; computed here from calendar
// arithmetic, and compared with the stamp the DOS program gives the file it
// writes.
#include "brimle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/archive_builder.h"

extern char** environ;

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;

// Days from 1970-01-01 to the first of month `month` (1-12) of `year`, in
// the proleptic Gregorian calendar (days-from-civil).
int64_t daysToMonth(int64_t year, int64_t month) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The fields as the words hold them, any of them out of its range.
struct Fields {
  int year, month, day, hour, minute, twoSeconds;
};

uint16_t dateWord(const Fields& f) { return static_cast<uint16_t>(((f.year - 1980) << 9) | (f.month << 5) | f.day); }
uint16_t timeWord(const Fields& f) {
  return static_cast<uint16_t>((f.hour << 11) | (f.minute << 5) | f.twoSeconds);
}

// The wall-clock seconds of the fields rolled over: month 0 is December of
// the year before, day 0 the last of the month before, 60 seconds the next
// minute, and so on.
int64_t wallSeconds(const Fields& f) {
  const int64_t months = static_cast<int64_t>(f.year) * 12 + (f.month - 1);
  const int64_t year = months >= 0 ? months / 12 : (months - 11) / 12;
  const int64_t month = months - year * 12 + 1;
  const int64_t days = daysToMonth(year, month) + (f.day - 1);
  return days * 86400 + f.hour * 3600 + f.minute * 60 + f.twoSeconds * 2;
}

// The day (from 1970) of the last Sunday of `month` of `year`.
int64_t lastSunday(int64_t year, int64_t month) {
  const int64_t last = daysToMonth(month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1) - 1;
  const int64_t weekday = ((last + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday; 0 is Sunday
  return last - weekday;
}

// Central European time, written out so that no zone file is needed: one
// hour east of UTC, two in summer (from the last Sunday of March at 01:00
// UTC to the last Sunday of October at 01:00 UTC).
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

int64_t utcInCentralEurope(const Fields& f) {
  const int64_t standard = wallSeconds(f) - 3600;
  // The year of the moment itself, after the fields rolled over.
  int64_t year = 1970 + standard / (365 * 86400 + 21000);
  while (daysToMonth(year, 1) * 86400 > standard) --year;
  while (daysToMonth(year + 1, 1) * 86400 <= standard) ++year;
  const int64_t begins = lastSunday(year, 3) * 86400 + 3600;
  const int64_t ends = lastSunday(year, 10) * 86400 + 3600;
  return standard >= begins && standard < ends ? standard - 3600 : standard;
}

struct DateCase {
  const char* name;
  Fields fields;
};

// None of these falls within hours of a change of summer time, where a
// wall-clock time is missing or twice.
const DateCase kDates[] = {
    {"Ordinary", {2025, 1, 1, 12, 0, 0}},
    {"OrdinaryInSummer", {2024, 7, 15, 13, 45, 29}},
    {"MonthZeroIsDecemberBefore", {2023, 0, 10, 8, 30, 0}},
    {"DayZeroIsTheLastOfTheMonthBefore", {2023, 3, 0, 9, 0, 0}},
    {"April31IsMay1", {2023, 4, 31, 10, 0, 0}},
    {"February29InALeapYear", {2024, 2, 29, 6, 7, 8}},
    {"February29InAYearNotLeapIsMarch1", {2023, 2, 29, 6, 7, 8}},
    {"Hour24IsTheNextDay", {2023, 6, 30, 24, 0, 0}},
    {"SecondsField30Is60Seconds", {2023, 1, 5, 10, 59, 30}},
    {"LargestTimeWord", {2001, 11, 20, 31, 63, 31}},
    {"LargestWords", {2107, 15, 31, 31, 63, 31}},
    {"SmallestWords", {1980, 0, 0, 0, 0, 0}},
    {"MonthsUpTo15RollIntoTheNextYear", {1999, 13, 2, 0, 0, 0}},
};

// Sets TZ for the test and puts the one before back.
class Zone {
 public:
  explicit Zone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~Zone() {
    if (had_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

std::string memberName(size_t i) {
  std::string name = "M";
  name += std::to_string(i);
  name += ".TXT";
  return name;
}

// One stored member per date, then a directory dated like the first, a
// description and the directory's end.
Bytes archiveOfDates() {
  ArchiveBuilder b;
  for (size_t i = 0; i < std::size(kDates); ++i) {
    EntryFields f = brimle::testing::fields(2, memberName(i), Bytes{'x'});
    f.crc = brimle::testing::referenceCrc16(Bytes{'x'});
    f.uncompressedSize = 1;
    f.date = dateWord(kDates[i].fields);
    f.time = timeWord(kDates[i].fields);
    b.entry(f);
  }
  b.beginDirectory("D").description("words").endDirectory();
  return b.end().bytes();
}

// The mtime of every member, in order, under the TZ in force.
std::vector<int64_t> memberTimes(const Bytes& archive) {
  std::vector<int64_t> out;
  brimle_archive* a = nullptr;
  EXPECT_EQ(brimle_open_memory(&a, archive.data(), archive.size(), nullptr), BRIMLE_OK);
  if (a == nullptr) return out;
  const brimle_entry* e = nullptr;
  while (brimle_next_entry(a, &e) == BRIMLE_OK)
    if (e->type == BRIMLE_ENTRY_MEMBER) out.push_back(e->mtime);
  brimle_close(a);
  return out;
}

struct ZoneCase {
  const char* tz;
  int64_t (*expected)(const Fields&);
};

const ZoneCase kZones[] = {
    {"UTC0", wallSeconds},
    {kCentralEurope, utcInCentralEurope},
};

TEST(EntryTime, IsTheWordsAsLocalTimeRolledOver) {
  const Bytes archive = archiveOfDates();
  for (const ZoneCase& z : kZones) {
    const Zone zone(z.tz);
    const std::vector<int64_t> got = memberTimes(archive);
    ASSERT_EQ(got.size(), std::size(kDates)) << z.tz;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], z.expected(kDates[i].fields)) << z.tz << ", " << kDates[i].name;
  }
}

// Many entries of one date, as an archive made at one time has: the first
// of a date and the later ones must give the same moments.  Here with the
// dates of the changes of summer time (the clock's offset changes within
// the day, or within the 33 hours a time word reaches), times on both sides
// of each change, and dates whose words differ by 16 (which a cache of
// dates by their lowest bits keeps in one place), taken in turns.
TEST(EntryTime, RepeatedDatesAroundChangesOfSummerTime) {
  const Fields kRepeated[] = {
      {2023, 3, 26, 1, 0, 0},   {2023, 3, 26, 3, 30, 0},  // the change in spring, before and after
      {2023, 3, 25, 12, 0, 0},  {2023, 3, 25, 27, 0, 0},  // the day before, its time past the change
      {2023, 3, 9, 12, 0, 0},   {2023, 3, 9, 28, 0, 0},   // 16 days before: the same lowest bits
      {2023, 10, 29, 1, 0, 0},  {2023, 10, 29, 4, 0, 0},  // the change in autumn
      {2023, 10, 28, 9, 0, 0},  {2023, 10, 28, 30, 0, 0},
      {2023, 10, 12, 30, 0, 0}, {2023, 10, 12, 9, 0, 0},
  };
  ArchiveBuilder b;
  std::vector<Fields> order;
  for (int round = 0; round < 3; ++round)
    for (const Fields& f : kRepeated) {
      EntryFields e = brimle::testing::fields(2, memberName(order.size()), Bytes{});
      e.date = dateWord(f);
      e.time = timeWord(f);
      b.entry(e);
      order.push_back(f);
    }
  const Bytes archive = b.end().bytes();
  const Zone zone(kCentralEurope);
  const std::vector<int64_t> got = memberTimes(archive);
  ASSERT_EQ(got.size(), order.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const Fields& f = order[i];
    EXPECT_EQ(got[i], utcInCentralEurope(f))
        << "entry " << i << ": " << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute;
  }
}

// A directory has its words' moment; a description and a directory end have
// no words, and 0.
TEST(EntryTime, IsThereForDirectoriesAndZeroForEntriesWithoutWords) {
  const Zone zone("UTC0");
  const Fields when{2010, 5, 6, 7, 8, 9};
  EntryFields member = brimle::testing::fields(2, "A.TXT", Bytes{});
  member.date = dateWord(when);
  member.time = timeWord(when);
  const Bytes archive =
      ArchiveBuilder().entry(member).beginDirectory("D").description("hello").endDirectory().end().bytes();
  brimle_archive* a = nullptr;
  ASSERT_EQ(brimle_open_memory(&a, archive.data(), archive.size(), nullptr), BRIMLE_OK);
  const brimle_entry* e = nullptr;
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  EXPECT_EQ(e->mtime, wallSeconds(when));
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  ASSERT_EQ(e->type, BRIMLE_ENTRY_DIRECTORY);
  EXPECT_EQ(e->mtime, wallSeconds({2025, 1, 1, 12, 0, 0})) << "the builder's default words";
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  ASSERT_EQ(e->type, BRIMLE_ENTRY_DESCRIPTION);
  EXPECT_EQ(e->mtime, 0);
  ASSERT_EQ(brimle_next_entry(a, &e), BRIMLE_OK);
  ASSERT_EQ(e->type, BRIMLE_ENTRY_DIRECTORY_END);
  EXPECT_EQ(e->mtime, 0);
  brimle_close(a);
}

void writeBytes(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  EXPECT_EQ(std::fclose(f), 0);
}

// Runs the DOS program on `archive` in a scratch folder with TZ set, and
// gives the modification times of the members it wrote.
std::vector<int64_t> stampsOfTheDosProgram(const Bytes& archive, const char* tz) {
  char pattern[] = "/tmp/brimle-dates-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  EXPECT_NE(dir, nullptr);
  if (dir == nullptr) return {};
  const std::string root = dir;
  writeBytes(root + "/DATA.PUX", archive);
  EXPECT_EQ(::mkdir((root + "/out").c_str(), 0777), 0);
  const std::string tzSetting = std::string("TZ=") + tz;
  std::vector<char*> env;
  for (char** v = environ; *v != nullptr; ++v)
    if (std::string(*v).rfind("TZ=", 0) != 0) env.push_back(*v);
  env.push_back(const_cast<char*>(tzSetting.c_str()));
  env.push_back(nullptr);
  const std::string data = root + "/DATA";
  const std::string out = root + "/out";
  char* argv[] = {const_cast<char*>(BRIMLE_DOS_BINARY), const_cast<char*>(data.c_str()),
                  const_cast<char*>(out.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, BRIMLE_DOS_BINARY, &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<int64_t> stamps;
  for (size_t i = 0; i < std::size(kDates); ++i) {
    const std::string path = out + "/" + memberName(i);
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    stamps.push_back(static_cast<int64_t>(st.st_mtim.tv_sec));
    (void)::unlink(path.c_str());
  }
  (void)::rmdir((out + "/D").c_str());
  (void)::rmdir(out.c_str());
  (void)::unlink((root + "/DATA.PUX").c_str());
  (void)::rmdir(root.c_str());
  return stamps;
}

TEST(EntryTime, AgreesWithTheStampTheDosProgramGivesTheFile) {
  const Bytes archive = archiveOfDates();
  for (const ZoneCase& z : kZones) {
    const std::vector<int64_t> stamps = stampsOfTheDosProgram(archive, z.tz);
    const Zone zone(z.tz);
    const std::vector<int64_t> got = memberTimes(archive);
    ASSERT_EQ(got.size(), stamps.size()) << z.tz;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], stamps[i]) << z.tz << ", " << kDates[i].name;
  }
}

}  // namespace
