// The self-extract builder's POSIX services.
#include "host/mksfx_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brimle::host {

namespace {
constexpr size_t kOwnPathRoom = 4096;  // bytes of the running program's path
}  // namespace

void ignoreFileSizeSignal() { (void)::signal(SIGXFSZ, SIG_IGN); }

bool writeDescriptor(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int openInput(const char* path, int& fd) {
  // O_NONBLOCK: the open of a FIFO returns at once instead of waiting for
  // a writer, and the FIFO is then refused below.
  const int opened = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (opened < 0) return errno;
  struct stat st {};
  if (::fstat(opened, &st) != 0) {
    const int error = errno;
    ::close(opened);
    return error;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(opened);
    return kNotRegularFile;
  }
  fd = opened;
  return 0;
}

int readInput(int fd, uint8_t* data, size_t size, size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return 0;
}

void closeInput(int fd) { (void)::close(fd); }

bool isSameFile(int fd, const char* path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

std::string besideOwnProgram(const char* name) {
  char self[kOwnPathRoom];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = '\0';
  char* slash = std::strrchr(self, '/');
  if (slash == nullptr) return {};
  slash[1] = '\0';
  std::string path = std::string(self) + name;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return path;
}

namespace {

// `count` letters and digits, random where the system gives random bytes
// (else from the clock, the process and the attempt: the exclusive create
// only needs a name that is free).
void randomLetters(char* out, size_t count, unsigned attempt) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr size_t kLetterCount = sizeof kLetters - 1;
  uint8_t bytes[64];
  if (count > sizeof bytes) count = sizeof bytes;
  if (::getrandom(bytes, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
    struct timespec now {};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                 (static_cast<uint64_t>(::getpid()) << 44) ^ (attempt * 0x9E3779B97F4A7C15ull);
    for (size_t i = 0; i < count; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      bytes[i] = static_cast<uint8_t>(x >> 56);
    }
  }
  for (size_t i = 0; i < count; ++i) out[i] = kLetters[bytes[i] % kLetterCount];
}

}  // namespace

ReplacementFile::~ReplacementFile() { discard(); }

int ReplacementFile::create(const char* path) {
  discard();
  const size_t length = std::strlen(path);
  if (length == 0) return ENOENT;
  if (path[length - 1] == '/') return EISDIR;
  const char* slash = std::strrchr(path, '/');
  target_ = slash != nullptr ? slash + 1 : path;
  const std::string directory = slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash);
  directory_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_ < 0) return errno;

  // "." then the start of the output's name then "." and random letters: a
  // hidden name of this file's own beside the output, which the exclusive
  // create never shares with an existing entry or follows as a link.
  const size_t stem = std::min(std::strlen(target_), kStemBytes);
  for (unsigned attempt = 0; attempt < kNameTries; ++attempt) {
    char* p = name_;
    *p++ = '.';
    std::memcpy(p, target_, stem);
    p += stem;
    *p++ = '.';
    randomLetters(p, kRandomLetters, attempt);
    p[kRandomLetters] = '\0';
    fd_ = ::openat(directory_, name_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd_ >= 0) return 0;
    if (errno != EEXIST) break;
  }
  const int error = errno;
  name_[0] = '\0';
  discard();
  return error;
}

int ReplacementFile::write(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int ReplacementFile::finish(unsigned mode) {
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return errno;
  // Flushed before the rename, so that after a crash the path holds the old
  // file or the whole new one.  A file system without the flush (EINVAL)
  // is no failure.
  if (::fsync(fd_) != 0 && errno != EINVAL) return errno;
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 ? 0 : errno;
}

int ReplacementFile::install() {
  if (::renameat(directory_, name_, directory_, target_) != 0) return errno;
  name_[0] = '\0';
  discard();
  return 0;
}

void ReplacementFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (name_[0] != '\0') (void)::unlinkat(directory_, name_, 0);
  name_[0] = '\0';
  if (directory_ >= 0) ::close(directory_);
  directory_ = -1;
}

}  // namespace brimle::host
