// The tool's POSIX services.
#include "host/tool_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <cstdlib>

namespace brimle::host {

unsigned closedStandardDescriptors() {
  unsigned closed = 0;
  // With 0 and 2 closed and 1 open, the result is 1 | 4 = 5. Testing for EBADF keeps another fcntl
  // failure from counting as closed.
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
    // The count goes on past `room`: with room 4, "abcdef\n" stores "abcd" and gives bytes 7, so a
    // caller must cap `bytes` at `room` before using `out`, which gets no NUL.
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

bool localTime(int64_t moment, LocalTime& out) {
  const auto t = static_cast<std::time_t>(moment);
  // Where time_t is narrower than 64 bits the cast can change the value; comparing it back catches
  // that.
  if (static_cast<int64_t>(t) != moment) return false;
  std::tm fields{};
  if (::localtime_r(&t, &fields) == nullptr) return false;
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
  out = LocalTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                  fields.tm_hour,        fields.tm_min,     fields.tm_sec};
  return true;
}

namespace {

// An unnamed file in `dir`: O_TMPFILE where the file system has it, else a
// name made and removed at once.
int unnamedFile(const char* dir) {
  const int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only errors that can mean O_TMPFILE is not supported lead to the named file; others, such as
  // EACCES, go back with errno intact.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = std::string(dir) + "/.brimle-tool-spool-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) (void)::unlink(name.c_str());
  return named;
}

}  // namespace

int spoolToTemporaryFile(int from) {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  const int fd = unnamedFile(dir);
  if (fd < 0) return -1;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The descriptor stands at the end of the copy, so rewindDescriptor must come before reading
    // it.
    if (n == 0) return fd;
    if (n < 0) break;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // close may change errno, which the caller reads for the cause.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
      }
      done += w;
    }
  }
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

bool rewindDescriptor(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0; }

int64_t descriptorSize(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool readableByOthers(int fd) {
  struct stat st {};
  // Mode 0640 gives true, 0600 false; a failed fstat also gives false.
  return ::fstat(fd, &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace brimle::host
