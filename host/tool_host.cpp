// The tool's POSIX services.
#include "host/tool_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brimle::host {

unsigned closedStandardDescriptors() {
  unsigned closed = 0;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) closed |= 1u << fd;
  return closed;
}

LineRead readLine(int fd, char* out, size_t room, size_t limit) {
  LineRead line;
  while (line.bytes < limit) {
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      line.failed = true;
      return line;
    }
    if (n == 0) return line;
    if (line.bytes < room) out[line.bytes] = c;
    ++line.bytes;
    if (c == '\n') {
      line.complete = true;
      return line;
    }
  }
  return line;
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

int64_t descriptorSize(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool readableByOthers(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace brimle::host
