// The host layer: the only code of the extractor that knows POSIX.
//
// The extractor was designed against a small set of operating-system
// services (display a string, create/open/read/write/close a file, move the
// file pointer, make a directory, stamp a file's date and time, reserve
// memory paragraphs, terminate).  This module gives those effects on a POSIX
// host; every other module calls only what is declared here.
#pragma once

#include <cstdint>

namespace brimle::host {

// Error codes returned by the file operations, in the numbering the rest of
// the program expects: 2 means "file not found", anything else is a refusal.
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kAccessDenied = 5;

// Result of a file operation: a handle (>= 0) or an error code.
struct FileResult {
  int handle;  // valid when error == 0
  int error;   // 0 on success
};

// ---- Arguments and identity ------------------------------------------------

// Records the process's arguments for the command-line reader.  Needs argv to
// stay valid for the whole run.
void setArguments(int argc, char** argv);
int argumentCount();                // arguments after the program name
const char* argument(int index);    // 0-based, behind the program name

// True when `path` names an existing file or directory.
[[nodiscard]] bool pathExists(const char* path);

// The program's own full path (from /proc/self/exe), copied into `out`
// (room `size` bytes, NUL-terminated).  Gives false when the host gives no
// path, or when BRIMLE_NO_OWN_PATH is set in the environment (which simulates
// an old system that passes no program path).
[[nodiscard]] bool ownPath(char* out, unsigned size);

// ---- Console --------------------------------------------------------------

// Writes `text` to standard output up to its first '$' or NUL.  Output is
// buffered; it is flushed before an answer is read and at termination.
void displayString(const char* text);
void flushConsole();

// Reads one line of the answer to a question from standard input: at most
// `size` bytes, up to and including the line's '\n'; the rest of an over-long
// line is discarded.  Gives the number of bytes read, 0 at end of input, or
// -1 when the read fails.
int readAnswer(char* out, int size);

// ---- Files ------------------------------------------------------------------

// Opens an existing file for reading (the archive).  When the exact name does
// not exist, the one entry of its directory that matches it ignoring ASCII
// case is opened instead.  Only a regular file is opened: a directory, a pipe
// or a device is refused.  With
// BRIMLE_READ_FAILS_AFTER=BYTES in the environment, reads of this file fail
// once that many bytes have been read (a simulated read fault for tests).
[[nodiscard]] FileResult openRead(const char* path);

// Opens an existing file for reading and writing, as the existence test of an
// output file.  A file without write permission is refused (kAccessDenied)
// even when the process runs as root; a missing file gives kFileNotFound.
[[nodiscard]] FileResult openReadWrite(const char* path);

// Creates a new file or truncates an existing one.  A file without write
// permission is refused, as is a directory of that name.
[[nodiscard]] FileResult createFile(const char* path);

void closeFile(int handle);

// One read of up to `count` bytes; gives the number read (0 at end of file)
// or -1 on failure.
[[nodiscard]] long readFile(int handle, void* buffer, unsigned count);

// Writes `count` bytes; gives the number written or -1 on failure.  Fewer
// than asked means the disk is full.  Writes to a file made by createFile
// are collected in a write-behind buffer and reach the file in large pieces
// (small writes of a size that is not a multiple of the page size cost the
// file system several times more); a failure of such a piece is reported by
// the write or the flush that sends it.
[[nodiscard]] long writeFile(int handle, const void* buffer, unsigned count);

// Sends what the write-behind buffer holds for `handle` to the file.  Gives
// false when that write fails or falls short.  Needed before the file is
// stamped and closed.
[[nodiscard]] bool flushFile(int handle);

// Moves the file pointer by `distance` bytes from its current position.  The
// outcome is not reported; a failed move shows in what the next read gives.
void seekRelative(int handle, int64_t distance);

// Makes a directory; the result is ignored by the caller, so none is given.
void makeDirectory(const char* path);

// Stamps the open file with a DOS time and date word (local time).  Values
// outside their ranges are normalised, never refused.
void setFileDateTime(int handle, uint16_t dosTime, uint16_t dosDate);

// ---- Memory ---------------------------------------------------------------

// Paragraphs (16 bytes) available to the program's memory plan above its
// first free paragraph.  By default enough for the large buffers; the
// environment variable BRIMLE_DOS_PARAGRAPHS sets a smaller figure.
[[nodiscard]] uint32_t availableParagraphs();

// A reservation of this many bytes that the simulated system refuses once
// (BRIMLE_DOS_REFUSE_ONCE), or 0 for none.
[[nodiscard]] uint32_t refusedReservationBytes();

// ---- Termination ------------------------------------------------------------

// Thrown by terminate() and caught by the program's entry point, so a whole
// run can be repeated in one process (tests, fuzzers).
struct RunExit {
  int status;
};

// Flushes the console and ends the run with `status`.
[[noreturn]] void terminate(int status);

// Closes every file handle the host layer opened during the run, after
// sending what the write-behind buffer holds to its file.  Called at
// the start and at the end of a run so that runs in one process do not leak
// handles.
void closeAllFiles();

}  // namespace brimle::host
