// brimle-mksfx: builds a self-extracting archive from the brimle executable
// (the stub) and a PUX archive.
//
//   brimle-mksfx [-q] [-o] [-n NAME] [STUB] ARCHIVE OUTPUT
//   brimle-mksfx --help
//
// The output is the stub with its settings block patched, followed by the
// archive.  In the block the self-extract flag becomes 1 and the archive
// offset becomes the stub's size; -q and -o make quiet and overwrite mode the
// defaults; -n NAME sets the own file name that the extractor opens when the
// system gives it no path of its own (default: OUTPUT's last component when it
// fits, otherwise the stub's name is kept).  Without STUB the brimle program
// installed next to this one is the stub.  The output is made executable.
//
// STUB and ARCHIVE must be regular files.  The output is written under a
// temporary name in OUTPUT's directory and renamed onto OUTPUT when it is
// whole, which replaces whatever entry stands there (a symbolic link
// included, whose target is never written); after a failure OUTPUT is as it
// was and the temporary file is gone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/mksfx_host.h"
#include "layouts/settings_block.h"

namespace {

namespace block = brimle::layouts::block;
namespace host = brimle::host;

// The archive offset is a 16-bit field, so the stub must end within the
// first 65535 bytes of the output.
constexpr size_t kMaxStubSize = 0xFFFF;  // bytes

constexpr size_t kMaxNameLength = block::kNameSize - 1;  // bytes, its NUL behind
constexpr size_t kCopyChunk = 16384;                        // bytes per archive read
constexpr unsigned kOutputMode = 0755;                      // the output runs
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

const char kProgram[] = "brimle-mksfx";
const char kUsage[] = "usage: brimle-mksfx [-q] [-o] [-n NAME] [STUB] ARCHIVE OUTPUT\n";
const char kHelp[] =
    "usage: brimle-mksfx [-q] [-o] [-n NAME] [STUB] ARCHIVE OUTPUT\n"
    "Builds OUTPUT, a self-extracting archive: the brimle program STUB with its\n"
    "settings block patched, followed by ARCHIVE.  Without STUB, the brimle\n"
    "installed next to brimle-mksfx is used.  Run OUTPUT as\n"
    "  OUTPUT [/o] [/q] [/g<password>] [<path>]\n"
    "\n"
    "  -q       quiet mode is the default of OUTPUT\n"
    "  -o       overwrite mode is the default of OUTPUT\n"
    "  -n NAME  the file name (1 to 12 bytes) OUTPUT opens when the system\n"
    "           gives it no path of its own (default: OUTPUT's last component)\n"
    "  --help   this text\n"
    "\n"
    "STUB and ARCHIVE must be regular files.  OUTPUT is written under a\n"
    "temporary name beside it and renamed into place: a symbolic link at\n"
    "OUTPUT is replaced, never written through, and a failed build leaves\n"
    "OUTPUT as it was.\n"
    "\n"
    "The stub must be smaller than 65536 bytes: the archive's offset is a\n"
    "16-bit field.  Exit status: 0 when OUTPUT was made, 1 otherwise.\n";

void say(const char* text) { (void)host::writeDescriptor(kStandardError, text, std::strlen(text)); }

// The text of an error that the host gives.
const char* reason(int error) {
  return error == host::kNotRegularFile ? "not a regular file" : std::strerror(error);
}

// Prints "brimle-mksfx: <what> <name>: <reason>" and gives the failure status.
int fail(const char* what, const char* name, const char* why) {
  say(kProgram);
  say(": ");
  say(what);
  say(" ");
  say(name);
  say(": ");
  say(why);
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

bool isBlockAt(const uint8_t* p) {
  return p[block::kOpenOffset] == block::kOpen && p[block::kCloseOffset] == block::kClose &&
         std::memcmp(p + block::kReservedOffset, block::kReservedBytes, sizeof block::kReservedBytes) == 0;
}

const char* lastComponent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

struct Settings {
  bool quiet = false;
  bool overwrite = false;
  const char* name = nullptr;  // -n, or nullptr
  std::string stubPath;
  const char* archivePath = nullptr;
  const char* outputPath = nullptr;
};

// parseArguments' answer to --help.
constexpr int kHelpShown = -1;

// Gives 0 with `s` filled in, kHelpShown, or the failure status after the
// usage line.  Without a STUB argument the stub is the brimle program in
// the directory of this one, as installed side by side.
int parseArguments(int argc, char** argv, Settings& s) {
  const char* positional[3] = {};
  int count = 0;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!optionsDone && arg[0] == '-' && arg[1] != '\0') {
      if (std::strcmp(arg, "--") == 0) {
        optionsDone = true;
      } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
        return kHelpShown;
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
  if (count < 2) return usage("ARCHIVE and OUTPUT are needed");
  if (s.name != nullptr) {
    const size_t length = std::strlen(s.name);
    if (length == 0 || length > kMaxNameLength) return usage("the name of -n must have 1 to 12 bytes");
  }
  if (count == 3) {
    s.stubPath = positional[0];
    s.archivePath = positional[1];
    s.outputPath = positional[2];
    return 0;
  }
  s.archivePath = positional[0];
  s.outputPath = positional[1];
  s.stubPath = host::besideOwnProgram("brimle");
  if (s.stubPath.empty()) return usage("no STUB given and no brimle found next to brimle-mksfx");
  return 0;
}

// One build: the patched stub, then the archive copied behind it into the
// output's replacement file.
class Builder {
 public:
  explicit Builder(const Settings& settings) : s_(settings) {}

  // Gives the exit status, after a message on failure.  A failure leaves
  // the output path as it was and no file of the build behind.
  int run();

 private:
  // Reads the stub into stub_ and patches its settings block.  Gives false
  // after a failure message.
  bool loadStub();
  // Writes the stub and the archive at `archive` into the replacement
  // file; gives false after a failure message.
  bool copy(int archive);

  const Settings& s_;
  host::ReplacementFile output_;
  size_t stubSize_ = 0;
  // The whole stub: one byte more than the largest allowed, so that reading
  // it tells a stub that is too large.
  uint8_t stub_[kMaxStubSize + 1] = {};
  uint8_t chunk_[kCopyChunk] = {};
};

bool Builder::loadStub() {
  const char* path = s_.stubPath.c_str();
  int fd = -1;
  if (const int error = host::openInput(path, fd); error != 0) {
    if (error == host::kNotRegularFile) fail("stub", path, reason(error));
    else fail("cannot open stub", path, reason(error));
    return false;
  }
  const int error = host::readInput(fd, stub_, sizeof stub_, stubSize_);
  host::closeInput(fd);
  if (error != 0) {
    fail("cannot read stub", path, reason(error));
    return false;
  }
  if (stubSize_ > kMaxStubSize) {
    fail("stub", path, "larger than 65535 bytes, the most the archive offset can hold");
    return false;
  }

  // Exactly one block: patching a second pattern, or a wrong one, would
  // damage the program.
  size_t at = 0;
  unsigned found = 0;
  for (size_t i = 0; i + block::kSize <= stubSize_; ++i) {
    if (!isBlockAt(stub_ + i)) continue;
    at = i;
    ++found;
  }
  if (found != 1) {
    fail("stub", path, found == 0 ? "no settings block found" : "more than one settings block found");
    return false;
  }

  uint8_t* b = stub_ + at;
  b[block::kQuietOffset] = s_.quiet ? 1 : 0;
  b[block::kOverwriteOffset] = s_.overwrite ? 1 : 0;
  b[block::kSelfExtractOffset] = 1;
  b[block::kArchiveOffset] = static_cast<uint8_t>(stubSize_ & 0xFF);
  b[block::kArchiveOffset + 1] = static_cast<uint8_t>(stubSize_ >> 8);

  const char* name = s_.name;
  if (name == nullptr) {
    const char* base = lastComponent(s_.outputPath);
    const size_t length = std::strlen(base);
    if (length > 0 && length <= kMaxNameLength) name = base;
  }
  if (name != nullptr) {
    std::memset(b + block::kNameOffset, 0, block::kNameSize);
    std::memcpy(b + block::kNameOffset, name, std::strlen(name));
  }
  return true;
}

bool Builder::copy(int archive) {
  if (const int error = output_.write(stub_, stubSize_); error != 0) {
    fail("cannot write output", s_.outputPath, reason(error));
    return false;
  }
  for (;;) {
    size_t got = 0;
    if (const int error = host::readInput(archive, chunk_, sizeof chunk_, got); error != 0) {
      fail("cannot read archive", s_.archivePath, reason(error));
      return false;
    }
    if (got == 0) return true;
    if (const int error = output_.write(chunk_, got); error != 0) {
      fail("cannot write output", s_.outputPath, reason(error));
      return false;
    }
  }
}

int Builder::run() {
  if (!loadStub()) return EXIT_FAILURE;

  // Both inputs are open and checked before the output's file is made.
  int archive = -1;
  if (const int error = host::openInput(s_.archivePath, archive); error != 0) {
    if (error == host::kNotRegularFile) return fail("archive", s_.archivePath, reason(error));
    return fail("cannot open archive", s_.archivePath, reason(error));
  }
  if (host::isSameFile(archive, s_.outputPath)) {
    host::closeInput(archive);
    return fail("output", s_.outputPath, "is the archive itself");
  }
  if (const int error = output_.create(s_.outputPath); error != 0) {
    host::closeInput(archive);
    return fail("cannot create output", s_.outputPath, reason(error));
  }
  const bool copied = copy(archive);
  host::closeInput(archive);
  if (!copied) return EXIT_FAILURE;  // output_ removes its file
  // The mode is set after the writes: the file was made for its owner only,
  // and the umask must not take the execute bits.
  if (const int error = output_.finish(kOutputMode); error != 0)
    return fail("cannot write output", s_.outputPath, reason(error));
  if (const int error = output_.install(); error != 0)
    return fail("cannot create output", s_.outputPath, reason(error));
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  // A write beyond the file size limit fails and is reported: the build's
  // file is removed and the output path is left as it was.
  host::ignoreFileSizeSignal();
  Settings settings;
  const int parsed = parseArguments(argc, argv, settings);
  if (parsed == kHelpShown)
    return host::writeDescriptor(kStandardOutput, kHelp, sizeof kHelp - 1) ? EXIT_SUCCESS : EXIT_FAILURE;
  if (parsed != 0) return EXIT_FAILURE;
  // About 80 KiB of buffers, on the stack of this one call.
  Builder builder(settings);
  return builder.run();
}
