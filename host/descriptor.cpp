// Descriptor operations on POSIX.
#include "host/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace brimle::host {

int openRegularFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  if (!isRegularFile(fd)) {
    const int why = errno;
    ::close(fd);
    errno = why;
    return -1;
  }
  // Reads of a regular file never block; the flag only kept the open of a
  // FIFO from waiting for a writer.
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool isRegularFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  return false;
}

const char* openFailureText(int errorNumber) {
  switch (errorNumber) {
    case ENOENT: return "no such file";
    case ENOTDIR: return "a folder on the path is not a directory";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "a directory, not a regular file";
    case EINVAL: return "not a regular file";
    case EBADF: return "not an open descriptor";
    case ELOOP: return "too many symbolic links";
    case ENAMETOOLONG: return "path too long";
    case EMFILE:
    case ENFILE: return "too many open files";
    default: return "cannot open the archive";
  }
}

bool isStream(int fd) { return ::lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE; }

long readDescriptor(int fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

bool seekDescriptor(int fd, int64_t distance) { return ::lseek(fd, static_cast<off_t>(distance), SEEK_CUR) >= 0; }

void closeDescriptor(int fd) { (void)::close(fd); }

namespace {
// strerror_r has two forms: the XSI one gives a status and fills the
// buffer, the GNU one gives the text (in the buffer or static).
[[maybe_unused]] const char* pickText(int status, const char* buffer) { return status == 0 ? buffer : "unknown error"; }
[[maybe_unused]] const char* pickText(const char* text, const char*) { return text; }
}  // namespace

void errorText(int errorNumber, char* out, size_t room) {
  if (room == 0) return;
  char buffer[256];
  buffer[0] = '\0';
  const char* text = pickText(::strerror_r(errorNumber, buffer, sizeof buffer), buffer);
  (void)std::snprintf(out, room, "%s", text);
}

}  // namespace brimle::host
