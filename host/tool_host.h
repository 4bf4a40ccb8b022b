// POSIX services of the brimle-tool front end.  They keep no state, so any
// thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brimle::host {

// Which of the standard descriptors 0, 1 and 2 are closed: bit `fd` is set
// for each.  Called before prepareProcess, which opens them on /dev/null.
[[nodiscard]] unsigned closedStandardDescriptors();

// One line read by readLine.
struct LineRead {
  size_t bytes = 0;       // bytes read for the line, its '\n' included
  bool complete = false;  // it ended with '\n'
  bool failed = false;    // a read failed
};

// Reads one line from `fd` a byte at a time (so nothing behind the line is
// taken), reading at most `limit` bytes: the first `room` of them go to
// `out`, the rest of the line is read and dropped.  The line is incomplete
// at the end of the input (bytes 0: nothing was left), when the read fails,
// or when `limit` bytes came without a '\n'.
[[nodiscard]] LineRead readLine(int fd, char* out, size_t room, size_t limit);

// A moment's calendar fields in local time.
struct LocalTime {
  int year, month, day, hour, minute, second;  // month 1-12, day 1-31
};

// The fields of `moment` (seconds since 1970-01-01 00:00 UTC) in local time
// by the TZ in force; gives false when the C library cannot represent it.
[[nodiscard]] bool localTime(int64_t moment, LocalTime& out);

// True when the descriptor is open on a terminal.
[[nodiscard]] bool isTerminal(int fd);

// The size of the regular file open at `fd`, or -1 when it cannot be told.
[[nodiscard]] int64_t descriptorSize(int fd);

// Copies everything `from` gives, to its end, into a new unnamed file in
// $TMPDIR (else /tmp), readable and writable by its owner alone and removed
// when its descriptor is closed; gives that descriptor, or -1 when the file
// cannot be made, `from` cannot be read or the copy cannot be written (errno
// tells why).  For standard input that must be read more than once.
[[nodiscard]] int spoolToTemporaryFile(int from);

// Moves the file open at `fd` back to its first byte; gives false when it
// cannot move.
[[nodiscard]] bool rewindDescriptor(int fd);

// True when the mode bits of the file open at `fd` let its group or other
// users read it (the bits are tested, not access: root reads any file).
[[nodiscard]] bool readableByOthers(int fd);

}  // namespace brimle::host
