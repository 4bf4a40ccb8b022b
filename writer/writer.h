// The disk writer: the only code that makes or opens anything in the output
// tree, and the owner of every path-safety rule.
//
// The typed output path is opened once as a directory; every directory level
// and member file below it is made and opened relative to its parent level's
// descriptor, one name component at a time, and no symbolic link is
// followed there.  An entry name becomes one file or directory of its level
// or nothing: a name holding '/', '\' or ':', an empty name, "." and ".." are
// refused.  Names are converted from code page 437 to UTF-8.
//
// A member is written to a new file under a temporary name in its level and
// takes its own name only at the end, by a rename: an existing file is never
// truncated or written in place, so it stays whole until the new one is
// complete (a full disk never costs it), and other hard links to it keep
// their contents.  The temporary name begins with '.' and is longer than any
// archive name can be (".brimle-" and twelve hex digits), so no member of an
// archive can stand at it; it is made exclusively and without following a
// link, and it is removed on every path on which the member does not take
// its name.
//
// The bytes of a member go to its file through the OutputFile that
// openMember fills: the front ends never touch a file handle.
//
// How member files are made, written and closed is the writer's Files
// policy, a template parameter, so that each program's calls are direct
// ones:
//   ProgramFiles  the DOS program's host (host.h): its table of open handles
//                 and its one write-behind buffer, and the archive's lent
//                 bytes.  That state is the program's, global: a writer on
//                 it runs in one thread.  DiskWriter and OutputFile are the
//                 writer on it (brimle, brimle-tool).
//   OwnedFiles    plain descriptors (host/tree.h) and a write-behind buffer
//                 lent by the writer's owner: every bit of state in the
//                 writer object, so any number of writers run at once in
//                 separate threads (the C library's, LibraryWriter).
// Both are compiled once each, in writer/program_writer.cpp and
// writer/library_writer.cpp: a program links the one it uses.
//
// The writer also keeps the path text of the current entry (typed path,
// names of the open levels, the entry's name) for the caller's messages.
// Outcomes are status values; the writer prints nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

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
// A damaged member kept by OutputFile::discard takes the first free name of
// NAME.damaged, NAME.damaged.1, ... NAME.damaged.<kKeptNames - 1>.
inline constexpr unsigned kKeptNames = 100;
// Room behind a name in the path text for ".damaged.99".
inline constexpr unsigned kKeptSuffixRoom = 11;  // bytes
// Temporary names tried for one member before it fails.
inline constexpr unsigned kTemporaryTries = 64;
// Room of a temporary name: ".brimle-", twelve hex digits and the NUL.
inline constexpr unsigned kTemporaryRoom = 21;  // bytes

enum class Status : uint8_t {
  Ok,
  Declined,      // an existing file that the caller chose to keep
  Unsafe,        // a name that is not one component, or that does not fit the room
  CannotCreate,  // the file cannot be made or cannot take its name: see openMember, OutputFile::finish
  NotNested,     // a directory end at the base level
  WriteFailed,   // the member's last bytes could not be written
  Kept,          // a damaged member kept under a name of its own: see OutputFile::discard
};

// What the caller decides about an existing regular file that could be
// overwritten: `path` is the member's path text.  True replaces it.
using ReplaceDecision = bool (*)(void* context, const char* path);

// Makes the typed output path and its missing parents (the -d of a front
// end), before start.  Gives true when it is a directory afterwards.
[[nodiscard]] bool makeOutputPath(const char* typedPath);

// True when the name (`length` bytes) can become one file or directory of
// its level: not empty, not "." or "..", no '/', '\' or ':'.  The rule is
// the reader's names module's (reader::isSafeName), which the C API flags
// names by too.
[[nodiscard]] bool isSafeName(const uint8_t* name, unsigned length);

// The member files of the DOS program's host.
struct ProgramFiles {
  // Creates the file `name` in `dir` as host::createExclusiveAt does.
  static host::FileResult create(int dir, const char* name) { return host::createExclusiveAt(dir, name); }
  // True when all `count` bytes were taken (see OutputFile::write).
  static bool write(int handle, const uint8_t* bytes, unsigned count) {
    return host::writeFile(handle, bytes, count) == static_cast<long>(count);
  }
  // Sends what is collected for the file; false when that write fails.
  static bool flush(int handle) { return host::flushFile(handle); }
  // Closes the file, sending what is still collected for it.
  static void close(int handle) { host::closeFile(handle); }
};

// Member files on plain descriptors, their writes collected in a buffer that
// the owner lends before the first member (lend) and keeps until the writer
// is gone.  Without a buffer every write goes to the file as it comes.  One
// file is written at a time, as the writer opens them.
class OwnedFiles {
 public:
  // A write of this many bytes or more goes to the file as it is, after what
  // is collected: collecting it would only copy it once more.
  static constexpr unsigned kWriteThrough = 128u << 10;  // bytes

  // Lends `size` bytes at `buffer` for collecting writes.
  void lend(uint8_t* buffer, unsigned size) {
    buffer_ = buffer;
    size_ = size;
    fill_ = 0;
  }
  // Creates the file `name` in `dir` as host::createPlainAt does; the buffer
  // is then the new file's.
  host::FileResult create(int dir, const char* name) {
    fill_ = 0;
    return host::createPlainAt(dir, name);
  }
  // True when all `count` bytes were taken; false when the disk is full or
  // a write failed (an error of bytes collected earlier may show here).
  bool write(int handle, const uint8_t* bytes, unsigned count) {
    if (count == 0) return true;
    if (fill_ + count > size_ || count >= kWriteThrough) {
      if (!flush(handle)) return false;
      if (count >= kWriteThrough || count > size_)
        return host::writeDescriptorAll(handle, bytes, count) == static_cast<long>(count);
    }
    std::memcpy(buffer_ + fill_, bytes, count);
    fill_ += count;
    return true;
  }
  // Sends what is collected to the file; false when that write falls short.
  bool flush(int handle) {
    const unsigned n = fill_;
    fill_ = 0;
    return n == 0 || host::writeDescriptorAll(handle, buffer_, n) == static_cast<long>(n);
  }
  // Closes the file, sending what is still collected for it first.
  void close(int handle) {
    (void)flush(handle);
    host::closePlainFile(handle);
  }

 private:
  uint8_t* buffer_ = nullptr;
  unsigned size_ = 0;
  unsigned fill_ = 0;  // bytes collected for the open file
};

template <class Files>
class BasicDiskWriter;

// The file of the member that DiskWriter::openMember opened.  Its bytes go
// in by write; finish, keepPartial or discard ends it, after which the
// object is unbound (its writes fail, and ending it again does nothing and
// gives Ok).  The file belongs to the writer that filled the object: the
// writer's finish or start removes a file not ended by then.
template <class Files>
class BasicOutputFile {
 public:
  BasicOutputFile() = default;
  BasicOutputFile(const BasicOutputFile&) = delete;
  BasicOutputFile& operator=(const BasicOutputFile&) = delete;

  // Sends `bytes` to the file through the write-behind buffer.  Gives
  // true when all of them were taken; false when the object is unbound, the
  // disk is full or the write failed, or (ProgramFiles) when they were bytes
  // lent by the archive that could not be read (host::lentIntact() then
  // gives false, and none of them stays).  An error of a piece collected
  // earlier may show here or in finish.
  [[nodiscard]] bool write(std::span<const uint8_t> bytes) const {
    // Files without state write by the handle alone (an unbound handle, -1,
    // fails there).
    if constexpr (std::is_empty_v<Files>)
      return Files::write(handle_, bytes.data(), static_cast<unsigned>(bytes.size()));
    else
      return writer_ != nullptr && writer_->files_.write(handle_, bytes.data(), static_cast<unsigned>(bytes.size()));
  }

  // The member is whole: sends its last bytes to its file, stamps it with the
  // DOS time and date words, closes it and gives it its name.  It takes the
  // name only when what stands there is still what openMember found: nothing
  // (then a rename that never replaces), or the same writable regular file
  // that `decide` let be replaced (looked at again just before the rename).
  // Gives Ok; WriteFailed when the last bytes could not be written, or
  // CannotCreate when something else stands at the name by now: the file is
  // then removed and what stands at the name is left as it is.
  [[nodiscard]] Status finish(uint16_t dosTime, uint16_t dosDate);

  // As finish, without the stamp: for a member whose archive could not be
  // read to its end, which keeps what was written of it.
  [[nodiscard]] Status keepPartial();

  // A member whose bytes came out wrong: closes its file and removes it, or,
  // with `keepAsDamaged` (and its bytes written), keeps it under the first
  // free name of NAME.damaged, NAME.damaged.1, ... (kKeptNames of them) in
  // its level.  Nothing that stands at any of those names is ever replaced,
  // whatever it is.  Gives Kept (the writer's path text then ends in the name
  // it took), Ok when the file is gone, or CannotCreate when it could not be
  // removed.  When every kept name is taken the file is removed.
  [[nodiscard]] Status discard(bool keepAsDamaged);

 private:
  friend class BasicDiskWriter<Files>;

  BasicDiskWriter<Files>* writer_ = nullptr;  // the writer whose open member this is; nullptr when unbound
  int handle_ = -1;               // the member file's handle
};

template <class Files>
class BasicDiskWriter {
 public:
  BasicDiskWriter() = default;
  ~BasicDiskWriter() { finish(); }
  BasicDiskWriter(const BasicDiskWriter&) = delete;
  BasicDiskWriter& operator=(const BasicDiskWriter&) = delete;

  // The writer's member files (OwnedFiles: to lend it its buffer).
  [[nodiscard]] Files& files() { return files_; }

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

  // True when start opened its typed path as the base level.
  [[nodiscard]] bool baseEntered() const { return depth_ > 0 && levels_[0].directory != host::kNoDirectory; }

  // The levels open below the base level.
  [[nodiscard]] unsigned openLevels() const { return depth_ > 0 ? depth_ - 1 : 0; }

  // A member file: places the name in the path text and opens a new file
  // for it in the current level, under a temporary name, and binds `file` to
  // it (on Ok only; otherwise `file` is left unbound).  When a writable
  // regular file stands at the name, `decide` is asked; when it answers true
  // that file is replaced when the member takes its name (see
  // OutputFile::finish), otherwise Declined.  CannotCreate, with nothing
  // changed on disk: the level was not entered, a link, directory, FIFO,
  // device or socket stands at the name, the file there is read-only or is
  // the archive itself, or the file cannot be made.  Unsafe: the name is
  // refused or does not fit.
  [[nodiscard]] Status openMember(const uint8_t* name, ReplaceDecision decide, void* context, BasicOutputFile<Files>& file);

 private:
  friend class BasicOutputFile<Files>;

  // One level: where its names start in path_ and its directory descriptor
  // (host::kNoDirectory when it was not entered).
  struct Level {
    unsigned end;
    int directory;
  };

  // Writes the name at the top level's end; gives false when it is refused
  // or does not fit with a '/' behind it.
  bool placeName(const uint8_t* name);

  // Sends the open member's last bytes, stamps it when `stamp` is set,
  // closes it and gives it its name (see OutputFile::finish).
  Status closeAndName(bool stamp, uint16_t dosTime, uint16_t dosDate);

  // Closes the open member as OutputFile::discard does.
  Status discardMember(bool keepAsDamaged);

  // Closes the open member and removes it from its temporary name.
  void dropMember();

  char path_[kTypedPathRoom + kNameRoom + kKeptSuffixRoom] = {};  // path text of the current entry
  Level levels_[kMaxLevels] = {};               // levels_[0] is the base level
  unsigned depth_ = 0;                          // levels open, the base level included; 0 before start
  unsigned roomEnd_ = 0;                        // end of the room for names in path_
  // Every field starts as zero, so a writer of static storage costs no
  // bytes of the program file.
  bool memberOpen_ = false;                     // a member file is being written
  int member_ = 0;                              // its handle
  char temporary_[kTemporaryRoom] = {};         // its temporary name in the top level
  uint32_t temporaries_ = 0;                    // temporary names made, for the next one
  bool replacing_ = false;                      // the file it replaces stood at its name
  host::FileIdentity replaced_{0, 0};           // that file
  host::FileIdentity archive_{0, 0};            // the archive being read
  [[no_unique_address]] Files files_{};         // how member files are made and written
};

// The writer on the DOS program's host, and on plain descriptors with a
// buffer of its owner's.
using DiskWriter = BasicDiskWriter<ProgramFiles>;
using OutputFile = BasicOutputFile<ProgramFiles>;
using LibraryWriter = BasicDiskWriter<OwnedFiles>;
using LibraryOutputFile = BasicOutputFile<OwnedFiles>;
extern template class BasicDiskWriter<ProgramFiles>;
extern template class BasicDiskWriter<OwnedFiles>;

template <class Files>
inline Status BasicOutputFile<Files>::finish(uint16_t dosTime, uint16_t dosDate) {
  BasicDiskWriter<Files>* const writer = writer_;
  writer_ = nullptr;
  handle_ = -1;
  return writer != nullptr ? writer->closeAndName(true, dosTime, dosDate) : Status::Ok;
}

template <class Files>
inline Status BasicOutputFile<Files>::keepPartial() {
  BasicDiskWriter<Files>* const writer = writer_;
  writer_ = nullptr;
  handle_ = -1;
  return writer != nullptr ? writer->closeAndName(false, 0, 0) : Status::Ok;
}

template <class Files>
inline Status BasicOutputFile<Files>::discard(bool keepAsDamaged) {
  BasicDiskWriter<Files>* const writer = writer_;
  writer_ = nullptr;
  handle_ = -1;
  return writer != nullptr ? writer->discardMember(keepAsDamaged) : Status::Ok;
}

}  // namespace brimle::writer
