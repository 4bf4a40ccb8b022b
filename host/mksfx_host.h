// POSIX services of brimle-mksfx: reading its two inputs, which must be
// regular files, and making its output as a new file that replaces what
// stood at the output path in one step.  Errors are errno values (0 for
// success) so that the builder can print them with strerror.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brimle::host {

// The error of openInput for a path that opens but is no regular file (a
// directory, a FIFO, a device): not an errno value, which are all positive.
inline constexpr int kNotRegularFile = -1;

// Ignores SIGXFSZ, so that a write beyond the file size limit fails with
// EFBIG, which the builder reports and cleans up after, instead of ending
// the process.
void ignoreFileSizeSignal();

// Writes all of `size` bytes to the descriptor (standard output or error),
// retrying after a signal; gives false when it cannot.
bool writeDescriptor(int fd, const void* data, size_t size);

// Opens `path` read-only when it is a regular file; a link to one is
// followed.  The open does not wait for the writer of a FIFO, and nothing but
// a regular file is read, so a device or a pipe cannot feed the builder
// without end.  Gives 0 with `fd` set, an errno value, or kNotRegularFile.
[[nodiscard]] int openInput(const char* path, int& fd);

// Reads from `fd` until `size` bytes are in or the file ends, retrying after
// a signal.  Gives 0 with the count in `got`, or an errno value.
[[nodiscard]] int readInput(int fd, uint8_t* data, size_t size, size_t& got);

void closeInput(int fd);

// True when `path` itself (a link at its end is not followed) is the file
// open at `fd`.
[[nodiscard]] bool isSameFile(int fd, const char* path);

// The path of the regular file `name` in the directory of the running
// program, or an empty string when there is none.
[[nodiscard]] std::string besideOwnProgram(const char* name);

// An output file made under a temporary name of its own in the directory of
// its path and renamed onto the path once it is complete, so that the path
// holds either what it held before or the whole new file.  What stands at
// the path is replaced, not written: a symbolic link there is replaced by
// the file and its target is never opened.  Until install() succeeds,
// discard() and the destructor remove the temporary file; a failed step
// leaves that to them.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Opens the directory of `path` (links in it are followed: the directory
  // is the user's choice) and creates the temporary file there, readable and
  // writable by the owner only.  `path` must stay valid while the object
  // lives.  Gives 0 or an errno value (EISDIR for a path ending in '/').
  [[nodiscard]] int create(const char* path);

  // Appends `size` bytes.  Gives 0 or an errno value (EFBIG beyond the file
  // size limit, ENOSPC, ...).
  [[nodiscard]] int write(const uint8_t* data, size_t size);

  // Gives the file `mode` (not cut by the umask), flushes it to the disk and
  // closes it.  Gives 0 or an errno value.
  [[nodiscard]] int finish(unsigned mode);

  // Renames the finished file onto the path.  Gives 0 or an errno value
  // (EISDIR when a directory stands at the path).
  [[nodiscard]] int install();

  // Removes the temporary file unless it has been installed.
  void discard();

 private:
  // Attempts at a temporary name that no entry of the directory has.
  static constexpr int kNameTries = 16;
  // Bytes of the output's name kept in the temporary name, and the random
  // letters behind them: "." NAME "." RANDOM, far below any NAME_MAX.
  static constexpr size_t kStemBytes = 32;
  static constexpr size_t kRandomLetters = 10;
  static constexpr size_t kNameRoom = 1 + kStemBytes + 1 + kRandomLetters + 1;

  int directory_ = -1;
  int fd_ = -1;
  const char* target_ = nullptr;  // the path's last component
  char name_[kNameRoom] = {};     // the temporary file's name, while it exists
};

}  // namespace brimle::host
