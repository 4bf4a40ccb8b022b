// Shared pieces of the end-to-end tests: the texts the user sees, a scratch
// scene holding an archive and an output directory, the three memory
// combinations, data generators and time stamps.
//
// The console texts are written out here as the user must see them, so the
// tests check the program's texts rather than repeat them: none comes from
// the program's message table.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/run.h"

namespace brimle::e2e {

using testing::ArchiveBuilder;
using testing::Bytes;
using testing::EntryFields;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

// ---- Console texts ----------------------------------------------------------

// BRIMLE_VERSION is the project's version, given by the build.
inline const std::string kBanner = "\r\nBRIMLE " BRIMLE_VERSION " - extracts the files of PUX archives\r\n";
inline const std::string kContact =
    "\r\n\r\nReport problems with BRIMLE " BRIMLE_VERSION " to the issue tracker named in its README.\r\n";

// The part of the usage text whose wording is fixed; the lines on copying
// follow it.
inline const std::string kUsageHead =
    "\r\nUsage:  BRIMLE <archive name> [/o] [/q] [/g<password>] [<path>]\r\n"
    "Where:\r\n"
    "      <archive name> is the name of the compressed archive file\r\n"
    "      <path> is the location to put the extracted files\r\n"
    "      /o = Overwrite existing files when extracting\r\n"
    "      /q = Quiet, do not display messages\r\n"
    "      /g<password> = use password on Garbled archive\r\n"
    "\r\n"
    "Please refer to the PUX program and documentation for more information.\r\n";

inline const std::string kNotEnoughMemory = "\r\nNot enough memory\r\n";
inline const std::string kFormatError = "\r\nFormat error - extra characters on command line - ignored\r\n";
inline const std::string kCannotOpen = "\r\nUnable to open compressed file\r\n";
inline const std::string kCannotRead = "\r\nUnable to read compressed file\r\n";
inline const std::string kCannotWrite = "\r\nUnable to write to data file.\r\n";
inline const std::string kProblem = "\r\nThere is a problem with the compressed file\r\n";
inline const std::string kAdvice = "\r\nYou should use the full PUX program to read this file\r\n";
inline const std::string kCrcFailed = "\r\n     Error - This file failed CRC check.\r\n";
inline const std::string kRespond = "              Please respond Y or N  ? ";
// The reports of damaged LZW data.
inline const std::string kBadCode = "\r\nDecompression errors: invalid, damaged or encrypted file.";
inline const std::string kBadWidth = "\r\nFile is compressed using more bits than I can handle.";
inline const std::string kInvalidFile = "\r\n   Invalid, damaged or encrypted file.";

inline std::string extracting(const std::string& path) { return "\r\n      Extracting file: " + path; }
inline std::string cannotCreate(const std::string& path) { return "\r\nUnable to create file: " + path; }
inline std::string infoLine(const std::string& text) { return "\r\nExtracting " + text; }
inline std::string infoLineIndented(const std::string& text) { return "\r\n   Extracting " + text; }
inline std::string overwriteQuestion(const std::string& path) {
  return "\r\nFile already exists: " + path + "\r\nDo you want to overwrite it (Y or N) ? ";
}

// ---- Memory combinations ------------------------------------------------------

// The three buffer combinations the memory plan can end in, and how the
// simulated system is told to produce each.
enum class Memory {
  Large,        // OutputBuffer 40000, InputBuffer 20000
  SmallOutput,  // OutputBuffer 5500, InputBuffer 20000: the 40000-byte request is refused once
  SmallBoth,    // OutputBuffer 5500, InputBuffer 5500: a memory top that fits only these
};

inline const std::vector<Memory> kAllMemory = {Memory::Large, Memory::SmallOutput, Memory::SmallBoth};

inline std::vector<std::pair<std::string, std::string>> memoryEnv(Memory memory) {
  switch (memory) {
    case Memory::Large: return {};
    case Memory::SmallOutput: return {{"BRIMLE_DOS_REFUSE_ONCE", "40000"}};
    case Memory::SmallBoth: return {{"BRIMLE_DOS_PARAGRAPHS", "4500"}};
  }
  return {};
}

// Bytes of the archive in one filling of the InputBuffer.
inline size_t chunkSize(Memory memory) { return memory == Memory::SmallBoth ? 5500 : 20000; }

inline std::string memoryName(const ::testing::TestParamInfo<Memory>& info) {
  switch (info.param) {
    case Memory::Large: return "Large";
    case Memory::SmallOutput: return "SmallOutput";
    case Memory::SmallBoth: return "SmallBoth";
  }
  return "Unknown";
}

// Bytes in front of the first entry's data: marker, type and header.
inline constexpr size_t kEntryHead = 29;

// ---- Data ---------------------------------------------------------------------

// Pseudo-random bytes that never repeat a byte three times in a row and hold
// no 0x90, so they read the same as run-length data.
inline Bytes literalBytes(size_t size, uint32_t seed = 1) {
  Bytes out;
  out.reserve(size);
  uint32_t state = seed * 2654435761u + 12345u;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    uint8_t b = static_cast<uint8_t>(state >> 16);
    if (b == 0x90) b = 0x91;
    if (out.size() >= 2 && out[out.size() - 1] == b && out[out.size() - 2] == b) b = static_cast<uint8_t>(b ^ 1);
    if (b == 0x90) b = 0x92;
    out.push_back(b);
  }
  return out;
}

// Any bytes, 0x90 and long runs included.
inline Bytes anyBytes(size_t size, uint32_t seed = 7) {
  Bytes out;
  out.reserve(size);
  uint32_t state = seed;
  while (out.size() < size) {
    state = state * 1664525u + 1013904223u;
    const uint8_t b = static_cast<uint8_t>(state >> 24);
    out.push_back(b);
  }
  return out;
}

// Text-like data with runs of every length from 1 to 300 and escaped 0x90s,
// the kind the run-length coding is for.
inline Bytes runnyBytes(size_t size, uint32_t seed = 3) {
  Bytes out;
  out.reserve(size);
  uint32_t state = seed;
  while (out.size() < size) {
    state = state * 1664525u + 1013904223u;
    const uint8_t b = (state >> 28) == 0 ? uint8_t{0x90} : static_cast<uint8_t>(state >> 8);
    const size_t run = 1 + (state >> 12) % 300;
    for (size_t i = 0; i < run && out.size() < size; ++i) out.push_back(b);
  }
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- Time stamps ------------------------------------------------------------

// Seconds since 1970 of a valid UTC calendar moment.
inline long long utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<long long>(timegm(&t));
}

// The stamp of the builder's default date and time words (2025-01-01 12:00:00).
inline long long defaultStamp() { return utc(2025, 1, 1, 12, 0, 0); }

// ---- Scene ------------------------------------------------------------------

inline bool usesTestSettings(const std::vector<std::pair<std::string, std::string>>& env) {
  for (const auto& [name, value] : env)
    if (name.rfind("BRIMLE_", 0) == 0) return true;
  return false;
}

// A scratch directory in which the program runs: archives are written into
// it, and paths given to the program are relative to it.
class Scene {
 public:
  Scene() = default;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  std::string path(const std::string& relative = "") const {
    return relative.empty() ? dir_.path() : dir_ / relative;
  }

  // Writes `bytes` as the file `name` (relative) and gives its full path.
  std::string write(const std::string& name, const Bytes& bytes) const {
    testing::writeFile(path(name), bytes);
    return path(name);
  }
  std::string archive(const ArchiveBuilder& builder, const std::string& name = "DATA.PUX") const {
    return write(name, builder.bytes());
  }

  void mkdir(const std::string& name) const { ASSERT_EQ(::mkdir(path(name).c_str(), 0777), 0) << name; }

  Bytes read(const std::string& name) const { return testing::readFile(path(name)); }
  bool exists(const std::string& name) const { return testing::fileExists(path(name)); }
  std::vector<std::string> list(const std::string& name = "") const { return testing::listDirectory(path(name)); }
  long long mtime(const std::string& name) const { return testing::modificationTime(path(name)); }

  // Runs the program in the scene with TZ=UTC: `program`, or by default the
  // shipped program, or the test build when `env` holds a BRIMLE_* test
  // setting (which only the test build obeys).
  RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                std::vector<std::pair<std::string, std::string>> env = {}, long fileSizeLimit = -1,
                std::string program = "") const {
    if (program.empty()) program = usesTestSettings(env) ? BRIMLE_TEST_BINARY : BRIMLE_BINARY;
    RunOptions options;
    options.args = args;
    options.cwd = dir_.path();
    options.input = input;
    env.emplace_back("TZ", "UTC");
    options.env = std::move(env);
    options.fileSizeLimit = fileSizeLimit;
    options.program = program;
    return testing::run(options);
  }

 private:
  TempDir dir_;
};

// Writes `archive` as DATA.PUX into the scene, makes out/ when it is not
// there yet, and runs `DATA out` followed by `extra`.
inline RunResult extract(Scene& scene, const ArchiveBuilder& archive, std::vector<std::string> extra = {},
                         std::vector<std::pair<std::string, std::string>> env = {}, long fileSizeLimit = -1,
                         const std::string& input = "") {
  scene.archive(archive);
  if (!scene.exists("out")) scene.mkdir("out");
  std::vector<std::string> args = {"DATA", "out"};
  args.insert(args.end(), extra.begin(), extra.end());
  return scene.run(args, input, std::move(env), fileSizeLimit);
}

}  // namespace brimle::e2e
