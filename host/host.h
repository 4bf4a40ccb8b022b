// The host layer: the only code of the extractor that knows POSIX.
//
// The extractor was designed against a small set of operating-system
// services (display a string, create/open/read/write/close a file, move the
// file pointer, make a directory, stamp a file's date and time, reserve
// memory paragraphs, terminate).  This module gives those effects on a POSIX
// host; every other module calls only what is declared here.
#pragma once

#include <cstdint>

#include "host/tree.h"

namespace brimle::host {

// The test settings (BRIMLE_DOS_PARAGRAPHS, BRIMLE_DOS_REFUSE_ONCE,
// BRIMLE_READ_FAILS_AFTER, BRIMLE_NO_OWN_PATH, BRIMLE_SHRINK_LENT_TO,
// BRIMLE_SHRINK_WRITTEN_TO) are read from the environment
// only in the test build, compiled with BRIMLE_TEST_SETTINGS; the shipped
// program ignores them.

// ---- Process -------------------------------------------------------------------

// prepareProcess (tree.h) is called first thing.

// ---- Arguments and identity ------------------------------------------------

// Records the process's arguments for the command-line reader.  Needs argv to
// stay valid for the whole run.
void setArguments(int argc, char** argv);
int argumentCount();                // arguments after the program name
const char* argument(int index);    // 0-based, behind the program name

// True when `path` names an existing file or directory.
[[nodiscard]] bool pathExists(const char* path);

// Opens the running program's own file for reading, as the archive of
// self-extract mode: /proc/self/exe itself; without /proc, the program's
// first argument when it holds a '/', else the first executable regular file
// of that name in a directory of PATH.  Gives kFileNotFound when none of them
// is there (the caller then opens the name stored in the settings block).
// In the test build BRIMLE_NO_OWN_PATH simulates a system without /proc.
[[nodiscard]] FileResult openOwnProgram();

// ---- Console --------------------------------------------------------------

// Writes `text` to standard output up to its first '$' or NUL (the
// program's own texts).  Output is buffered; it is flushed before an answer
// is read and at termination.
void displayString(const char* text);

// Writes `text` to standard output up to its NUL, inert: every C0 control
// byte and DEL is written in caret form ("^[" for ESC, "^M" for CR, "^?" for
// DEL) and a '$' as itself.  For text that comes from the archive (names,
// descriptions), which must not steer the terminal.
void displayInert(const char* text);
void flushConsole();

// Reads one line of the answer to a question from standard input, reading
// at most `limit` bytes: up to `size` of them are stored in `out`, the rest
// of the line is read and dropped.  Gives the bytes read for the line, its
// '\n' included (may exceed `size`), 0 at end of input, or -1 when the read
// fails or `limit` bytes came without a '\n'.
int readAnswer(char* out, int size, int limit);

// ---- Files ------------------------------------------------------------------

// Opens an existing file for reading (the archive).  When the exact name does
// not exist, the one entry of its directory that matches it ignoring ASCII
// case is opened instead.  Only a regular file is opened: a directory, a pipe
// or a device is refused.  In the test build, with
// BRIMLE_READ_FAILS_AFTER=BYTES in the environment, reads of this file fail
// once that many bytes have been read (a simulated read fault).
[[nodiscard]] FileResult openRead(const char* path);

void closeFile(int handle);

// Creates the new regular file `name` in `dir` for writing; fails when
// anything stands at the name already, a dangling link included (error
// kFileExists).  Writes to it go through the write-behind buffer.
[[nodiscard]] FileResult createExclusiveAt(int dir, const char* name);

// One read of up to `count` bytes; gives the number read (0 at end of file)
// or -1 on failure.
[[nodiscard]] long readFile(int handle, void* buffer, unsigned count);

// Writes `count` bytes; gives the number written or -1 on failure.  Fewer
// than asked means the disk is full, unless the bytes were lent by lendFile
// and could not be read (the archive shrank under the mapping): the write
// then fails, lentIntact gives false, and none of the lent bytes stays in the
// write-behind buffer.  Writes to a file made by createExclusiveAt
// are collected in a write-behind buffer and reach the file in large pieces
// (small writes of a size that is not a multiple of the page size cost the
// file system several times more); a failure of such a piece is reported by
// the write or the flush that sends it.
[[nodiscard]] long writeFile(int handle, const void* buffer, unsigned count);

// Sends what the write-behind buffer holds for `handle` to the file.  Gives
// false when that write fails or falls short.  Needed before the file is
// stamped and closed.
[[nodiscard]] bool flushFile(int handle);

// Lends up to `count` of the archive's next bytes, mapped into memory, and
// moves the archive's position past them; sets `count` to the number lent
// (fewer only at the file's end).  Gives nullptr when nothing can be lent:
// at the end of the file, when it cannot be mapped, for a file that is not
// the archive, or while BRIMLE_READ_FAILS_AFTER simulates a read fault; the
// caller reads then.  The bytes stay valid until the next lend or until the
// archive is closed.  In the test build, BRIMLE_SHRINK_LENT_TO=BYTES cuts
// the archive to that length right after each piece is mapped (a file that
// shrinks under the program).
[[nodiscard]] const uint8_t* lendFile(int handle, unsigned& count);

// False when bytes of the piece lent last could not be read (the file shrank
// under the mapping): they then read as zeros instead of the file's, or a
// write of them failed.  In the test build, BRIMLE_SHRINK_WRITTEN_TO=BYTES
// cuts the archive to that length just before lent bytes are written (after
// the reader has checked them: a file that shrinks at the worst moment).
[[nodiscard]] bool lentIntact();

// Moves the file pointer by `distance` bytes from its current position.  The
// outcome is not reported; a failed move shows in what the next read gives.
void seekRelative(int handle, int64_t distance);

// ---- Memory ---------------------------------------------------------------

// Paragraphs (16 bytes) available to the program's memory plan above its
// first free paragraph: enough for the large buffers; in the test build the
// environment variable BRIMLE_DOS_PARAGRAPHS sets another figure.
[[nodiscard]] uint32_t availableParagraphs();

// A reservation of this many bytes that the simulated system refuses once
// (BRIMLE_DOS_REFUSE_ONCE, test build only), or 0 for none.
[[nodiscard]] uint32_t refusedReservationBytes();

// ---- Termination ------------------------------------------------------------

// Closes every file handle the host layer opened during the run, after
// sending what the write-behind buffer holds to its file.  Called at
// the start and at the end of a run so that runs in one process do not leak
// handles.
void closeAllFiles();

}  // namespace brimle::host
