// POSIX services of the brimle-tool front end, and of the disk writer's
// step that only it uses (making the typed output path).  They keep no
// state, so any thread may call them.
#pragma once

#include <cstdint>

namespace brimle::host {

// True when the descriptor is open on a terminal.
[[nodiscard]] bool isTerminal(int fd);

// The size of the regular file open at `fd`, or -1 when it cannot be told.
[[nodiscard]] int64_t descriptorSize(int fd);

// Makes the directory `path` and every missing parent of it, as typed (links
// in it are followed: the path is the user's choice).  Gives true when the
// path is a directory afterwards.
[[nodiscard]] bool makePath(const char* path);

// True when the mode bits of the file open at `fd` let its group or other
// users read it (the bits are tested, not access: root reads any file).
[[nodiscard]] bool readableByOthers(int fd);

}  // namespace brimle::host
