// The host layer on POSIX.
#include "host/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brimle::host {
namespace {

int gArgc = 0;
char** gArgv = nullptr;

// Console output is collected here and written in large pieces.
constexpr unsigned kConsoleBufferSize = 8192;
char consoleBuffer[kConsoleBufferSize];
unsigned consoleFill = 0;

// Handles opened during the run, closed by closeAllFiles.
constexpr int kMaxOpenFiles = 8;
int openHandles[kMaxOpenFiles] = {-1, -1, -1, -1, -1, -1, -1, -1};

// Write-behind buffer of the one output file open at a time.
constexpr unsigned kWriteBehindSize = 1u << 20;  // bytes
alignas(4096) char writeBehind[kWriteBehindSize];
constexpr unsigned kWriteThrough = 128u << 10;  // bytes written without collecting
unsigned writeBehindFill = 0;
int writeBehindHandle = -1;  // the file the buffer belongs to

// A simulated read fault of the archive (BRIMLE_READ_FAILS_AFTER=BYTES):
// reads of the archive fail once that many bytes have been read from it.
int archiveReadHandle = -1;
uint64_t archiveBytesRead = 0;
uint64_t archiveReadLimit = UINT64_MAX;

// Read-ahead of the archive: the reader asks for a chunk of at most 20000
// bytes at a time, and each read(2) costs a system call whose price (with
// the processor's speculation barriers) is like copying several kilobytes.
// Reading 256 KiB at once takes a hundredth of the calls; the extra copy out
// of this buffer stays inside the processor's second-level cache, which is
// why the buffer is not larger.  Measured on 100 MB stored: 1 MiB was no
// faster than 256 KiB.
constexpr unsigned kReadAheadSize = 256u << 10;  // bytes
alignas(4096) char readAhead[kReadAheadSize];
unsigned readAheadPos = 0;     // next byte of readAhead to hand out
unsigned readAheadFill = 0;    // valid bytes in readAhead
uint64_t readAheadOffset = 0;  // file offset of readAhead[0]
// A read right after the open or a move is taken as asked, with no bytes
// read ahead: the reader may be passing over entries, reading a header and
// moving on, and reading ahead there would read many times the bytes used.
// The read after it reads ahead.
bool readAheadStreaming = false;

// Stored data lent from the archive: the piece asked for is mapped into
// memory and written to the output straight from there, which saves two
// copies (into the read-ahead and out of it) of every byte.  One piece is
// mapped at a time, so the memory the program uses does not grow with the
// archive.
//
// A file that shrinks while mapped raises SIGBUS when a page past its new end
// is touched.  The handler puts a page of zeros in place of the one that
// faulted, so the access that faulted reads zeros when it is retried, and
// records the fault: the caller then learns from lentIntact that the lent
// bytes are not the file's.  These variables are the handler's only way to
// the mapping, which is why they are file-level state.
const uint8_t* lentMap = nullptr;  // the mapping of the piece lent last
size_t lentMapLength = 0;
uintptr_t lentPageSize = 4096;
volatile sig_atomic_t lentFault = 0;

void onBusError(int, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  const auto base = reinterpret_cast<uintptr_t>(lentMap);
  if (lentMap != nullptr && at >= base && at - base < lentMapLength) {
    void* page = reinterpret_cast<void*>(at & ~(lentPageSize - 1));
    if (::mmap(page, lentPageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      lentFault = 1;
      return;
    }
  }
  // Not the lent piece's: the fault ends the program as it would have.
  (void)::signal(SIGBUS, SIG_DFL);
}

void unmapLent() {
  if (lentMap != nullptr) ::munmap(const_cast<uint8_t*>(lentMap), lentMapLength);
  lentMap = nullptr;
  lentMapLength = 0;
}

// The default top of the simulated memory: far more than the large buffers
// need (paragraphs of 16 bytes).
constexpr uint32_t kDefaultParagraphs = 0x9000;

void track(int handle) {
  for (int& slot : openHandles)
    if (slot < 0) {
      slot = handle;
      return;
    }
}

void untrack(int handle) {
  for (int& slot : openHandles)
    if (slot == handle) slot = -1;
}

FileResult opened(int fd) {
  if (fd < 0) return FileResult{-1, errorCode(errno)};
  track(fd);
  return FileResult{fd, 0};
}

void writeAll(int fd, const char* data, unsigned size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nothing useful can be done about a broken console
    }
    data += n;
    size -= static_cast<unsigned>(n);
  }
}

#ifdef BRIMLE_TEST_SETTINGS
uint32_t environmentNumber(const char* name, uint32_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  char* end = nullptr;
  const unsigned long n = std::strtoul(value, &end, 0);
  return (end != nullptr && *end == '\0') ? static_cast<uint32_t>(n) : fallback;
}
#endif

// Longest path the host builds itself (own program in a PATH directory).
constexpr unsigned kPathRoom = 4096;  // bytes, the NUL included

}  // namespace

void setArguments(int argc, char** argv) {
  gArgc = argc;
  gArgv = argv;
}

int argumentCount() { return gArgc > 0 ? gArgc - 1 : 0; }

const char* argument(int index) { return gArgv[index + 1]; }

bool pathExists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

namespace {

void consoleByte(char c) {
  if (consoleFill == kConsoleBufferSize) flushConsole();
  consoleBuffer[consoleFill++] = c;
}

}  // namespace

void displayString(const char* text) {
  for (const char* p = text; *p != '\0' && *p != '$'; ++p) consoleByte(*p);
}

void displayInert(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<uint8_t>(*p);
    // Caret form: the control byte with bit 6 flipped, so 0x1B is "^[" and
    // 0x7F is "^?".
    if (c < 0x20 || c == 0x7F) {
      consoleByte('^');
      consoleByte(static_cast<char>(c ^ 0x40));
    } else {
      consoleByte(*p);
    }
  }
}

void flushConsole() {
  writeAll(STDOUT_FILENO, consoleBuffer, consoleFill);
  consoleFill = 0;
}

int readAnswer(char* out, int size, int limit) {
  flushConsole();
  int got = 0;
  while (got < limit) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return got;  // end of input
    if (got < size) out[got] = c;
    ++got;
    if (c == '\n') return got;
  }
  return -1;
}

namespace {

// Opens a regular file for reading.  A directory is not a file to read, as
// on the system the program was designed for; nor is a pipe or a device, in
// which the entry reader could not move back and forth.
FileResult openFileForReading(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return FileResult{-1, errorCode(errno)};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return FileResult{-1, kAccessDenied};
  }
  track(fd);
  return FileResult{fd, 0};
}

// Applies the simulated read fault to the archive just opened.
FileResult asArchive(FileResult result) {
  if (result.error == 0) {
    archiveReadHandle = result.handle;
    archiveBytesRead = 0;
    readAheadPos = readAheadFill = 0;
    readAheadStreaming = false;
    const off_t at = ::lseek(result.handle, 0, SEEK_CUR);
    readAheadOffset = at < 0 ? 0 : static_cast<uint64_t>(at);
    archiveReadLimit = UINT64_MAX;
#ifdef BRIMLE_TEST_SETTINGS
    const char* limit = std::getenv("BRIMLE_READ_FAILS_AFTER");
    if (limit != nullptr && *limit != '\0') archiveReadLimit = std::strtoull(limit, nullptr, 0);
#endif
  }
  return result;
}

// Opens `path`, or the one entry of its directory that matches it ignoring
// ASCII case.
FileResult openReadCaseBlind(const char* path) {
  const FileResult exact = openFileForReading(path);
  if (exact.error != kFileNotFound) return exact;

  // Archives from DOS usually carry upper-case names: look for the one entry
  // of the directory whose name matches ignoring ASCII case.
  const char* slash = std::strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  char dirName[4096];
  if (slash == nullptr) {
    std::strcpy(dirName, ".");
  } else {
    const size_t len = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (len >= sizeof dirName) return FileResult{-1, kFileNotFound};
    std::memcpy(dirName, path, len);
    dirName[len] = '\0';
  }
  DIR* dir = ::opendir(dirName);
  if (dir == nullptr) return FileResult{-1, kFileNotFound};
  char match[4096];
  int matches = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (::strcasecmp(entry->d_name, base) == 0 &&
        std::strlen(dirName) + std::strlen(entry->d_name) + 2 <= sizeof match) {
      if (slash == nullptr) {
        std::strcpy(match, entry->d_name);
      } else {
        std::strcpy(match, dirName);
        if (std::strcmp(dirName, "/") != 0) std::strcat(match, "/");
        std::strcat(match, entry->d_name);
      }
      ++matches;
    }
  }
  ::closedir(dir);
  // Two names that differ only in case: which one was meant is unknown.
  if (matches != 1) return FileResult{-1, kFileNotFound};
  return openFileForReading(match);
}

}  // namespace

FileResult openRead(const char* path) { return asArchive(openReadCaseBlind(path)); }

namespace {

// The first executable regular file `name` in a directory of PATH (an empty
// entry is the current directory).
FileResult openFromSearchPath(const char* name) {
  const char* dirs = std::getenv("PATH");
  if (dirs == nullptr) return FileResult{-1, kFileNotFound};
  const size_t nameLength = std::strlen(name);
  for (const char* p = dirs;; ++p) {
    const char* colon = std::strchr(p, ':');
    const size_t dirLength = colon ? static_cast<size_t>(colon - p) : std::strlen(p);
    char candidate[kPathRoom];
    if (dirLength + nameLength + 2 <= sizeof candidate) {
      size_t n = 0;
      if (dirLength == 0) candidate[n++] = '.';
      std::memcpy(candidate + n, p, dirLength);
      n += dirLength;
      candidate[n++] = '/';
      std::memcpy(candidate + n, name, nameLength + 1);
      if (::access(candidate, X_OK) == 0) {
        const FileResult r = openFileForReading(candidate);
        if (r.error == 0) return r;
      }
    }
    if (colon == nullptr) return FileResult{-1, kFileNotFound};
    p = colon;
  }
}

FileResult openOwnFile() {
#ifdef BRIMLE_TEST_SETTINGS
  const bool simulateNoProc = std::getenv("BRIMLE_NO_OWN_PATH") != nullptr;
#else
  constexpr bool simulateNoProc = false;
#endif
  if (!simulateNoProc) {
    // The running program itself, not whatever its path names by now.
    const FileResult self = openFileForReading("/proc/self/exe");
    if (self.error == 0) return self;
  }
  const char* name = gArgc > 0 ? gArgv[0] : nullptr;
  if (name == nullptr || *name == '\0') return FileResult{-1, kFileNotFound};
  if (std::strchr(name, '/') != nullptr) return openFileForReading(name);
  return openFromSearchPath(name);
}

}  // namespace

FileResult openOwnProgram() { return asArchive(openOwnFile()); }

FileResult createExclusiveAt(int dir, const char* name) {
  const FileResult result =
      opened(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
  if (result.error == 0) {
    writeBehindHandle = result.handle;
    writeBehindFill = 0;
  }
  return result;
}

void closeFile(int handle) {
  if (handle < 0) return;
  if (handle == writeBehindHandle) {
    // Whatever the caller did not flush is still written, as a close would.
    (void)flushFile(handle);
    writeBehindHandle = -1;
  }
  if (handle == archiveReadHandle) {
    archiveReadHandle = -1;
    readAheadPos = readAheadFill = 0;
    unmapLent();
  }
  untrack(handle);
  ::close(handle);
}

namespace {

// One read(2), repeated when a signal interrupts it.
long readOnce(int handle, void* buffer, unsigned count) {
  for (;;) {
    const ssize_t n = ::read(handle, buffer, count);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

// Hands out up to `count` archive bytes from the read-ahead, refilling it
// when it is empty; the first read after a move, and a request of the
// buffer's size or more, bypass it.
// Gives what read(2) would: the bytes given, 0 at the end, -1 on failure.
long readArchive(void* buffer, unsigned count) {
  char* out = static_cast<char*>(buffer);
  unsigned done = 0;
  while (done < count) {
    if (readAheadPos == readAheadFill) {
      readAheadOffset += readAheadFill;
      readAheadPos = readAheadFill = 0;
      if (!readAheadStreaming || count - done >= kReadAheadSize) {
        readAheadStreaming = true;
        const long n = readOnce(archiveReadHandle, out + done, count - done);
        if (n > 0) {
          readAheadOffset += static_cast<uint64_t>(n);
          done += static_cast<unsigned>(n);
        }
        if (n <= 0) return done != 0 ? static_cast<long>(done) : n;
        continue;
      }
      const long n = readOnce(archiveReadHandle, readAhead, kReadAheadSize);
      if (n <= 0) return done != 0 ? static_cast<long>(done) : n;
      readAheadFill = static_cast<unsigned>(n);
    }
    const unsigned n = std::min(count - done, readAheadFill - readAheadPos);
    std::memcpy(out + done, readAhead + readAheadPos, n);
    readAheadPos += n;
    done += n;
  }
  return static_cast<long>(done);
}

}  // namespace

long readFile(int handle, void* buffer, unsigned count) {
  if (handle != archiveReadHandle) return readOnce(handle, buffer, count);
  if (archiveReadLimit != UINT64_MAX) {
    if (archiveBytesRead >= archiveReadLimit) return -1;
    if (count > archiveReadLimit - archiveBytesRead) count = static_cast<unsigned>(archiveReadLimit - archiveBytesRead);
  }
  const long n = readArchive(buffer, count);
  if (n > 0) archiveBytesRead += static_cast<uint64_t>(n);
  return n;
}

bool flushFile(int handle) {
  if (handle != writeBehindHandle || writeBehindFill == 0) return true;
  const unsigned n = writeBehindFill;
  writeBehindFill = 0;
  return writeDescriptorAll(handle, writeBehind, n) == static_cast<long>(n);
}

namespace {

long writeCollected(int handle, const char* p, unsigned count) {
  if (handle != writeBehindHandle) return writeDescriptorAll(handle, p, count);
  if (writeBehindFill + count > kWriteBehindSize || count >= kWriteThrough) {
    if (!flushFile(handle)) return -1;
    // A piece this large (lent stored data) goes to the file as it is:
    // collecting it would only copy it once more.
    if (count >= kWriteThrough) return writeDescriptorAll(handle, p, count);
  }
  std::memcpy(writeBehind + writeBehindFill, p, count);
  writeBehindFill += count;
  return static_cast<long>(count);
}

}  // namespace

long writeFile(int handle, const void* buffer, unsigned count) {
  const char* p = static_cast<const char*>(buffer);
  const auto at = reinterpret_cast<uintptr_t>(p);
  const auto base = reinterpret_cast<uintptr_t>(lentMap);
  if (lentMap == nullptr || at < base || at - base >= lentMapLength) return writeCollected(handle, p, count);
  // Lent bytes: the archive may shrink under them after the reader checked
  // them.  Copied into the buffer they then read as zeros (the bus-error
  // handler records it); written from the mapping, write(2) fails with
  // EFAULT.  Either way they are not the archive's, and the caller learns it
  // from lentIntact.
#ifdef BRIMLE_TEST_SETTINGS
  const char* cut = std::getenv("BRIMLE_SHRINK_WRITTEN_TO");
  if (cut != nullptr && *cut != '\0') {
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", archiveReadHandle);
    (void)::truncate(self, static_cast<off_t>(std::strtoull(cut, nullptr, 0)));
  }
#endif
  const long n = writeCollected(handle, p, count);
  if (n != static_cast<long>(count) && errno == EFAULT) lentFault = 1;
  if (lentFault == 0) return n;
  if (handle == writeBehindHandle && count < kWriteThrough && n == static_cast<long>(count)) {
    // Collected, the spoiled bytes are the buffer's last: they are dropped.
    writeBehindFill -= count;
  } else if (n > 0) {
    // Written from the mapping up to the page that faulted: the bytes of the
    // page the cut went through read as zeros, so what this write added is
    // taken off the file again.
    const off_t end = ::lseek(handle, 0, SEEK_CUR);
    if (end >= n && ::ftruncate(handle, end - n) == 0) (void)::lseek(handle, end - n, SEEK_SET);
  }
  return -1;
}

const uint8_t* lendFile(int handle, unsigned& count) {
  // A simulated read fault is modelled on read(2): nothing is lent then.
  if (handle != archiveReadHandle || archiveReadLimit != UINT64_MAX) return nullptr;
  unmapLent();
  const uint64_t at = readAheadOffset + readAheadPos;
  struct stat st;
  if (::fstat(handle, &st) != 0 || static_cast<uint64_t>(st.st_size) <= at) return nullptr;
  count = static_cast<unsigned>(std::min<uint64_t>(count, static_cast<uint64_t>(st.st_size) - at));
  // A mapping starts on a page boundary.
  lentPageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t start = at & ~static_cast<uint64_t>(lentPageSize - 1);
  const size_t length = static_cast<size_t>(at - start) + count;
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, handle, static_cast<off_t>(start));
  if (map == MAP_FAILED) return nullptr;
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(SIGBUS, &action, nullptr);
  lentMap = static_cast<const uint8_t*>(map);
  lentMapLength = length;
  lentFault = 0;
#ifdef BRIMLE_TEST_SETTINGS
  // The archive shrinks under the piece just mapped.
  const char* cut = std::getenv("BRIMLE_SHRINK_LENT_TO");
  if (cut != nullptr && *cut != '\0') {
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", handle);
    (void)::truncate(self, static_cast<off_t>(std::strtoull(cut, nullptr, 0)));
  }
#endif
  // The archive's position moves past the lent bytes.
  seekRelative(handle, count);
  return lentMap + (at - start);
}

bool lentIntact() { return lentFault == 0; }

void seekRelative(int handle, int64_t distance) {
  if (handle != archiveReadHandle) {
    (void)::lseek(handle, static_cast<off_t>(distance), SEEK_CUR);
    return;
  }
  // The archive's position is where the read-ahead hands out from.  A move
  // inside the bytes read ahead only moves that point; any other is made in
  // the file from there, which drops them.  A move before the start fails
  // and changes nothing, as lseek(2) does.
  const uint64_t at = readAheadOffset + readAheadPos;
  if (distance < 0 && static_cast<uint64_t>(-distance) > at) return;
  const uint64_t to = at + static_cast<uint64_t>(distance);
  if (to >= readAheadOffset && to <= readAheadOffset + readAheadFill) {
    readAheadPos = static_cast<unsigned>(to - readAheadOffset);
    return;
  }
  if (::lseek(handle, static_cast<off_t>(to), SEEK_SET) < 0) return;
  readAheadOffset = to;
  readAheadPos = readAheadFill = 0;
  readAheadStreaming = false;
}

#ifdef BRIMLE_TEST_SETTINGS
uint32_t availableParagraphs() { return environmentNumber("BRIMLE_DOS_PARAGRAPHS", kDefaultParagraphs); }
uint32_t refusedReservationBytes() { return environmentNumber("BRIMLE_DOS_REFUSE_ONCE", 0); }
#else
uint32_t availableParagraphs() { return kDefaultParagraphs; }
uint32_t refusedReservationBytes() { return 0; }
#endif

void closeAllFiles() {
  // A run that ends on a failure leaves its output file open; what was
  // written to it reaches the file, as a close at termination would do.
  if (writeBehindHandle >= 0) (void)flushFile(writeBehindHandle);
  archiveReadHandle = -1;
  readAheadPos = readAheadFill = 0;
  unmapLent();
  writeBehindHandle = -1;
  writeBehindFill = 0;
  for (int& slot : openHandles)
    if (slot >= 0) {
      ::close(slot);
      slot = -1;
    }
}

}  // namespace brimle::host
