// The disk writer: the only code that makes or opens anything in the output
// tree, and the owner of every path-safety rule.
//
// The typed output path is opened once as a directory; every directory level
// and member file below it is made and opened relative to its parent level's
// descriptor, one name component at a time, and no symbolic link is
// followed there.  An entry name becomes one file or directory of its level
// or nothing: a name holding '/', '\' or ':', an empty name, "." and ".." are
// refused.  An existing file is never truncated in place: when the caller
// lets it be overwritten it is removed and made anew, so other hard links to
// it keep their contents.  Names are converted from code page 437 to UTF-8.
//
// The writer also keeps the path text of the current entry (typed path,
// names of the open levels, the entry's name) for the caller's messages.
// Outcomes are status values; the writer prints nothing.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace brimle::writer {

// Room for the typed output path: a command-line token of at most 4095
// bytes, the '/' put behind it and the NUL.
inline constexpr unsigned kTypedPathRoom = 4097;  // bytes
// Room behind the typed path for the names of the directory levels and of
// the entry, with their '/' (bytes).  Names take up to three bytes a
// character in UTF-8.
inline constexpr unsigned kNameRoom = 1024;
// Every level takes at least two bytes of the room (a name and its '/').
inline constexpr unsigned kMaxLevels = kNameRoom / 2 + 1;

enum class Status : uint8_t {
  Ok,
  Declined,      // an existing file that the caller chose to keep
  Unsafe,        // a name that is not one component, or that does not fit the room
  CannotCreate,  // the file cannot be made: see openMember
  NotNested,     // a directory end at the base level
  WriteFailed,   // the member's last bytes could not be written
};

// What the caller decides about an existing regular file that could be
// overwritten: `path` is the member's path text.  True replaces it.
using ReplaceDecision = bool (*)(void* context, const char* path);

// Makes the typed output path and its missing parents (the -d of a front
// end), before start.  Gives true when it is a directory afterwards.
[[nodiscard]] bool makeOutputPath(const char* typedPath);

// True when the name (`length` bytes) can become one file or directory of
// its level: not empty, not "." or "..", no '/', '\' or ':'.
[[nodiscard]] bool isSafeName(const uint8_t* name, unsigned length);

class DiskWriter {
 public:
  DiskWriter() = default;
  ~DiskWriter() { finish(); }
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;

  // Starts the output of one archive: `typedPath` (empty, or ending in '/',
  // shorter than kTypedPathRoom) becomes the start of the path text and is
  // opened as the base level (a path that is no directory leaves the base
  // level not entered, so the first member fails); `archive` is the identity
  // of the archive being read, which is never written.  Closes whatever an
  // earlier start left open.
  void start(const char* typedPath, host::FileIdentity archive);

  // Closes every directory level and the member file still open.
  void finish();

  // The path text of the entry last placed (NUL-terminated).
  [[nodiscard]] const char* path() const { return path_; }

  // A directory begin: places the name (the NUL-terminated name field) in
  // the path text, makes the directory in the current level when that level
  // was entered, and opens a new level on it.  A name that stands as a
  // symbolic link or as anything but a directory is not entered: the level
  // is opened all the same, and the members inside it fail.  Gives Ok, or
  // Unsafe (nothing made).
  [[nodiscard]] Status enterDirectory(const uint8_t* name);

  // A directory end: closes the top level.  Gives Ok, or NotNested at the
  // base level.
  [[nodiscard]] Status leaveDirectory();

  // A directory end that also stamps the directory of the top level, when it
  // was entered, with the DOS time and date words before closing it: called
  // after its contents are written, so their writing does not move its date.
  // Gives Ok, or NotNested at the base level.
  [[nodiscard]] Status leaveDirectory(uint16_t dosTime, uint16_t dosDate);

  // The levels open below the base level.
  [[nodiscard]] unsigned openLevels() const { return depth_ > 0 ? depth_ - 1 : 0; }

  // A member file: places the name in the path text and opens a new file of
  // that name in the current level for writing into `handle`.  When a
  // writable regular file stands at the name, `decide` is asked; when it
  // answers true that file is removed and made anew, otherwise Declined.
  // CannotCreate, with nothing changed on disk: the level was not entered, a
  // link, directory, FIFO, device or socket stands at the name, the file
  // there is read-only or is the archive itself, or the file cannot be made.
  // Unsafe: the name is refused or does not fit.
  [[nodiscard]] Status openMember(const uint8_t* name, ReplaceDecision decide, void* context, int& handle);

  // Sends the member's last bytes to its file, stamps it with the DOS time
  // and date words and closes it.  Gives Ok or WriteFailed (closed all the
  // same, unstamped).
  [[nodiscard]] Status closeMember(uint16_t dosTime, uint16_t dosDate);

  // A member whose bytes came out wrong: closes its file unstamped and
  // removes it, or, with `keepAsDamaged`, keeps it as NAME.damaged in its
  // level (replacing a regular file of that name; when something else stands
  // there the file is removed instead).  The path text then ends in
  // ".damaged" when the file was kept.  Gives Ok when the file is gone or
  // kept as asked, CannotCreate when it could not be removed or renamed.
  [[nodiscard]] Status discardMember(bool keepAsDamaged);

 private:
  // One level: where its names start in path_ and its directory descriptor
  // (host::kNoDirectory when it was not entered).
  struct Level {
    unsigned end;
    int directory;
  };

  // Writes the name at the top level's end; gives false when it is refused
  // or does not fit with a '/' behind it.
  bool placeName(const uint8_t* name);

  char path_[kTypedPathRoom + kNameRoom] = {};  // path text of the current entry
  Level levels_[kMaxLevels] = {};               // levels_[0] is the base level
  unsigned depth_ = 0;                          // levels open, the base level included; 0 before start
  unsigned roomEnd_ = 0;                        // end of the room for names in path_
  // Every field starts as zero, so a writer of static storage costs no
  // bytes of the program file.
  bool memberOpen_ = false;                     // a member file is being written
  int member_ = 0;                              // its handle
  host::FileIdentity archive_{0, 0};            // the archive being read
};

}  // namespace brimle::writer
