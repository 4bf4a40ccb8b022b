#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "frontends/brimle/program.h"
#include "fuzz/archive_harness.h"
#include "host/host.h"
#include "tests/models/generated_data.h"
#include "tests/models/lzw_encoder.h"
#include "tests/models/m10_encoder.h"
#include "tests/models/run_length_code.h"

namespace brimle::testing::faults {

Bytes encodeMember(uint8_t method, const Bytes& plain) {
  switch (method) {
    case 2: return plain;
    case 3: return runLengthEncode(plain);
    case 8: return withWidthByte(12, lzwEncodeStream(runLengthEncode(plain), 12));
    case 9: return lzwEncodeStream(plain, 13);
    case 10: return method10::packMember(plain);
    default: throw std::invalid_argument("no encoder for method " + std::to_string(method));
  }
}

namespace {

Bytes firstBytes(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(std::min(n, b.size()))); }

Bytes expandRuns(const Bytes& coded) {
  uint8_t repeat = 0;  // the members of these tests never begin with a run
  return runLengthExpandPlainly(coded, repeat);
}

// The codes lying whole in the first bytes of an LZW stream, decoded.
Bytes lzwFromCut(const Bytes& stream, uint16_t maxWidth) {
  return lzwModelDecode(lzwListCodes(stream, maxWidth), maxWidth).bytes;
}

}  // namespace

Bytes expectedFromCut(uint8_t method, const Bytes& plain, size_t present) {
  const Bytes data = firstBytes(encodeMember(method, plain), present);
  switch (method) {
    case 2: return data;
    case 3: return expandRuns(data);
    case 8: return data.empty() ? Bytes{} : expandRuns(lzwFromCut(Bytes(data.begin() + 1, data.end()), 12));
    case 9: return lzwFromCut(data, 13);
    case 10: {
      // The encoder's own tokens with the bits each one takes.
      const std::vector<method10::Token> tokens = method10::parse(runLengthEncode(plain));
      std::vector<method10::TokenBits> bits;
      if (method10::encodeTokens(tokens, &bits) != encodeMember(10, plain))
        throw std::logic_error("the method-10 tokens do not make the member");
      std::vector<method10::Token> whole;
      size_t used = 0;
      for (size_t i = 0; i < tokens.size(); ++i) {
        used += bits[i].code + (bits[i].position == 0 ? 0 : bits[i].position + 6);
        if (used > 8 * present) break;
        whole.push_back(tokens[i]);
      }
      return expandRuns(method10::decodeTokens(whole));
    }
    default: throw std::invalid_argument("no model for method " + std::to_string(method));
  }
}

RunOptions withArgs(std::vector<std::string> args, long fileSizeLimit) {
  RunOptions o;
  o.args = std::move(args);
  o.fileSizeLimit = fileSizeLimit;
  return o;
}

RunResult runInProcess(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"brimle"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  fuzz::ConsoleCapture console;
  console.begin();
  host::setArguments(static_cast<int>(all.size()), argv.data());
  const int status = dos::runProgram();
  return {status, console.end()};
}

Bytes sampleBytes(size_t size, uint32_t seed) {
  Bytes b = makeText(size, seed);
  for (size_t i = 5; i < b.size(); i += 41) b[i] = 0x90;
  for (size_t i = 17; i + 9 < b.size(); i += 113)
    for (size_t k = 0; k < 9; ++k) b[i + k] = 'R';
  return b;
}

namespace {

// A counter of /proc/PID/FILE, as "KEY value" lines; -1 when missing.
long long procCounter(pid_t pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::stoll(line.substr(key.size()));
  return -1;
}

}  // namespace

// The child is traced so that it stops once more just before it exits, with
// its memory still there: its peak resident size since the program started
// (VmHWM) is read then.  The rusage peak would not do: it also counts the
// copy of this test process that the fork made before the exec.
Measured runMeasured(const RunOptions& options) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    const int devNull = ::open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    // In a sanitizer build: the leak checker cannot work under a tracer, and
    // the quarantine of freed blocks would count as the program's memory (the
    // C library's mktime allocates and frees a little on every call).
    const std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
    const std::string unmeasured = ":detect_leaks=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    setenv("ASAN_OPTIONS", (asan + unmeasured).c_str(), 1);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execProgram(options);
  }
  close(out[1]);
  Measured m;
  // The output is read on a thread of its own while the child is traced.
  std::string output;
  std::thread reader([&] {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      output.append(buffer, static_cast<size_t>(n));
    }
  });
  int status = 0;
  bool optionsSet = false;
  for (;;) {
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) break;
    int pass = 0;  // the signal to hand on
    if (!optionsSet && WSTOPSIG(status) == SIGTRAP) {
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
      optionsSet = true;
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      const long long peak = procCounter(pid, "status", "VmHWM:");
      m.maxRssKb = static_cast<long>(peak);
      m.bytesRead = procCounter(pid, "io", "rchar: ");
    } else if (WSTOPSIG(status) != SIGTRAP) {
      pass = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass)));
  }
  reader.join();
  close(out[0]);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.result.output = std::move(output);
  m.result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m;
}

}  // namespace brimle::testing::faults
