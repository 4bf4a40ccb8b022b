// brimle-tool: lists, tests, extracts and prints the members of PUX
// archives, for people who sweep whole collections with scripts.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <new>
#include <string>

#include "frontends/tool/archive.h"
#include "frontends/tool/commands.h"
#include "frontends/tool/messages.h"
#include "frontends/tool/options.h"
#include "frontends/tool/output.h"
#include "frontends/tool/text.h"
#include "host/descriptor.h"
#include "host/host.h"
#include "host/tool_host.h"
#include "brimle.h"

namespace {

using namespace brimle::tool;

// A password file's first line at most (bytes).
constexpr size_t kPasswordFileRoom = 4096;

// Reads the first line of the file, without its line end.  Warns on
// standard error when others than its owner may read the file.
bool readPasswordFile(const std::string& path, std::string& password) {
  const int fd = brimle::host::openRegularFile(path.c_str());
  if (fd < 0) return false;
  if (brimle::host::readableByOthers(fd)) {
    const std::string warning =
        say::program({say::words("warning: the password file "), say::outside(path),
                      say::words(" can be read by other users (chmod 600 keeps it to its owner)")});
    std::fputs(warning.c_str(), stderr);
  }
  std::string text(kPasswordFileRoom, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const long n = brimle::host::readDescriptor(fd, text.data() + got, text.size() - got);
    if (n < 0) {
      brimle::host::closeDescriptor(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  brimle::host::closeDescriptor(fd);
  text.resize(got);
  const size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  password = text;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Which standard descriptors were closed, before they are opened on
  // /dev/null.
  const unsigned closedAtStart = brimle::host::closedStandardDescriptors();
  brimle::host::prepareProcess();
  Settings settings;
  const std::string error = parseCommandLine(argc, argv, settings);
  if (!error.empty()) {
    std::fprintf(stderr, "brimle-tool: %s\nTry 'brimle-tool --help'.\n", error.c_str());
    return kExitUsage;
  }
  if (settings.help) {
    std::fputs(helpText().c_str(), stdout);
    return kExitOk;
  }
  if (settings.completion != Shell::none) {
    std::fputs(completionScript(settings.completion).c_str(), stdout);
    return kExitOk;
  }
  if (settings.version) {
    std::printf("brimle-tool %s (libbrimle %s)\nMIT license; copyright (c) the BRIMLE developers\n", BRIMLE_TOOL_VERSION,
                BRIMLE_VERSION_STRING);
    return kExitOk;
  }
  // The password: -p, else --password-file, else BRIMLE_PASSWORD.
  if (!settings.hasPassword && !settings.passwordFile.empty()) {
    if (!readPasswordFile(settings.passwordFile, settings.password)) {
      std::fprintf(stderr, "brimle-tool: cannot read the password file\n");
      return kExitUsage;
    }
    settings.hasPassword = true;
  }
  if (!settings.hasPassword) {
    if (const char* fromEnvironment = std::getenv("BRIMLE_PASSWORD"); fromEnvironment != nullptr) {
      settings.password = fromEnvironment;
      settings.hasPassword = true;
    }
  }
  // Standard input ("-") is read as it comes, forward only, unless the work
  // must move in it: the scan does, and cat reads the archive once for each
  // member asked for.  It is copied to an unnamed temporary file first.
  const bool fromStandardInput =
      std::find(settings.operands.begin(), settings.operands.end(), std::string(kStandardInput)) !=
      settings.operands.end();
  if (fromStandardInput && (settings.scan || (settings.command == Command::cat && settings.operands.size() > 2))) {
    settings.spooledInput = brimle::host::spoolToTemporaryFile(0);
    if (settings.spooledInput < 0) {
      const std::string why =
          say::program({say::words("cannot copy standard input to a temporary file: "), say::words(std::strerror(errno))});
      std::fputs(why.c_str(), stderr);
      return kExitUsage;
    }
  }
  // Standard output in large pieces; the texts say themselves when to go.
  static char outputBuffer[1 << 16];
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);

  const bool progressShown = !settings.quiet && !settings.json && settings.command != Command::cat &&
                             brimle::host::isTerminal(2);
  Progress progress(progressShown);
  Run run(settings, progress);
  run.outputClosed = (closedAtStart & (1u << 1)) != 0;
  int status = kExitUsage;
  try {
    status = runCommand(run);
  } catch (const std::bad_alloc&) {
    // A literal through the unbuffered stream: nothing more to allocate.
    std::fflush(stdout);
    std::fputs("brimle-tool: out of memory\n", stderr);
    return kExitUsage;
  }
  progress.clear();
  return status;
}
