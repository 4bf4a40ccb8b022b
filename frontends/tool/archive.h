// One archive as brimle-tool walks it: opened from a path (plain, behind our
// self-extract stub, or behind any executable stub), its entries with their
// paths, and the recovery scan over damaged or foreign bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reader/level_path.h"
#include "reader/reader.h"
#include "reader/stub.h"

namespace brimle::tool {

enum class OpenStatus : uint8_t {
  ok,
  cannotOpen,   // missing, unreadable, or not a regular file
  notArchive,   // no entry at its start, behind a stub, or (with the scan) anywhere
};

// One step of the walk.
struct Item {
  enum class Kind : uint8_t {
    member,        // a member file: header, path; its bytes come from reader()
    directory,     // a directory begin: its levels hold the entries that follow
    directoryEnd,  // the innermost directory closes
    description,   // an informational entry's description (text)
    skipped,       // the scan passed over [from, to)
    unsupported,   // an entry of a type no decoder here handles, passed over whole
    end,           // the end-of-archive entry: the walk is complete
    stopped,       // the walk cannot go on (reason, at `from`)
  };
  Kind kind = Kind::end;
  uint8_t type = 0;                      // the type byte
  const reader::EntryHeader* header = nullptr;  // member, directory, unsupported
  uint8_t nameLength = 0;
  unsigned depth = 0;                    // directories open around the entry
  uint64_t offset = 0;                   // in the file
  std::string_view path;                 // UTF-8, levels joined by '/'
  std::string_view name;                 // UTF-8, the entry's own name
  std::string_view text;                 // description, UTF-8
  uint64_t from = 0, to = 0;             // skipped and stopped, in the file
  bool stub = false;                     // skipped: a stub before the archive, no damage
  const char* reason = "";               // skipped and stopped
  reader::Problem problem = reader::Problem::none;  // skipped and stopped: what the walk met
};

// Directory levels the walk follows by default: the C library's bound.  An
// entry's path holds every level's name, so a deeper archive would make the
// walk's work and a listing grow with the square of its depth.
inline constexpr unsigned kMaxWalkDepth = 1024;
// Room for the path of an entry at that depth: a name takes up to three
// UTF-8 bytes a character, each behind a '/' (and a '/' and a NUL behind
// the last, as the path type keeps room for).
inline constexpr size_t kWalkPathRoom = (kMaxWalkDepth + 1) * (3 * (reader::kNameSize - 1) + 1) + 1;

class Archive {
 public:
  Archive() = default;
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Opens the file and finds where its archive starts.  `password` is the
  // key for garbled members (empty: none); `scan` turns the recovery scan on.
  [[nodiscard]] OpenStatus open(const std::string& path, std::string_view password, bool scan);

  // The next step of the walk.  After end or stopped it gives the same again.
  // A directory that would open more than the depth limit's levels stops the
  // walk ("too deep", at the directory's entry).
  [[nodiscard]] Item next();

  // Sets the depth limit (kMaxWalkDepth until set, and never above it),
  // before the walk.
  void limitDepth(unsigned levels) { maxDepth_ = levels < kMaxWalkDepth ? levels : kMaxWalkDepth; }

  [[nodiscard]] reader::Reader& reader() { return *reader_; }
  [[nodiscard]] uint64_t fileSize() const { return fileSize_; }
  [[nodiscard]] uint64_t base() const { return base_; }
  [[nodiscard]] int descriptor() const { return fd_; }
  // The archive lay behind a stub: ours (selfExtract) or one found by the scan.
  [[nodiscard]] bool selfExtract() const { return selfExtract_; }

 private:
  class FileSource final : public reader::Source {
   public:
    explicit FileSource(int fd) : fd_(fd) {}
    long read(uint8_t* buffer, size_t size) override;
    bool seekRelative(int64_t distance) override;

   private:
    int fd_;
  };

  [[nodiscard]] Item fromProblem(const reader::Event& e);
  // Names the entry (a directory also opens a level) and points the item's
  // path and name at it.  Gives false when the path has no room, which the
  // depth limit and kWalkPathRoom rule out.
  bool placeName(const reader::EntryHeader& h, uint8_t nameLength, bool directory, Item& item);

  int fd_ = -1;
  uint64_t fileSize_ = 0;
  uint64_t base_ = 0;          // the archive's first byte in the file
  bool scan_ = false;
  bool stubScan_ = false;      // the first problem is a stub's bytes, to be scanned over
  bool selfExtract_ = false;
  bool over_ = false;
  Item last_{};                // given again after end or stopped
  std::unique_ptr<FileSource> source_;
  std::unique_ptr<reader::Reader> reader_;
  std::string password_;
  reader::EntryHeader unsupported_{};
  // The open levels and the current entry's path, made with the reader.
  std::unique_ptr<reader::LevelPath<kWalkPathRoom, kMaxWalkDepth>> path_;
  std::string name_;               // the entry's name in UTF-8, before it is placed
  bool pendingSkip_ = false;       // last_ holds the stub or damage before the first entry
  std::string text_;
  unsigned maxDepth_ = kMaxWalkDepth;
  std::string tooDeep_;            // the reason of a walk stopped by the depth limit
};

// The text for a problem the walk met.
[[nodiscard]] const char* problemText(reader::Problem p);

}  // namespace brimle::tool
