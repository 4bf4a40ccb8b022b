// brimle-mksfx: builds a self-extracting archive from the brimle executable
// (the stub) and a PUX archive.
//
//   brimle-mksfx [-q] [-o] [-n NAME] STUB ARCHIVE OUTPUT
//
// The output is the stub with its settings block patched, followed by the
// archive.  In the block the self-extract flag becomes 1 and the archive
// offset becomes the stub's size; -q and -o make quiet and overwrite mode the
// defaults; -n NAME sets the own file name that the extractor opens when the
// system gives it no path of its own (default: OUTPUT's last component when it
// fits, otherwise the stub's name is kept).  The output is made executable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/settings_block.h"

namespace {

namespace block = brimle::host::block;

// The archive offset is a 16-bit field, so the stub must end within the
// first 65535 bytes of the output.
constexpr size_t kMaxStubSize = 0xFFFF;  // bytes

constexpr size_t kMaxNameLength = block::kNameSize - 1;  // bytes, its NUL behind
constexpr size_t kCopyChunk = 16384;                        // bytes per archive read

const char kProgram[] = "brimle-mksfx";
const char kUsage[] = "usage: brimle-mksfx [-q] [-o] [-n NAME] STUB ARCHIVE OUTPUT\n";

// The whole stub: one byte more than the largest allowed, so that reading
// it tells a stub that is too large.
uint8_t stub[kMaxStubSize + 1];

void say(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// Prints "brimle-mksfx: <what> <name>: <reason>" and gives the failure status.
int fail(const char* what, const char* name, const char* reason) {
  say(kProgram);
  say(": ");
  say(what);
  say(" ");
  say(name);
  say(": ");
  say(reason);
  say("\n");
  return EXIT_FAILURE;
}

// Prints "brimle-mksfx: <what>[ <detail>]" and the usage line; gives the
// failure status.
int usage(const char* what, const char* detail = nullptr) {
  say(kProgram);
  say(": ");
  say(what);
  if (detail != nullptr) {
    say(" ");
    say(detail);
  }
  say("\n");
  say(kUsage);
  return EXIT_FAILURE;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads until `size` bytes are in or the file ends.  Gives the count, or -1.
ssize_t readFull(int fd, uint8_t* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool isBlockAt(const uint8_t* p) {
  return p[block::kOpenOffset] == '{' && p[block::kCloseOffset] == '}' &&
         std::memcmp(p + block::kReservedOffset, block::kReservedBytes, sizeof block::kReservedBytes) == 0;
}

const char* lastComponent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

struct Settings {
  bool quiet = false;
  bool overwrite = false;
  const char* name = nullptr;  // -n, or nullptr
  const char* stubPath = nullptr;
  const char* archivePath = nullptr;
  const char* outputPath = nullptr;
};

// Gives 0 with `s` filled in, or the failure status after the usage line.
int parseArguments(int argc, char** argv, Settings& s) {
  const char* positional[3] = {};
  int count = 0;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!optionsDone && arg[0] == '-' && arg[1] != '\0') {
      if (std::strcmp(arg, "--") == 0) {
        optionsDone = true;
      } else if (std::strcmp(arg, "-q") == 0) {
        s.quiet = true;
      } else if (std::strcmp(arg, "-o") == 0) {
        s.overwrite = true;
      } else if (std::strcmp(arg, "-n") == 0) {
        if (i + 1 == argc) return usage("option -n needs a name");
        s.name = argv[++i];
      } else {
        return usage("unknown option", arg);
      }
      continue;
    }
    if (count == 3) return usage("too many arguments");
    positional[count++] = arg;
  }
  if (count < 3) return usage("STUB, ARCHIVE and OUTPUT are needed");
  if (s.name != nullptr) {
    const size_t length = std::strlen(s.name);
    if (length == 0 || length > kMaxNameLength) return usage("the name of -n must have 1 to 12 bytes");
  }
  s.stubPath = positional[0];
  s.archivePath = positional[1];
  s.outputPath = positional[2];
  return 0;
}

// Reads the stub into `stub` and patches its settings block.  Gives false
// after a failure message.
bool loadStub(const Settings& s, size_t& size) {
  const int fd = ::open(s.stubPath, O_RDONLY);
  if (fd < 0) {
    fail("cannot open stub", s.stubPath, std::strerror(errno));
    return false;
  }
  const ssize_t got = readFull(fd, stub, sizeof stub);
  const int readError = errno;
  ::close(fd);
  if (got < 0) {
    fail("cannot read stub", s.stubPath, std::strerror(readError));
    return false;
  }
  size = static_cast<size_t>(got);
  if (size > kMaxStubSize) {
    fail("stub", s.stubPath, "larger than 65535 bytes, the most the archive offset can hold");
    return false;
  }

  // Exactly one block: patching a second pattern, or a wrong one, would
  // damage the program.
  size_t block = 0;
  unsigned found = 0;
  for (size_t i = 0; i + block::kSize <= size; ++i) {
    if (!isBlockAt(stub + i)) continue;
    block = i;
    ++found;
  }
  if (found != 1) {
    fail("stub", s.stubPath, found == 0 ? "no settings block found" : "more than one settings block found");
    return false;
  }

  uint8_t* b = stub + block;
  b[block::kQuietOffset] = s.quiet ? 1 : 0;
  b[block::kOverwriteOffset] = s.overwrite ? 1 : 0;
  b[block::kSelfExtractOffset] = 1;
  b[block::kArchiveOffset] = static_cast<uint8_t>(size & 0xFF);
  b[block::kArchiveOffset + 1] = static_cast<uint8_t>(size >> 8);

  const char* name = s.name;
  if (name == nullptr) {
    const char* base = lastComponent(s.outputPath);
    const size_t length = std::strlen(base);
    if (length > 0 && length <= kMaxNameLength) name = base;
  }
  if (name != nullptr) {
    std::memset(b + block::kNameOffset, 0, block::kNameSize);
    std::memcpy(b + block::kNameOffset, name, std::strlen(name));
  }
  return true;
}

int build(const Settings& s) {
  size_t stubSize = 0;
  if (!loadStub(s, stubSize)) return EXIT_FAILURE;

  // The archive is opened before the output is created, so a missing
  // archive leaves no empty output behind.
  const int archive = ::open(s.archivePath, O_RDONLY);
  if (archive < 0) return fail("cannot open archive", s.archivePath, std::strerror(errno));
  struct stat archiveStat {};
  struct stat outputStat {};
  if (::fstat(archive, &archiveStat) == 0 && ::stat(s.outputPath, &outputStat) == 0 &&
      sameFile(archiveStat, outputStat)) {
    ::close(archive);
    return fail("output", s.outputPath, "is the archive itself");
  }

  const int output = ::open(s.outputPath, O_WRONLY | O_CREAT | O_TRUNC, 0755);
  if (output < 0) {
    const int error = errno;
    ::close(archive);
    return fail("cannot create output", s.outputPath, std::strerror(error));
  }

  // From here on a failure removes the half-written output.
  const char* what = nullptr;
  const char* whose = s.outputPath;
  int error = 0;
  if (!writeAll(output, stub, stubSize)) {
    what = "cannot write output";
    error = errno;
  }
  static uint8_t chunk[kCopyChunk];
  while (what == nullptr) {
    const ssize_t n = ::read(archive, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      what = "cannot read archive";
      whose = s.archivePath;
      error = errno;
      break;
    }
    if (n == 0) break;
    if (!writeAll(output, chunk, static_cast<size_t>(n))) {
      what = "cannot write output";
      error = errno;
    }
  }
  ::close(archive);
  // The mode given to open() is cut by the umask; the result must run.
  if (what == nullptr && ::fchmod(output, 0755) != 0) {
    what = "cannot make output executable";
    error = errno;
  }
  if (::close(output) != 0 && what == nullptr) {
    what = "cannot write output";
    error = errno;
  }
  if (what == nullptr) return EXIT_SUCCESS;
  ::unlink(s.outputPath);
  return fail(what, whose, std::strerror(error));
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (parseArguments(argc, argv, settings) != 0) return EXIT_FAILURE;
  return build(settings);
}
