// The host's stateless file operations on POSIX.
#include "host/tree.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace brimle::host {

void prepareProcess() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, the lower ones being open.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      (void)::dup2(null, fd);
      ::close(null);
    }
  }
  (void)::signal(SIGXFSZ, SIG_IGN);
}

int errorCode(int errorNumber) {
  switch (errorNumber) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EEXIST: return kFileExists;
    default: return kAccessDenied;
  }
}

namespace {

// A file the system would treat as read-only: no write permission bit.  Root
// could write it anyway, so the mode bits are tested, not access(2).
bool isReadOnly(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

bool isDirectory(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

uint32_t processId() { return static_cast<uint32_t>(::getpid()); }

FileIdentity identify(int handle) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return FileIdentity{0, 0};
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

int openDirectory(const char* path) {
  const int fd = ::open(*path == '\0' ? "." : path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  return fd < 0 ? kNoDirectory : fd;
}

int openDirectoryAt(int dir, const char* name) {
  if (dir < 0) return kNoDirectory;
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  return fd < 0 ? kNoDirectory : fd;
}

void closeDirectory(int dir) {
  if (dir >= 0) ::close(dir);
}

void makeDirectoryAt(int dir, const char* name) {
  if (dir >= 0) (void)::mkdirat(dir, name, 0777);
}

bool statAt(int dir, const char* name, EntryInfo& info) {
  info = EntryInfo{EntryKind::Missing, false, FileIdentity{0, 0}};
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  info.identity = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (!S_ISREG(st.st_mode)) {
    info.kind = EntryKind::Other;
    return true;
  }
  info.kind = EntryKind::Regular;
  // Root could write a file without write permission bits anyway, so the bits
  // are tested as well as the access.
  info.writable = !isReadOnly(st) && ::faccessat(dir, name, W_OK, AT_EACCESS) == 0;
  return true;
}

bool unlinkAt(int dir, const char* name) { return ::unlinkat(dir, name, 0) == 0; }

int renameNoReplaceAt(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errorCode(errno);
  // A link never replaces what stands at its name either.
  if (::linkat(dir, from, dir, to, 0) != 0) return errorCode(errno);
  (void)::unlinkat(dir, from, 0);
  return 0;
}

bool renameAt(int dir, const char* from, const char* to) { return ::renameat(dir, from, dir, to) == 0; }

FileResult createPlainAt(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return FileResult{-1, errorCode(errno)};
  return FileResult{fd, 0};
}

long writeDescriptorAll(int handle, const void* buffer, unsigned count) {
  const char* p = static_cast<const char*>(buffer);
  unsigned done = 0;
  while (done < count) {
    const ssize_t n = ::write(handle, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done == 0 ? -1 : static_cast<long>(done);
    }
    if (n == 0) break;
    done += static_cast<unsigned>(n);
  }
  return static_cast<long>(done);
}

void closePlainFile(int handle) {
  if (handle >= 0) ::close(handle);
}

void setFileDateTime(int handle, uint16_t dosTime, uint16_t dosDate) {
  struct tm stamp {};
  stamp.tm_sec = (dosTime & 0x1F) * 2;
  stamp.tm_min = (dosTime >> 5) & 0x3F;
  stamp.tm_hour = dosTime >> 11;
  stamp.tm_mday = dosDate & 0x1F;
  stamp.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
  stamp.tm_year = (dosDate >> 9) + 80;
  stamp.tm_isdst = -1;
  // mktime normalises impossible values (month 0, day 31 of a 30-day month,
  // 60 or 62 seconds) into a definite moment.
  const time_t when = ::mktime(&stamp);
  struct timespec times[2];
  times[0].tv_sec = when;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  (void)::futimens(handle, times);
}

bool makePath(const char* path) {
  if (*path == '\0' || isDirectory(path)) return true;
  const size_t length = std::strlen(path);
  if (length >= kPathTextRoom) return false;
  // Each prefix that ends before a '/' in turn, then the whole path.
  char prefix[kPathTextRoom];
  for (size_t i = 0; i <= length; ++i) {
    if ((path[i] == '/' || path[i] == '\0') && i > 0 && !(i == 1 && path[0] == '/')) {
      std::memcpy(prefix, path, i);
      prefix[i] = '\0';
      if (::mkdir(prefix, 0777) != 0 && errno != EEXIST) return false;
    }
  }
  return isDirectory(path);
}

}  // namespace brimle::host
