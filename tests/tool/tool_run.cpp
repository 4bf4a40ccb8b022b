/*
 * Starts the tool in a forked child, gathers what it writes until its streams close, then reaps it
 * for the status. runTool() feeds the input and drains both output pipes in one poll loop, so that
 * neither side waits for the other. runToolOnTerminal() lets the caller's function hold the talk
 * and reads what is left afterwards. Both get the child's options from optionsOf().
 */
#include "tool/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "support/run.h"

namespace brimle::testing {

namespace {

RunOptions optionsOf(const ToolRun& run) {
  RunOptions o;
  o.program = BRIMLE_TOOL_BINARY;
  o.args = run.args;
  o.cwd = run.cwd;
  o.env = run.env;
  o.fileSizeLimit = run.fileSizeLimit;
  o.closed = run.closed;
  o.beforeExec = run.beforeExec;
  return o;
}

// A tool that exits with 3 gives 3; one killed by SIGKILL (9) gives 137.
int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ToolResult runTool(const ToolRun& run) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child's own copy of in[1] would keep its standard input from ever reaching its end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execProgram(optionsOf(run));
  }
  // If the parent kept the write ends of out and err, the reads below would never see an end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Set after the fork, so that the child does not inherit it. When the tool exits with input
  // unread, write() then fails with EPIPE instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  size_t fed = 0;
  if (run.input.empty()) {
    close(in[1]);
    in[1] = -1;
  } else {
    // A blocking write of a long input could wait for a tool that itself waits for its full output
    // pipe to be read.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  ToolResult result{0, {}, {}};
  bool outOpen = true, errOpen = true;
  char buffer[65536];
  while (outOpen || errOpen) {
    // poll() skips a negative descriptor and leaves its revents at 0, so a finished stream drops
    // out of the loop.
    pollfd fds[3] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0},
                     {in[1], POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = write(in[1], run.input.data() + fed, run.input.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      if (n < 0 || fed == run.input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
    for (int k = 0; k < 2; ++k) {
      if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n <= 0) {
        (k == 0 ? outOpen : errOpen) = false;
        continue;
      }
      (k == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  result.status = waitFor(pid);
  return result;
}

ToolResult runToolOnTerminal(const ToolRun& run, const std::function<void(int, const PtyReader&)>& talk) {
  int master = -1;
  struct winsize size {};
  size.ws_col = 200;
  size.ws_row = 50;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) execProgram(optionsOf(run));
  std::string seen;
  // Reads until `until` is in what was seen, or the terminal closes, or 20
  // seconds pass.
  const PtyReader readUntil = [&](const std::string& until) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[4096];
    while (until.empty() || seen.find(until) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) break;
      pollfd fd{master, POLLIN, 0};
      // Waits 200 ms at most, so that the deadline is looked at again even when nothing comes.
      if (poll(&fd, 1, 200) <= 0) continue;
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO once the child has closed its side
      seen.append(buffer, static_cast<size_t>(n));
    }
    return seen;
  };
  talk(master, readUntil);
  // The rest, to the end.
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  ToolResult result{waitFor(pid), seen, {}};
  return result;
}

}  // namespace brimle::testing
