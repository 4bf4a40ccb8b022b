// The host's operations that keep no state: the process's standard
// descriptors, the output tree's directories and names, looked up relative
// to directory descriptors, and plain writes of a descriptor.  Any thread may call them at any time; the
// DOS program's host (host.h) adds its handle table and write-behind buffer
// on top, and the C library's disk writer uses these alone, with a buffer of
// its own (see writer/writer.h).
#pragma once

#include <cstdint>

namespace brimle::host {

// Error codes returned by the file operations, in the numbering the rest of
// the program expects: 2 means "file not found", anything else is a refusal.
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kAccessDenied = 5;
inline constexpr int kFileExists = 80;  // something stands at the name already

// Opens each of the standard descriptors 0, 1 and 2 that is closed on
// /dev/null, so that no archive or output file opened later takes its place,
// and ignores SIGXFSZ, so that a write beyond the file size limit fails (and
// is reported) instead of ending the process.  Called first thing, by every program.
void prepareProcess();

// The error code for an errno value.
[[nodiscard]] int errorCode(int errorNumber);

// Result of a file operation: a handle (>= 0) or an error code.
struct FileResult {
  int handle;  // valid when error == 0
  int error;   // 0 on success
};

// Device and inode of a file: the same pair is the same file, under any name.
struct FileIdentity {
  uint64_t device;
  uint64_t inode;
  bool operator==(const FileIdentity&) const = default;
};

// Gives the identity of the open file `handle`; all zero when it has none.
[[nodiscard]] FileIdentity identify(int handle);

// The process's identity number (a part of the output files' temporary names).
[[nodiscard]] uint32_t processId();

// ---- Directories and files relative to a directory descriptor -----------------
//
// The output tree is made and opened only through these: every name is one
// component looked up in an open directory, and no symbolic link is followed
// below the typed output path.  Directory descriptors are not counted among
// the DOS program's file handles; whoever opens one closes it with
// closeDirectory.

inline constexpr int kNoDirectory = -1;  // a level that was not entered

// Opens the directory `path` as typed (a link there is the user's choice and
// is followed); an empty path is the current directory.  Gives its
// descriptor, or kNoDirectory when it is not an accessible directory.
[[nodiscard]] int openDirectory(const char* path);

// Opens the entry `name` of the directory `dir` as a directory, refusing a
// symbolic link and anything else that is not a directory (never blocks).
// Gives its descriptor or kNoDirectory.
[[nodiscard]] int openDirectoryAt(int dir, const char* name);

void closeDirectory(int dir);

// Makes the directory `name` in `dir`; the result is ignored by the caller
// (a directory that cannot be made shows when it is entered), so none is given.
void makeDirectoryAt(int dir, const char* name);

// What stands at a name, looked up without following a symbolic link and
// without opening it.
enum class EntryKind : uint8_t { Missing, Regular, Other };
struct EntryInfo {
  EntryKind kind;         // Other: a link, a directory, a FIFO, a device, a socket
  bool writable;          // a regular file with a write permission bit that the process may write
  FileIdentity identity;  // of a regular file
};

// Looks up `name` in `dir`.  Gives false when the lookup itself fails (no
// such directory, no permission); a name that is not there is Missing.
[[nodiscard]] bool statAt(int dir, const char* name, EntryInfo& info);

// Removes the file `name` from `dir`; gives false when it cannot.
[[nodiscard]] bool unlinkAt(int dir, const char* name);

// Renames the entry `from` of `dir` to `to` in the same directory only when
// nothing stands at `to` (a dangling link included): what stands there is
// never replaced, whatever it is.  On a file system that cannot rename so, the
// file is linked under `to` (which fails the same way when the name is taken)
// and `from` removed.  Gives 0, kFileExists when the name is taken, or
// another error code.
[[nodiscard]] int renameNoReplaceAt(int dir, const char* from, const char* to);

// Renames the entry `from` of `dir` to `to` in the same directory, replacing
// what stands at `to` (the caller has looked at it); gives false when it
// cannot.
[[nodiscard]] bool renameAt(int dir, const char* from, const char* to);

// Creates the new regular file `name` in `dir` for writing, as
// createExclusiveAt does (nothing may stand at the name, a dangling link
// included: error kFileExists), but the descriptor is plain: no handle table
// counts it and no buffer collects its writes.  Close it with closePlainFile.
[[nodiscard]] FileResult createPlainAt(int dir, const char* name);

// Writes all `count` bytes to the descriptor, retrying short writes and
// interrupted ones.  Gives the bytes written: fewer than `count` when the disk
// is full or the write failed (-1 when nothing could be written).
[[nodiscard]] long writeDescriptorAll(int handle, const void* buffer, unsigned count);

void closePlainFile(int handle);

// Stamps the open file with a DOS time and date word (local time).  Values
// outside their ranges are normalised, never refused.
void setFileDateTime(int handle, uint16_t dosTime, uint16_t dosDate);

// Makes the directory `path` and every missing parent of it, as typed (links
// in it are followed: the path is the user's choice).  Gives true when the
// path is a directory afterwards; false too for a path of kPathTextRoom bytes
// or more.
inline constexpr unsigned kPathTextRoom = 4096;  // bytes, the NUL included
[[nodiscard]] bool makePath(const char* path);

}  // namespace brimle::host
