// One archive as brimle-tool walks it, through the C library alone: opened
// from a path or standard input (plain, behind our self-extract stub, or
// behind any executable stub), its entries with their paths, and the
// recovery scan over damaged or foreign bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brimle.h"

namespace brimle::tool {

enum class OpenStatus : uint8_t {
  ok,
  cannotOpen,   // missing, unreadable, or not a regular file: see Archive::openError
  notArchive,   // no entry at its start, behind a stub, or (with the scan) anywhere
  noMemory,     // the library could not allocate the handle
};

// The operand that names standard input.
inline constexpr std::string_view kStandardInput = "-";

// One step of the walk.
struct Item {
  enum class Kind : uint8_t {
    member,        // a member file: entry, path; its bytes come from the handle
    directory,     // a directory begin: its levels hold the entries that follow
    directoryEnd,  // the innermost directory closes
    description,   // an informational entry's description (text)
    skipped,       // the scan passed over [from, to)
    unsupported,   // an entry of a type no decoder here handles, passed over whole
    end,           // the end-of-archive entry: the walk is complete
    stopped,       // the walk cannot go on (reason, at `from`)
  };
  Kind kind = Kind::end;
  uint8_t type = 0;                     // the type byte
  const brimle_entry* entry = nullptr;  // member, directory, unsupported: the library's entry
  unsigned depth = 0;                   // directories open around the entry
  uint64_t offset = 0;                  // in the file
  std::string_view path;                // UTF-8, levels joined by '/'
  std::string_view name;                // UTF-8, the entry's own name
  std::string_view text;                // description, UTF-8
  uint64_t from = 0, to = 0;            // skipped and stopped, in the file
  bool stub = false;                    // skipped: a stub before the archive, no damage
  const char* reason = "";              // skipped and stopped
  int status = BRIMLE_OK;               // skipped and stopped: the library's status of what the walk met
};

// Directory levels the walk follows by default: the C library's bound.  An
// entry's path holds every level's name, so a deeper archive would make the
// walk's work and a listing grow with the square of its depth.
inline constexpr unsigned kMaxWalkDepth = 1024;

// The cap on the decoded bytes of an archive's members together, which the
// C library holds them to.
struct Caps {
  bool perArchive = false;  // the default cap of the archive's size (defaultOutputCap)
  uint64_t total = 0;       // otherwise this many bytes; 0: none
};

// Room for the system's reason why a file cannot be opened.
inline constexpr size_t kReasonRoom = 128;

class Archive {
 public:
  Archive() = default;
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Opens the file, or standard input for kStandardInput, and finds where its
  // archive starts.  `password` is the key for garbled members (empty: none);
  // `scan` turns the recovery scan on; `caps` bounds what its members give.
  // Standard input is read forward only: without the scan (which needs a
  // file: the caller spools standard input first), an archive behind another
  // program's stub is not found there.
  // `spooled`: a regular file holding a copy of standard input, read for it
  // when it is not -1 (the scan needs that); left open.
  [[nodiscard]] OpenStatus open(const std::string& path, std::string_view password, bool scan, Caps caps = {},
                                int spooled = -1);

  // Why the last open gave cannotOpen: the system's reason ("No such file or
  // directory", "Is a directory", "Permission denied"), "not a regular file"
  // for a pipe, a device or a socket, or a text of the library's.
  [[nodiscard]] const std::string& openError() const { return openError_; }

  // The next step of the walk.  After end or stopped it gives the same again.
  // A directory that would open more than the depth limit's levels stops the
  // walk ("too deep", at the directory's entry).
  [[nodiscard]] Item next();

  // Sets the depth limit (kMaxWalkDepth until set, and never above it),
  // before the walk.
  void limitDepth(unsigned levels) { maxDepth_ = levels < kMaxWalkDepth ? levels : kMaxWalkDepth; }

  // The library's handle, for the current member's bytes and its extraction.
  [[nodiscard]] brimle_archive* handle() { return handle_; }
  // The archive file's size; 0 when it is not known (standard input).
  [[nodiscard]] uint64_t fileSize() const { return fileSize_; }

 private:
  [[nodiscard]] Item stop(Item item);
  [[nodiscard]] Item fromEntry(const brimle_entry& e);

  brimle_archive* handle_ = nullptr;
  int fd_ = -1;             // the archive file, read by the handle; -1 for standard input
  bool ownsFd_ = true;      // fd_ is closed with the archive (not a spooled copy)
  uint64_t fileSize_ = 0;
  bool scan_ = false;       // --scan: damage is passed over
  bool pending_ = false;    // last_ holds the stub passed over before the first entry
  bool afterSkip_ = false;  // the last step was a range the scan passed over
  bool over_ = false;
  Item last_{};             // given again after end or stopped
  unsigned maxDepth_ = kMaxWalkDepth;
  std::string openError_;
  std::string tooDeep_;     // the reason of a walk stopped by the depth limit
};

// The text for a status the walk met.
[[nodiscard]] const char* problemText(int status);

// True for the statuses after which the scan looks for the next entry (a
// walk without --scan that stops there says so).
[[nodiscard]] bool scannable(int status);

}  // namespace brimle::tool
