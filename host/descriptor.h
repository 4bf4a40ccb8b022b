// Plain descriptor operations for readers of archives: open a regular file
// read-only, read, move, close.  They keep no state of their own, so any
// number of archives may be read at once in any threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brimle::host {

// Opens `path` read-only (close-on-exec).  Gives the descriptor, or -1 when
// it cannot be opened or is not a regular file (a directory, a pipe or a
// device is refused: the reader moves back and forth in it); errno then
// says why (as the open left it; EISDIR for a directory, EINVAL for any
// other file that is not regular).
[[nodiscard]] int openRegularFile(const char* path);

// Gives true when `fd` is open on a regular file; false with errno set as
// openRegularFile sets it.
[[nodiscard]] bool isRegularFile(int fd);

// Gives true when `fd` cannot move at all (a pipe, a FIFO, a socket, a
// terminal: lseek fails with ESPIPE), so that it can only be read forward.
[[nodiscard]] bool isStream(int fd);

// A short English text for why openRegularFile or isRegularFile failed,
// from the errno they left; static storage.
[[nodiscard]] const char* openFailureText(int errorNumber);

// One read of up to `size` bytes, retried when a signal interrupts it.
// Gives the number read, 0 at the end, or -1 on failure.
[[nodiscard]] long readDescriptor(int fd, void* buffer, size_t size);

// Moves the position by `distance` from where it is; false on failure.
bool seekDescriptor(int fd, int64_t distance);

void closeDescriptor(int fd);

// Writes the system's text for `errorNumber` (strerror's, thread-safe) into
// the `room` bytes at `out`, cut to fit and NUL-terminated.
void errorText(int errorNumber, char* out, size_t room);

}  // namespace brimle::host
