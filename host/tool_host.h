// POSIX services of the brimle-tool front end, and of the disk writer's
// steps that it adds (making the typed output path, keeping a damaged file
// under another name).  They keep no state, so any thread may call them.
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

// Renames the entry `from` of the directory `dir` to `to` in the same
// directory, replacing what stands at `to`; gives false when it cannot.
[[nodiscard]] bool renameAt(int dir, const char* from, const char* to);

// Looks up `name` in `dir` without following a link: true when a regular
// file or nothing stands there.
[[nodiscard]] bool regularOrMissingAt(int dir, const char* name);

// True when the mode bits of the file open at `fd` let its group or other
// users read it (the bits are tested, not access: root reads any file).
[[nodiscard]] bool readableByOthers(int fd);

}  // namespace brimle::host
