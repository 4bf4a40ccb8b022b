// What the fuzz targets do with one input, shared with the regression test
// that replays the saved inputs: the same code runs in both.
//
// Two kinds of harness:
//
// - the whole program: the input is an archive (optionally behind a selector
//   byte that picks a password, quiet mode and a memory plan); the program
//   runs in-process on a fixed command line and the harness then checks the
//   outcome, the console and the scratch directory;
// - one decoder: the first bytes of the input choose how the entry's data is
//   cut into chunks and the buffer capacities; the rest is the entry's data.
//   The entry is decoded twice, with that cut and with whole chunks, through
//   the real InputBuffer refill, and both results must agree.
//
// A harness returns a Verdict instead of aborting, so the regression test can
// report which input broke which rule; the fuzz targets abort on a failed one.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIMLE_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BRIMLE_FUZZ_ASAN 1
#endif
#ifdef BRIMLE_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "driver/archive.h"
#include "driver/driver.h"
#include "host/host.h"
#include "lzw/lzw.h"
#include "lzw/runlength.h"
#include "pipeline/pipeline.h"
#include "sl/sl.h"
#include "tests/sl/m10_encoder.h"

namespace brimle::fuzz {

// ---- Verdicts ------------------------------------------------------------------

struct Verdict {
  bool ok = true;
  std::string problem;  // the first rule broken

  void fail(const std::string& what) {
    if (!ok) return;
    ok = false;
    problem = what;
  }
};

// ---- Small host helpers -----------------------------------------------------------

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

// Replaces the contents of the file behind `fd` with `size` bytes and puts
// its position at the start.
inline bool replaceContents(int fd, const void* data, size_t size) {
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return false;
  if (!writeAll(fd, data, size)) return false;
  return ::lseek(fd, 0, SEEK_SET) == 0;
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
  ConsoleCapture() {
    fd_ = ::memfd_create("brimle-console", MFD_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("memfd_create");
  }
  ~ConsoleCapture() { ::close(fd_); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  void begin() {
    (void)replaceContents(fd_, nullptr, 0);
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
  int fd_ = -1;
  int saved_ = -1;
};

// A scratch directory under $TMPDIR (or /tmp), removed with its contents.
class Scratch {
 public:
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/brimle-fuzz-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = buffer.data();
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// ---- Guard zones around the fixed buffers ---------------------------------------------

// The buffers are static arrays sized for the largest plan, so a stage that
// writes past the capacity in force stays inside the array where the
// address sanitizer cannot see it.  The bytes behind each capacity in force
// are poisoned while a run uses them; any access there is a fault.
class GuardZones {
 public:
  // Takes the arrays' addresses from a freshly reset pipeline.
  GuardZones() {
    pipeline::resetPipeline();
    inputBlock_ = pipeline::input.storage;
    outputBlock_ = pipeline::output.storage;
    tableBlock_ = pipeline::tableArea;
  }

  void poison(uint16_t inputCapacity, uint16_t outputCapacity) {
    // Behind the WorkBuffer, which lies directly behind the InputBuffer.
    mark(inputBlock_ + inputCapacity + pipeline::kWorkCapacity,
         inputBlock_ + kInputBlockSize, true);
    mark(outputBlock_ + outputCapacity, outputBlock_ + kOutputBlockSize, true);
    mark(tableBlock_ + pipeline::kTableAreaSize, tableBlock_ + kTableBlockSize, true);
  }

  void unpoison() {
    mark(inputBlock_, inputBlock_ + kInputBlockSize, false);
    mark(outputBlock_, outputBlock_ + kOutputBlockSize, false);
    mark(tableBlock_, tableBlock_ + kTableBlockSize, false);
  }

 private:
  static constexpr size_t kInputBlockSize =
      pipeline::kInputCapacityLarge + pipeline::kWorkCapacity + pipeline::kBlockSlack;
  static constexpr size_t kOutputBlockSize = pipeline::kOutputCapacityLarge + pipeline::kBlockSlack;
  static constexpr size_t kTableBlockSize = pipeline::kTableAreaSize + pipeline::kBlockSlack;

  static void mark([[maybe_unused]] uint8_t* from, [[maybe_unused]] uint8_t* to, [[maybe_unused]] bool poisoned) {
#ifdef BRIMLE_FUZZ_ASAN
    if (poisoned)
      ASAN_POISON_MEMORY_REGION(from, static_cast<size_t>(to - from));
    else
      ASAN_UNPOISON_MEMORY_REGION(from, static_cast<size_t>(to - from));
#endif
  }

  uint8_t* inputBlock_ = nullptr;
  uint8_t* outputBlock_ = nullptr;
  uint8_t* tableBlock_ = nullptr;
};

// ---- Memory plans -------------------------------------------------------------------

// The three buffer combinations the memory plan can give.
enum class MemoryPlan : uint8_t { large, middle, small };

struct PlanCapacities {
  uint16_t input;
  uint16_t output;
};

inline PlanCapacities capacitiesOf(MemoryPlan plan) {
  switch (plan) {
    case MemoryPlan::middle: return {pipeline::kInputCapacityLarge, pipeline::kOutputCapacitySmall};
    case MemoryPlan::small: return {pipeline::kInputCapacitySmall, pipeline::kOutputCapacitySmall};
    case MemoryPlan::large: break;
  }
  return {pipeline::kInputCapacityLarge, pipeline::kOutputCapacityLarge};
}

// Paragraphs (16 bytes) that hold the TableArea, a 5500-byte OutputBuffer and
// a 5500-byte InputBuffer with its WorkBuffer, and no more: the small plan.
inline constexpr uint32_t paragraphsFor(uint32_t bytes) { return bytes / 16 + 1; }
inline constexpr uint32_t kSmallPlanParagraphs =
    paragraphsFor(pipeline::kTableAreaSize) + paragraphsFor(pipeline::kOutputCapacitySmall) +
    paragraphsFor(pipeline::kInputCapacitySmall + pipeline::kWorkCapacity);

// Sets the environment the memory plan reads.  Refusing the 40000-byte
// OutputBuffer once gives the middle combination.
inline void selectMemoryPlan(MemoryPlan plan) {
  ::unsetenv("BRIMLE_DOS_PARAGRAPHS");
  ::unsetenv("BRIMLE_DOS_REFUSE_ONCE");
  if (plan == MemoryPlan::small)
    ::setenv("BRIMLE_DOS_PARAGRAPHS", std::to_string(kSmallPlanParagraphs).c_str(), 1);
  if (plan == MemoryPlan::middle)
    ::setenv("BRIMLE_DOS_REFUSE_ONCE", std::to_string(pipeline::kOutputCapacityLarge).c_str(), 1);
}

// ---- The whole program on an archive ----------------------------------------------------

// How an input is run.  An input whose first byte is the entry marker is an
// archive as it stands, run without options beyond /o.  Any other first byte
// selects options and the archive is the rest:
//   bits 0-1: no password, /gK, /gPuxKey7, or /g alone (an empty password);
//   bit 2:    quiet mode;
//   bits 3-4: the large, middle or small memory plan (3 is large again).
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

inline constexpr std::string_view kAdviceLine = "\r\nYou should use the full PUX program to read this file\r\n";

// The texts a failed run can end with: whatever went wrong, the last thing
// printed is one of these (the advice line whenever it is due).
inline bool endsWithFinalText(const std::string& console) {
  static constexpr std::array<std::string_view, 4> kFinal = {
      kAdviceLine, "\r\n     Error - This file failed CRC check.\r\n", "\r\nUnable to write to data file.\r\n",
      "\r\nUnable to read compressed file\r\n"};
  for (std::string_view t : kFinal)
    if (console.size() >= t.size() && std::string_view(console).substr(console.size() - t.size()) == t) return true;
  return false;
}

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
    if (size > 0 && data[0] != driver::kEntryMarker) {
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

    const PlanCapacities caps = capacitiesOf(options.plan);
    const int descriptorsBefore = openDescriptorCount();
    guards_.poison(caps.input, caps.output);
    console_.begin();
    host::setArguments(static_cast<int>(args.size()), argv.data());
    const int status = driver::runProgram();
    const std::string text = console_.end();
    guards_.unpoison();

    checkOutcome(v, status, text, options);
    if (pipeline::input.capacity != caps.input || pipeline::output.capacity != caps.output)
      v.fail("harness: the memory plan did not give the buffers it was set up for");
    if (openDescriptorCount() != descriptorsBefore) v.fail("a file descriptor was left open after the run");
    checkScratch(v, archive, archiveSize);
    emptyOutput(v);
    return v;
  }

  const std::string& outputDir() const { return outputDir_; }

 private:
  bool writeArchive(const uint8_t* data, size_t size) {
    const int fd = ::open(archivePath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, data, size);
    ::close(fd);
    return ok;
  }

  static void checkOutcome(Verdict& v, int status, const std::string& console, const ArchiveOptions& options) {
    if (status != 0 && status != 1) {
      v.fail("exit status " + std::to_string(status) + ", not 0 or 1");
      return;
    }
    if (status != driver::exitCode) v.fail("exit status differs from exitCode");
    if (driver::adviseFullProgram != 0 && status != 1) v.fail("the advice flag is set but the status is 0");
    if (status == 1 && !endsWithFinalText(console))
      v.fail("a failed run did not end with its message; console ends with: " +
             console.substr(console.size() > 120 ? console.size() - 120 : 0));
    if (status == 1 && driver::adviseFullProgram != 0 &&
        !std::string_view(console).ends_with(kAdviceLine))
      v.fail("the advice flag is set but the advice line is not the last text");
    // Quiet mode hides every message while exitCode is 0, and a run that
    // ends with status 0 never set it.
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
  GuardZones guards_;
};

// ---- One decoder on an entry's data ----------------------------------------------------------

enum class Decoder : uint8_t { runLength, lzw, sliding };

// How one entry's data reaches the decoder.  Taken from the first four bytes
// of a decoder input:
//   byte 0: bit 0 the 5500-byte InputBuffer, bit 1 the 5500-byte
//           OutputBuffer, bit 2 method 9 (LZW only; else method 8),
//           bit 3 garble with a password, bits 4-5 the archive ends 0 to 3
//           bytes before the entry's claimed end;
//   byte 1: bytes of the entry's header in the first chunk before the data;
//   bytes 2-3: chunk lengths (0: every refill fills the buffer; otherwise
//           the seed of a mix of short and long reads).
struct Cut {
  uint16_t inputCapacity = pipeline::kInputCapacityLarge;
  uint16_t outputCapacity = pipeline::kOutputCapacityLarge;
  bool method9 = false;
  bool garbled = false;
  uint32_t missing = 0;     // bytes of the entry that the archive lacks
  uint16_t lead = 0;        // header bytes before the data in the first chunk
  uint32_t chunkSeed = 0;   // 0: whole chunks
  uint8_t trailing = 0x00;  // value of the bytes behind the entry
  bool generalReader = false;  // LZW: every code through the bit-store reader
};

inline constexpr size_t kCutBytes = 4;

inline Cut cutOf(const uint8_t* control) {
  Cut c;
  c.inputCapacity = (control[0] & 1) ? pipeline::kInputCapacitySmall : pipeline::kInputCapacityLarge;
  c.outputCapacity = (control[0] & 2) ? pipeline::kOutputCapacitySmall : pipeline::kOutputCapacityLarge;
  c.method9 = (control[0] & 4) != 0;
  c.garbled = (control[0] & 8) != 0;
  c.missing = (control[0] >> 4) & 3;
  c.lead = control[1];
  c.chunkSeed = static_cast<uint32_t>(control[2] << 8 | control[3]);
  return c;
}

// The same entry as it would be read from the archive in whole chunks.
inline Cut wholeChunksOf(const Cut& c) {
  Cut w = c;
  w.inputCapacity = pipeline::kInputCapacityLarge;
  w.outputCapacity = pipeline::kOutputCapacityLarge;
  w.lead = 0;
  w.chunkSeed = 0;
  w.trailing = static_cast<uint8_t>(~c.trailing);
  return w;
}

inline constexpr char kDecoderPassword[] = "PUXKEY";  // as the command line stores /gpuxkey

// What came out of one decoding.
struct Outcome {
  uint64_t length = 0;   // bytes written to the output file
  uint64_t hash = 0;     // FNV-1a of those bytes
  uint16_t crc = 0;      // entryCrc after the finish row
  uint16_t exitCode = 0;
  uint16_t advise = 0;
  std::string console;   // the decoder's messages

  bool operator==(const Outcome&) const = default;
};

inline constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
inline constexpr uint64_t kFnvPrime = 0x100000001B3ull;

inline uint64_t fnv1a(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnvPrime;
  return h;
}

// The outcome of writing `bytes` as they are.
inline Outcome outcomeOf(const std::vector<uint8_t>& bytes) {
  Outcome o;
  o.length = bytes.size();
  o.hash = fnv1a(kFnvOffset, bytes.data(), bytes.size());
  return o;
}

// The outcome of writing the run-length expansion of `coded`, worked out
// plainly from the coding rules (the expansion is hashed as it goes, never
// held).
inline Outcome expandPlainly(const std::vector<uint8_t>& coded) {
  Outcome o;
  o.hash = kFnvOffset;
  uint8_t repeat = 0;
  bool escape = false;
  auto put = [&](uint8_t b) {
    o.hash = (o.hash ^ b) * kFnvPrime;
    ++o.length;
  };
  for (uint8_t x : coded) {
    if (escape) {
      escape = false;
      if (x == 0) {
        repeat = lzw::kRunEscape;
        put(lzw::kRunEscape);
      } else {
        for (unsigned i = 1; i < x; ++i) put(repeat);
      }
    } else if (x == lzw::kRunEscape) {
      escape = true;
    } else {
      repeat = x;
      put(x);
    }
  }
  return o;
}

// The method-10 decoder written out plainly from the format's rules, for the
// sliding target: the entry's data in one piece, the plain adaptive tree of
// the method-10 test encoder (it finds a weight's first node by scanning,
// with no blocks), the position code by its code ranges, and the whole
// output kept behind the ring's initial contents.  It stops where the
// decoder does: at the end symbol, or before the first symbol that follows
// a fetch past the data.
class SlidingModel {
 public:
  explicit SlidingModel(const std::vector<uint8_t>& data) : data_(data) {}

  std::vector<uint8_t> decode() {
    static constexpr size_t kRing = 8192, kSpaces = 58;
    std::vector<uint8_t> all(kRing, 0);  // the ring as an entry starts
    std::fill(all.end() - kSpaces, all.end(), uint8_t{0x20});
    if (data_.empty()) return {};
    while (!stop_) {
      int c = tree_.child[0];
      while (c > 0) c = tree_.child[static_cast<unsigned>(c) - bit()];
      const auto symbol = static_cast<unsigned>(~c);
      tree_.update(symbol);
      if (symbol < 256) {
        all.push_back(static_cast<uint8_t>(symbol));
      } else if (symbol == 256) {
        break;
      } else {
        const unsigned distance = position() + 1;
        for (unsigned i = 0; i < symbol - 254; ++i) all.push_back(all[all.size() - distance]);
      }
    }
    return std::vector<uint8_t>(all.begin() + kRing, all.end());
  }

 private:
  // Bits, most significant first; a byte is fetched at the same moments as
  // the method-10 bit reader fetches one, and a fetch past the data gives
  // nothing.
  void fetch() {
    if (pos_ >= data_.size()) {
      stop_ = true;
      return;
    }
    buffer_ = static_cast<uint16_t>(buffer_ | data_[pos_++] << (8 - count_));
    count_ = static_cast<uint8_t>(count_ + 8);
  }
  unsigned bit() {
    if (count_ == 0) fetch();
    count_ = static_cast<uint8_t>(count_ - 1);
    const unsigned b = buffer_ >> 15;
    buffer_ = static_cast<uint16_t>(buffer_ << 1);
    return b;
  }
  unsigned peek8() {
    if (count_ < 8) fetch();
    return buffer_ >> 8;
  }
  unsigned bits(unsigned n) {  // n <= 8; past the data, the valid bits and then zeros
    if (count_ < 8) fetch();
    const unsigned v = buffer_ >> (16 - n);
    buffer_ = static_cast<uint16_t>(buffer_ << n);
    count_ = static_cast<uint8_t>(count_ >= n ? count_ - n : 0);
    return v;
  }
  // Upper six bits by code length: 3 bits for 0, 4 for 1-3, 5 for 4-11, 6
  // for 12-23, 7 for 24-47, 8 for 48-63; then six plain bits.
  unsigned position() {
    const unsigned i = peek8();
    unsigned upper, length;
    if (i < 0x20) {
      upper = 0, length = 3;
    } else if (i < 0x50) {
      upper = (i >> 4) - 1, length = 4;
    } else if (i < 0x90) {
      upper = (i >> 3) - 6, length = 5;
    } else if (i < 0xC0) {
      upper = (i >> 2) - 24, length = 6;
    } else if (i < 0xF0) {
      upper = (i >> 1) - 72, length = 7;
    } else {
      upper = i - 192, length = 8;
    }
    (void)bits(length);
    return upper * 64 + bits(6);
  }

  const std::vector<uint8_t>& data_;
  size_t pos_ = 0;
  uint16_t buffer_ = 0;  // left-aligned
  uint8_t count_ = 0;    // counted in 8 bits, as the bit reader counts
  bool stop_ = false;
  testing::m10::ReferenceTree tree_;
};

// The LZW decoder of methods 8 and 9 written out plainly from the format's
// rules, for the LZW target: the code stream as a bit position, groups as
// byte offsets, strings kept whole.  Gives the bytes the decoder hands on
// (for method 8 still run-length coded) and the finish's messages.
class LzwModel {
 public:
  LzwModel(const std::vector<uint8_t>& data, bool method9) : data_(data), method9_(method9) {}

  std::vector<uint8_t> decode() {
    size_t start = 0;  // first byte of the codes
    unsigned maxWidth = lzw::kMethod9Width;
    if (!method9_) {
      if (data_.empty()) return {};
      maxWidth = data_[0];
      start = 1;
      if (maxWidth < 9 || maxWidth > 13) {
        badWidth_ = true;
        return {};
      }
    }
    const size_t tableLimit = size_t{1} << maxWidth;
    const size_t endBit = data_.size() * 8;
    size_t groupStart = start * 8;  // bit where the current group begins
    size_t bit = groupStart;
    unsigned width = 9, inGroup = 0;
    bool clearPending = false;
    reset();
    for (;;) {
      const size_t widthLimit = width == maxWidth ? size_t{1} << width : (size_t{1} << width) - 1;
      if (clearPending || next_ > widthLimit) {
        // The rest of the group is skipped: a group of width w is w bytes.
        groupStart += size_t{8} * width;
        if (groupStart > endBit) break;
        bit = groupStart;
        width = clearPending ? 9 : width + 1;
        clearPending = false;
        inGroup = 0;
      }
      if (inGroup == 8) {
        groupStart = bit;
        inGroup = 0;
      }
      if (bit + width > endBit) break;
      unsigned c = 0;
      for (unsigned i = 0; i < width; ++i, ++bit) c |= ((data_[bit / 8] >> (bit % 8)) & 1u) << i;
      ++inGroup;
      clearPending = c == lzw::kClearCode;
      code(c, tableLimit);
    }
    return out_;
  }

  // The finish's messages, as the decoder prints them.
  std::string console() const {
    std::string text;
    if (badCode_) text += "\r\nDecompression errors: invalid, damaged or encrypted file.";
    if (badWidth_) {
      text += "\r\nFile is compressed using more bits than I can handle.";
      if (!badCode_) text += "\r\n   Invalid, damaged or encrypted file.";
    }
    return text;
  }
  bool badWidth() const { return badWidth_; }

 private:
  static constexpr unsigned kNone = 0xFFFF;

  void reset() {
    strings_.assign(256, {});
    for (unsigned b = 0; b < 256; ++b) strings_[b] = {static_cast<uint8_t>(b)};
    strings_.resize(258);  // 256, the clear code, has no string
    next_ = lzw::kFirstFreeCode;
    previous_ = kNone;
  }

  void define(unsigned at) {
    std::vector<uint8_t> s = strings_[previous_];
    s.push_back(firstByte_);
    if (strings_.size() <= at) strings_.resize(at + 1);
    strings_[at] = std::move(s);
  }

  void code(unsigned c, size_t tableLimit) {
    if (c == next_) {
      if (previous_ == kNone)
        c = next_ + 1;  // nothing to define it from: a bad code
      else
        define(next_);
    }
    if (c == lzw::kClearCode) {
      reset();
      return;
    }
    unsigned current = 0;
    if (c <= next_) {
      const std::vector<uint8_t>& s = strings_[c];
      out_.insert(out_.end(), s.begin(), s.end());
      firstByte_ = s[0];
      current = c;
    } else {
      badCode_ = true;
    }
    if (next_ < tableLimit && previous_ != kNone) {
      define(next_);
      ++next_;
    }
    previous_ = current;
  }

  const std::vector<uint8_t>& data_;
  bool method9_;
  std::vector<std::vector<uint8_t>> strings_;
  unsigned next_ = lzw::kFirstFreeCode;
  unsigned previous_ = kNone;
  uint8_t firstByte_ = 0;  // the decoder's value at program start
  bool badCode_ = false;
  bool badWidth_ = false;
  std::vector<uint8_t> out_;
};

// State shared with the recording stage entries below (stage entries take
// no arguments).
struct DecodeRecord {
  Outcome outcome;
  Verdict* verdict = nullptr;
  uint16_t outputLimit = 0;     // most bytes the OutputBuffer may hold at Emit
  uint16_t workLimit = 0;       // most bytes the WorkBuffer may hold at Expand
};

inline DecodeRecord& record() {
  static DecodeRecord r;
  return r;
}

// Emit: takes the OutputBuffer's bytes instead of writing a file.
inline void recordingEmit() {
  DecodeRecord& r = record();
  if (pipeline::output.fill > r.outputLimit)
    r.verdict->fail("the OutputBuffer held " + std::to_string(pipeline::output.fill) + " bytes, more than " +
                    std::to_string(r.outputLimit));
  const uint16_t n = pipeline::output.fill > pipeline::output.capacity ? pipeline::output.capacity : pipeline::output.fill;
  r.outcome.hash = fnv1a(r.outcome.hash, pipeline::output.storage, n);
  r.outcome.length += n;
  pipeline::output.fill = 0;
}

// run.Expand wrappers: check what the decoder hands on, then expand.
inline void checkWorkFill() {
  DecodeRecord& r = record();
  if (pipeline::work.fill > r.workLimit)
    r.verdict->fail("the WorkBuffer held " + std::to_string(pipeline::work.fill) + " bytes, more than " +
                    std::to_string(r.workLimit));
}
inline void checkedRunLength() {
  checkWorkFill();
  lzw::runLengthRun();
}
inline void checkedWorkToOutput() {
  checkWorkFill();
  pipeline::workToOutput();
}

// The method's StageSet with Emit recording and Expand checked.
inline pipeline::StageSet stageSetFor(Decoder decoder, bool method9) {
  using namespace pipeline;
  const StageSet runLengthSet{
      unscrambleStart, passTo<kStartExpand>, lzw::runLengthStart, checksumStart, endOfRow,
      unscrambleRun, copyToWork, checkedRunLength, checksumRun, recordingEmit,
      passTo<kFinishDecode>, passTo<kFinishExpand>, lzw::runLengthFinish, passTo<kFinishEmit>, recordingEmit};
  if (decoder == Decoder::runLength) return runLengthSet;
  if (decoder == Decoder::lzw && method9)
    return StageSet{unscrambleStart, lzw::lzwStart, passTo<kStartChecksum>, checksumStart, endOfRow,
                    unscrambleRun, lzw::lzwRun, checkedWorkToOutput, checksumRun, recordingEmit,
                    passTo<kFinishDecode>, lzw::lzwFinish, passTo<kFinishChecksum>, passTo<kFinishEmit>, recordingEmit};
  if (decoder == Decoder::lzw)
    return StageSet{unscrambleStart, lzw::lzwStart, lzw::runLengthStart, checksumStart, endOfRow,
                    unscrambleRun, lzw::lzwRun, checkedRunLength, checksumRun, recordingEmit,
                    passTo<kFinishDecode>, lzw::lzwFinish, lzw::runLengthFinish, passTo<kFinishEmit>, recordingEmit};
  return StageSet{unscrambleStart, sl::slidingStart, lzw::runLengthStart, checksumStart, endOfRow,
                  unscrambleRun, sl::slidingRun, checkedRunLength, checksumRun, recordingEmit,
                  passTo<kFinishDecode>, sl::slidingFinish, lzw::runLengthFinish, passTo<kFinishEmit>, recordingEmit};
}

// Lengths of the chunks, from a seed: a mix of reads of a few bytes, of
// tens, of thousands and of whole buffers.  A read gives at least `least`
// bytes when that many are left.
class ChunkLengths {
 public:
  explicit ChunkLengths(uint32_t seed) : whole_(seed == 0), state_(seed * 2654435761u | 1u) {}

  size_t next(size_t room, size_t least) {
    if (whole_ || room <= least) return room;
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    static constexpr std::array<uint32_t, 4> kScales = {4, 64, 4096, 0};
    const uint32_t scale = kScales[state_ & 3];
    size_t n = scale == 0 ? room : 1 + (state_ >> 8) % scale;
    if (n < least) n = least;
    return n < room ? n : room;
  }

 private:
  bool whole_;
  uint32_t state_;
};

// A chunk that does not reach the end of the archive holds at least this
// many bytes with the kept ones.  In the program every such chunk fills the
// buffer; the method-10 bit reader relies on three (it stops three bytes
// before the chunk's end), the other decoders take any chunk.
inline size_t leastChunkFill(Decoder decoder) { return decoder == Decoder::sliding ? 3 : 1; }

// New bytes a read must give so that the chunk reaches `leastFill` with the
// `held` bytes in front of them.
inline size_t leastRead(size_t leastFill, size_t held) { return held < leastFill ? leastFill - held : 1; }

class DecoderHarness {
 public:
  // Every refill reads the archive from this anonymous file, which holds
  // exactly the bytes the next read is to give.
  DecoderHarness() {
    archiveFd_ = ::memfd_create("brimle-chunk", MFD_CLOEXEC);
    if (archiveFd_ < 0) throw std::runtime_error("memfd_create");
  }
  ~DecoderHarness() { ::close(archiveFd_); }
  DecoderHarness(const DecoderHarness&) = delete;
  DecoderHarness& operator=(const DecoderHarness&) = delete;

  Verdict run(Decoder decoder, const uint8_t* data, size_t size) {
    Verdict v;
    std::array<uint8_t, kCutBytes> control{};
    for (size_t i = 0; i < kCutBytes && i < size; ++i) control[i] = data[i];
    const size_t skip = size < kCutBytes ? size : kCutBytes;
    const std::vector<uint8_t> entry(data + skip, data + size);
    const Cut cut = cutOf(control.data());

    const Outcome asCut = decode(v, decoder, entry, cut);
    const Outcome whole = decode(v, decoder, entry, wholeChunksOf(cut));
    if (!(asCut == whole))
      v.fail("the result depends on how the data is cut: " + describe(asCut) + " against " + describe(whole) +
             " in whole chunks");
    if (decoder == Decoder::lzw) {
      // The readers of whole groups and of code pairs must agree with the
      // general one, code by code.
      Cut general = wholeChunksOf(cut);
      general.generalReader = true;
      const Outcome slow = decode(v, decoder, entry, general);
      if (!(slow == whole))
        v.fail("the group readers differ from the general reader: " + describe(whole) + " against " + describe(slow));
    }
    if (decoder == Decoder::lzw) {
      std::vector<uint8_t> stored(entry.begin(), entry.begin() + static_cast<ptrdiff_t>(presentBytes(entry, cut)));
      if (cut.garbled) garble(stored);
      LzwModel model(stored, cut.method9);
      const std::vector<uint8_t> handedOn = model.decode();
      const Outcome expected = cut.method9 ? outcomeOf(handedOn) : expandPlainly(handedOn);
      if (whole.length != expected.length || whole.hash != expected.hash || whole.console != model.console() ||
          whole.exitCode != (model.badWidth() ? 1 : 0))
        v.fail("the LZW decoder differs from the model: " + describe(whole) + " against " + describe(expected) +
               " with console \"" + model.console() + "\"");
    }
    if (decoder == Decoder::sliding && cut.missing == 0 && entry.size() + kTrailingBytes <= pipeline::kInputCapacityLarge) {
      // One chunk holds the whole entry: the model must give the same bytes.
      std::vector<uint8_t> stored = entry;
      if (cut.garbled) garble(stored);
      const Outcome expected = expandPlainly(SlidingModel(stored).decode());
      if (whole.length != expected.length || whole.hash != expected.hash)
        v.fail("the method-10 decoder differs from the model: " + describe(whole) + " against " + describe(expected));
    }
    if (decoder == Decoder::runLength) {
      std::vector<uint8_t> plain(entry.begin(), entry.begin() + static_cast<ptrdiff_t>(presentBytes(entry, cut)));
      if (cut.garbled) garble(plain);
      const Outcome expected = expandPlainly(plain);
      if (whole.length != expected.length || whole.hash != expected.hash)
        v.fail("the run-length expansion differs from the coding rules: " + describe(whole) + " against " +
               describe(expected));
    }
    return v;
  }

 private:
  static void garble(std::vector<uint8_t>& data) {
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>(data[i] ^ kDecoderPassword[i % (sizeof kDecoderPassword - 1)]);
  }

  // Bytes of the entry that the archive holds.
  static size_t presentBytes(const std::vector<uint8_t>& entry, const Cut& cut) {
    return entry.size() > cut.missing ? entry.size() - cut.missing : 0;
  }

  static std::string describe(const Outcome& o) {
    return "{" + std::to_string(o.length) + " bytes, hash " + std::to_string(o.hash) + ", crc " +
           std::to_string(o.crc) + ", exitCode " + std::to_string(o.exitCode) + ", console \"" + o.console + "\"}";
  }

  // Runs the start row, the run rows with the real advanceAfterRun and
  // refill, and the finish row, as the run loop does for one member.
  Outcome decode(Verdict& v, Decoder decoder, const std::vector<uint8_t>& entry, const Cut& cut) {
    resetModules();
    pipeline::setupBuffers(cut.inputCapacity, cut.outputCapacity);
    pipeline::archiveHandle = archiveFd_;
    // The window's start is left to whatever the TableArea held; make that
    // the same for both decodings.
    std::memset(pipeline::tableArea, 0x5A, pipeline::kTableAreaSize);
    if (cut.garbled) std::strcpy(pipeline::passwordBuffer, kDecoderPassword);

    DecodeRecord& r = record();
    r = DecodeRecord{};
    r.outcome.hash = kFnvOffset;
    r.verdict = &v;
    const bool runLengthStage = !(decoder == Decoder::lzw && cut.method9);
    r.outputLimit = runLengthStage ? static_cast<uint16_t>(cut.outputCapacity - lzw::kOutputLimitMargin)
                                   : cut.outputCapacity;
    r.workLimit = decoder == Decoder::lzw ? static_cast<uint16_t>(pipeline::kWorkCapacity - 2) : pipeline::kWorkCapacity;
    pipeline::activeSet = stageSetFor(decoder, cut.method9);
    lzw::presetMaxWidth = decoder == Decoder::lzw && cut.method9 ? lzw::kMethod9Width : 0;
    lzw::forceGeneralReader = cut.generalReader;

    // The archive from the entry's first data byte on: the data, then (when
    // the archive does not end inside the entry) bytes of the next entry.
    std::vector<uint8_t> stream = entry;
    if (cut.missing == 0) stream.insert(stream.end(), kTrailingBytes, cut.trailing);
    if (cut.missing != 0) stream.resize(presentBytes(entry, cut));
    driver::currentEntry = driver::EntryHeader{};
    driver::currentEntry.compressedSize = static_cast<uint32_t>(entry.size());

    ChunkLengths lengths(cut.chunkSeed);
    size_t delivered = 0;
    // The first chunk: the rest of the entry's header, then the data.
    uint8_t* storage = pipeline::input.storage;
    const uint16_t lead = cut.lead < cut.inputCapacity ? cut.lead : 0;
    std::memset(storage, 0xA5, lead);
    const size_t leastFill = leastChunkFill(decoder);
    const size_t first =
        lengths.next(std::min<size_t>(cut.inputCapacity - lead, stream.size()), leastRead(leastFill, lead));
    if (first > 0) std::memcpy(storage + lead, stream.data(), first);
    delivered = first;
    pipeline::input.fill = static_cast<uint16_t>(lead + first);
    pipeline::input.readPos = lead;

    const int descriptorsBefore = openDescriptorCount();
    console_.begin();
    try {
      pipeline::callStage(pipeline::kStartUnscramble);
      // Each run consumes at least one byte or ends the entry, so the entry
      // takes at most one run per byte and a few more.
      size_t runs = 0;
      const size_t runBound = entry.size() + 16;
      bool more = true;
      while (more) {
        if (++runs > runBound) {
          v.fail("the entry does not end: more than " + std::to_string(runBound) + " runs");
          break;
        }
        const uint16_t readPos = pipeline::input.readPos;
        const uint16_t fill = pipeline::input.fill;
        pipeline::callStage(pipeline::kRunUnscramble);
        checkRun(v, decoder, readPos, fill);
        // What the refill will read, if there is one: the next piece of the
        // archive behind the kept bytes.
        const size_t room = cut.inputCapacity - pipeline::input.keptCount;
        const size_t n =
            lengths.next(std::min(room, stream.size() - delivered), leastRead(leastFill, pipeline::input.keptCount));
        if (!replaceContents(archiveFd_, stream.data() + delivered, n)) v.fail("harness: cannot stage a chunk");
        more = pipeline::advanceAfterRun();
        // A refill reads the staged piece to its end; no refill leaves it.
        delivered += static_cast<size_t>(::lseek(archiveFd_, 0, SEEK_CUR));
      }
      pipeline::callStage(pipeline::kFinishUnscramble);
    } catch (const host::RunExit& exit) {
      v.fail("the decoder ended the run with status " + std::to_string(exit.status));
    }
    r.outcome.console = console_.end();
    if (openDescriptorCount() != descriptorsBefore) v.fail("a file descriptor was left open");
    r.outcome.crc = pipeline::entryCrc;
    r.outcome.exitCode = driver::exitCode;
    r.outcome.advise = driver::adviseFullProgram;
    if (pipeline::output.fill != 0) v.fail("the finish row left bytes in the OutputBuffer");
    if (pipeline::work.fill != 0) v.fail("the finish row left bytes in the WorkBuffer");
    return r.outcome;
  }

  // The carry-over contract of a run: readPos and fill unchanged, and only
  // the method-10 bit reader keeps bytes, at most three of them.
  static void checkRun(Verdict& v, Decoder decoder, uint16_t readPos, uint16_t fill) {
    if (pipeline::input.readPos != readPos || pipeline::input.fill != fill)
      v.fail("a run changed readPos or fill of the InputBuffer");
    const uint16_t kept = pipeline::input.keptCount;
    const uint16_t maxKept = decoder == Decoder::sliding ? 3 : 0;
    if (kept > maxKept || kept > fill - readPos)
      v.fail("a run kept " + std::to_string(kept) + " bytes");
  }

  static void resetModules() {
    driver::exitCode = 0;
    driver::adviseFullProgram = 0;
    driver::quietFlag = 0;
    pipeline::resetPipeline();
    lzw::resetRunLength();
    lzw::resetLzw();
    sl::resetSliding();
  }

  static constexpr size_t kTrailingBytes = 40;

  int archiveFd_ = -1;
  ConsoleCapture console_;
};

// ---- For the fuzz targets -------------------------------------------------------------------

// A broken rule is a finding: say which, and stop so the fuzzer saves the input.
inline int abortOnFailure(const Verdict& v) {
  if (v.ok) return 0;
  std::fprintf(stderr, "\n==== broken rule: %s\n", v.problem.c_str());
  std::abort();
}

}  // namespace brimle::fuzz
