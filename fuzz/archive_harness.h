// The archive target's harness: the whole brimle program, in-process through
// dos::runProgram (the test build, which reads the memory plan from the
// environment), on an arbitrary archive in a scratch directory (on /dev/shm
// where it exists).  After each
// run it checks the exit status and the last message, that nothing was made
// outside the output directory and the archive is unchanged, and that no
// file descriptor was left open.
//
// How an input is run: an input whose first byte is the entry marker is an
// archive as it stands, run with /o alone.  Any other first byte selects
// options and the archive is the rest:
//   bits 0-1: no password, /gK, /gPuxKey7, or /g alone (an empty password);
//   bit 2:    quiet mode;
//   bits 3-4: the large, middle or small memory plan (3 is large again).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/brimle/program.h"
#include "fuzz/support.h"
#include "host/host.h"
#include "reader/reader.h"

namespace brimle::fuzz {

// ---- Small host helpers ---------------------------------------------------------

// Writes all of `size` bytes; false on failure.
inline bool writeAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Number of open file descriptors of this process.
inline int openDescriptorCount() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count - 1;  // the directory's own descriptor
}

// Standard output, sent to an anonymous file while the program runs, so that
// the console text can be checked and the fuzzer's own output stays clean.
class ConsoleCapture {
 public:
  ConsoleCapture() : fd_(::memfd_create("brimle-console", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
  }
  ~ConsoleCapture() { ::close(fd_); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  void begin() {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) std::abort();
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fd_, STDOUT_FILENO);
  }

  // Restores standard output and gives what was written meanwhile.
  std::string end() {
    host::flushConsole();
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    std::string text;
    char buffer[8192];
    ssize_t n;
    ::lseek(fd_, 0, SEEK_SET);
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }

 private:
  int fd_;
  int saved_ = -1;
};

// A scratch directory on a memory file system (/dev/shm) where there is
// one, so that the runs' files never reach a disk; else under $TMPDIR (or
// /tmp).  Removed with its contents.
class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string fallback = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    for (const std::string& base : {std::string(kMemoryFileSystem), fallback}) {
      struct stat st;
      if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      std::string pattern = base + "/brimle-fuzz-XXXXXX";
      std::vector<char> buffer(pattern.begin(), pattern.end());
      buffer.push_back('\0');
      if (::mkdtemp(buffer.data()) == nullptr) continue;
      path_ = buffer.data();
      return;
    }
    std::abort();
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }

 private:
  static constexpr const char* kMemoryFileSystem = "/dev/shm";
  std::string path_;
};

// ---- Options and memory plans -----------------------------------------------------------

enum class MemoryPlan : uint8_t { large, middle, small };

struct ArchiveOptions {
  std::string password;  // the whole option, e.g. "/gK"; empty for none
  bool quiet = false;
  MemoryPlan plan = MemoryPlan::large;
};

inline ArchiveOptions archiveOptionsOf(uint8_t selector) {
  static constexpr std::array<const char*, 4> kPasswords = {"", "/gK", "/gPuxKey7", "/g"};
  ArchiveOptions o;
  o.password = kPasswords[selector & 3];
  o.quiet = (selector & 4) != 0;
  const unsigned plan = (selector >> 3) & 3;
  o.plan = plan == 1 ? MemoryPlan::middle : plan == 2 ? MemoryPlan::small : MemoryPlan::large;
  return o;
}

// Paragraphs (16 bytes) that hold the program's table area (40977 bytes, the
// first block it reserves), a 5500-byte output buffer and a 5500-byte input
// buffer with its work buffer, and no more: the small plan.
inline constexpr uint32_t kTableAreaBytes = 40977;
inline constexpr uint32_t paragraphsFor(uint32_t bytes) { return bytes / 16 + 1; }
inline constexpr uint32_t kSmallPlanParagraphs =
    paragraphsFor(kTableAreaBytes) + paragraphsFor(reader::kOutputCapacitySmall) +
    paragraphsFor(reader::kInputCapacitySmall + reader::kWorkCapacity);

// Sets the environment the memory plan reads.  Refusing the 40000-byte
// output buffer once gives the middle combination.
inline void selectMemoryPlan(MemoryPlan plan) {
  ::unsetenv("BRIMLE_DOS_PARAGRAPHS");
  ::unsetenv("BRIMLE_DOS_REFUSE_ONCE");
  if (plan == MemoryPlan::small)
    ::setenv("BRIMLE_DOS_PARAGRAPHS", std::to_string(kSmallPlanParagraphs).c_str(), 1);
  if (plan == MemoryPlan::middle)
    ::setenv("BRIMLE_DOS_REFUSE_ONCE", std::to_string(reader::kOutputCapacityLarge).c_str(), 1);
}

// ---- The run ------------------------------------------------------------------------------

inline constexpr uint8_t kEntryMarker = 0x1A;
inline constexpr std::string_view kAdviceLine = "\r\nYou should use the full PUX program to read this file\r\n";
// Whatever ends a run with status 1, the last thing printed is one of these
// (the advice line whenever it is due).
inline constexpr std::array<std::string_view, 4> kFinalTexts = {
    kAdviceLine, "\r\n     Error - This file failed CRC check.\r\n", "\r\nUnable to write to data file.\r\n",
    "\r\nUnable to read compressed file\r\n"};

// Runs the program on archives in a scratch directory: SCRATCH/in.pux is the
// archive, SCRATCH/out the output path.
class ArchiveHarness {
 public:
  ArchiveHarness() : archivePath_(scratch_.path() + "/in.pux"), outputDir_(scratch_.path() + "/out") {}

  Verdict run(const uint8_t* data, size_t size) {
    Verdict v;
    ArchiveOptions options;
    const uint8_t* archive = data;
    size_t archiveSize = size;
    if (size > 0 && data[0] != kEntryMarker) {
      options = archiveOptionsOf(data[0]);
      ++archive;
      --archiveSize;
    }
    if (!writeArchive(archive, archiveSize)) {
      v.fail("harness: cannot write the archive");
      return v;
    }
    ::mkdir(outputDir_.c_str(), 0777);
    selectMemoryPlan(options.plan);

    std::vector<std::string> args = {"brimle", archivePath_, outputDir_, "/o"};
    if (!options.password.empty()) args.push_back(options.password);
    if (options.quiet) args.push_back("/q");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int descriptorsBefore = openDescriptorCount();
    console_.begin();
    host::setArguments(static_cast<int>(args.size()), argv.data());
    const int status = dos::runProgram();
    const std::string text = console_.end();
    selectMemoryPlan(MemoryPlan::large);  // leaves no setting behind for what runs next

    checkOutcome(v, status, text, options);
    if (openDescriptorCount() != descriptorsBefore) v.fail("a file descriptor was left open after the run");
    checkScratch(v, archive, archiveSize);
    emptyOutput(v);
    return v;
  }

 private:
  bool writeArchive(const uint8_t* data, size_t size) {
    const int fd = ::open(archivePath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, data, size);
    ::close(fd);
    return ok;
  }

  static bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
  }

  static void checkOutcome(Verdict& v, int status, const std::string& console, const ArchiveOptions& options) {
    if (status != 0 && status != 1) {
      v.fail("exit status " + std::to_string(status) + ", not 0 or 1");
      return;
    }
    bool endsWithFinal = false;
    for (std::string_view t : kFinalTexts) endsWithFinal = endsWithFinal || endsWith(console, t);
    if (status == 1 && !endsWithFinal)
      v.fail("a failed run did not end with its message; console ends with: " +
             console.substr(console.size() > 120 ? console.size() - 120 : 0));
    // A run that ends with status 0 met no failure: none of the texts of one
    // was printed (archive text is shown inert, so it cannot spell them).
    if (status == 0)
      for (std::string_view t : kFinalTexts)
        if (console.find(t) != std::string::npos) v.fail("a run with status 0 printed: " + std::string(t));
    // Quiet mode hides every message while no failure has happened.
    if (options.quiet && status == 0 && !console.empty()) v.fail("a quiet run without failures printed: " + console);
  }

  // Only the archive and the output directory may exist in the scratch
  // directory; under the output directory only plain files and directories.
  void checkScratch(Verdict& v, const uint8_t* archive, size_t archiveSize) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(scratch_.path(), ec)) {
      const std::string name = e.path().filename().string();
      if (name != "in.pux" && name != "out") v.fail("written outside the output path: " + e.path().string());
    }
    struct stat st;
    if (::lstat(outputDir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) v.fail("the output directory was replaced");
    if (::lstat(archivePath_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) != archiveSize) {
      v.fail("the archive was changed");
    } else if (archiveSize > 0) {
      std::vector<uint8_t> back(archiveSize);
      const int fd = ::open(archivePath_.c_str(), O_RDONLY | O_CLOEXEC);
      const ssize_t n = fd >= 0 ? ::read(fd, back.data(), archiveSize) : -1;
      if (fd >= 0) ::close(fd);
      if (n != static_cast<ssize_t>(archiveSize) || std::memcmp(back.data(), archive, archiveSize) != 0)
        v.fail("the archive was changed");
    }
    for (auto it = std::filesystem::recursive_directory_iterator(outputDir_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const auto type = it->symlink_status(ec).type();
      if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::directory)
        v.fail("something other than a file or directory was made: " + it->path().string());
    }
  }

  void emptyOutput(Verdict& v) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(outputDir_, ec)) std::filesystem::remove_all(e.path(), ec);
    if (!std::filesystem::is_empty(outputDir_, ec)) v.fail("harness: cannot empty the output directory");
  }

  Scratch scratch_;
  std::string archivePath_;
  std::string outputDir_;
  ConsoleCapture console_;
};

}  // namespace brimle::fuzz
