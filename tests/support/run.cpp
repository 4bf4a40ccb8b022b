/*
 * Starts a program in a forked child and collects its exit status and standard output, with file
 * helpers beside it. The run function sets up two pipes before the fork; the child moves its ends
 * onto descriptors 0 and 1 and goes on into execProgram, while the parent feeds input, reads
 * output to its end and only then waits. Standard error is not captured here.
 */
#include "support/run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace brimle::testing {

void execProgram(const RunOptions& options) {
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
  if (options.fileSizeLimit >= 0) {
    // An ignored signal stays ignored across execv, so a write past the limit fails with an error
    // instead of killing the program.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  for (const int fd : options.closed) close(fd);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.argv0.empty() ? options.program.c_str() : options.argv0.c_str()));
  for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (options.beforeExec) options.beforeExec();
  execv(options.program.c_str(), argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and stream buffers the child
  // copied from the test process.
  _exit(127);
}

RunResult run(const RunOptions& options) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (options.inputPath.empty()) {
      dup2(in[0], STDIN_FILENO);
    } else {
      const int fd = open(options.inputPath.c_str(), O_RDONLY);
      if (fd < 0) _exit(126);
      dup2(fd, STDIN_FILENO);
      close(fd);
    }
    // Once duplicated, the original pipe ends must go: a copy of in[1] left open in the child
    // would keep its standard input from ever ending.
    dup2(out[1], STDOUT_FILENO);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execProgram(options);
  }
  close(in[0]);
  // The parent's copy of the write end must be closed too, or the read loop would never see the
  // end of output.
  close(out[1]);
  // Small inputs fit the pipe, so writing them before the read loop is safe.
  signal(SIGPIPE, SIG_IGN);
  bool fed = false;
  const auto feed = [&] {
    if (options.beforeInput) options.beforeInput();
    size_t done = 0;
    while (done < options.input.size()) {
      const ssize_t n = write(in[1], options.input.data() + done, options.input.size() - done);
      // With SIGPIPE ignored, a program that stops reading early shows up here as a failed write,
      // and the rest of the input is dropped.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(in[1]);
    fed = true;
  };
  if (options.inputAfter.empty()) feed();
  RunResult result{0, {}};
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
    const std::string& after = options.inputAfter;
    // Compared after each read against all the output so far, so a prompt split over two reads is
    // still found. Clearing the way only once, fed stops a repeated prompt from feeding again.
    if (!fed && result.output.size() >= after.size() &&
        result.output.compare(result.output.size() - after.size(), after.size(), after) == 0)
      feed();
  }
  if (!fed) close(in[1]);
  result.fed = fed;
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A program killed by signal 9 gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/brimle-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors go into ec, as an exception must not leave a destructor.
  std::error_code ec;
  // Read-only files and directories left by a test are removed too.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

long long modificationTime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return static_cast<long long>(st.st_mtime);
}

}  // namespace brimle::testing
