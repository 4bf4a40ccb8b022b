// The C API's extraction: members of a handle's walk written into a
// directory tree by the library's disk writer (writer/writer.h), whose
// rules make it safe; this file maps the walk's levels onto the writer's,
// asks and reports through the caller's callbacks, and keeps every bit of
// its state in the handle's extraction object.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "capi/handle.h"
#include "host/tree.h"
#include "writer/writer.h"

static_assert(BRIMLE_EXTRACT_MAX_DEPTH == brimle::writer::kMaxLevels - 1,
              "the header's bound is the writer's levels less its base level");

namespace {

using brimle::writer::Status;

// The buffer that collects a member's writes, in the extraction object: at
// most four writes of a large member a megabyte, few enough that their
// system calls cost nothing beside the decoding.
constexpr unsigned kWriteBehindSize = 256u << 10;  // bytes
// `dir` as given: shorter than the host's path room, so that the writer's
// typed path takes it with a '/' behind it.
constexpr size_t kDirRoom = brimle::host::kPathTextRoom;
static_assert(kDirRoom + 1 <= brimle::writer::kTypedPathRoom, "dir, its '/' and the NUL fit the typed path");
static_assert(BRIMLE_EXTRACT_DIR_MAX + 1 == kDirRoom, "the header's bound is the room less its NUL");
// The path shown for a refused name: the typed path and the entry's path.
constexpr size_t kShownRoom = brimle::writer::kTypedPathRoom + brimle::capi::kPathRoom;

constexpr unsigned kKnownExtractFlags =
    BRIMLE_EXTRACT_MAKE_DIR | BRIMLE_EXTRACT_JUNK_PATHS | BRIMLE_EXTRACT_KEEP_DAMAGED;
constexpr int kNoStandingAnswer = -1;

// A level of the walk that the writer entered (or opened without entering
// it on disk, when a link or a file stood at its name): which one, and the
// date and time it is stamped with when it is left.
struct Entered {
  uint64_t serial;
  uint16_t date;
  uint16_t time;
};

struct Extraction {
  brimle::writer::LibraryWriter writer;
  bool started = false;
  char typed[brimle::writer::kTypedPathRoom] = {};  // the writer's typed path: dir and a '/'
  // entered[i] is the writer's level i + 1, the walk's level at depth i + 1.
  Entered entered[brimle::writer::kMaxLevels] = {};
  unsigned enteredCount = 0;
  // BRIMLE_REPLACE_ALL or _NONE once the ask callback gave it.
  int standingAnswer = kNoStandingAnswer;
  // The new name the ask callback gave with BRIMLE_REPLACE_RENAME.
  uint8_t newName[BRIMLE_EXTRACT_NAME_MAX + 1] = {};
  char shown[kShownRoom] = {};
  alignas(64) uint8_t buffer[kWriteBehindSize];
};

// The caller's options, read from either size of the struct.
struct Settings {
  unsigned flags = 0;
  unsigned overwrite = BRIMLE_OVERWRITE_NEVER;
  int (*ask)(void*, const brimle_entry*, const char*) = nullptr;
  void (*result)(void*, const brimle_extract_result*) = nullptr;
  void (*progress)(void*, const brimle_entry*, uint64_t, uint64_t) = nullptr;
  void* user = nullptr;
  char* renameBuffer = nullptr;
  size_t renameSize = 0;
};

bool readSettings(const brimle_extract_options* options, Settings& settings) {
  settings = Settings{};
  if (options == nullptr) return true;
  brimle_extract_options o;
  brimle_extract_options_init(&o, sizeof o);
  // The members up to the policy are the least a caller's struct has.
  if (!brimle::capi::takeGrowable(options, options->size, &o, sizeof o, offsetof(brimle_extract_options, ask)))
    return false;
  settings.flags = o.flags;
  settings.overwrite = o.overwrite;
  settings.ask = o.ask;
  settings.result = o.result;
  settings.progress = o.progress;
  settings.user = o.user;
  settings.renameBuffer = o.rename_buffer;
  settings.renameSize = o.rename_buffer != nullptr ? o.rename_size : 0;
  return (o.flags & ~kKnownExtractFlags) == 0 && o.overwrite <= BRIMLE_OVERWRITE_ASK &&
         (o.overwrite != BRIMLE_OVERWRITE_ASK || o.ask != nullptr);
}

// Leaves the writer's levels beyond the first `keep`, innermost first, each
// stamped with its directory's date once its contents are written.
void leaveTo(Extraction& x, unsigned keep) {
  while (x.enteredCount > keep) {
    const Entered& level = x.entered[--x.enteredCount];
    (void)x.writer.leaveDirectory(level.time, level.date);
  }
}

void freeExtraction(void* state) {
  auto* x = static_cast<Extraction*>(state);
  leaveTo(*x, 0);
  delete x;
}

// Makes the handle's extraction object at its first call and starts its
// writer on `dir`, unless it writes there already.  Gives BRIMLE_OK or the
// status to give.
int prepare(brimle_archive* a, const char* dir, const Settings& s, Extraction*& out) {
  if (a->extraction == nullptr) {
    auto* x = new (std::nothrow) Extraction;
    if (x == nullptr) return a->fail(BRIMLE_ERR_NO_MEMORY);
    x->writer.files().lend(x->buffer, kWriteBehindSize);
    a->extraction = x;
    a->freeExtraction = freeExtraction;
  }
  Extraction& x = *static_cast<Extraction*>(a->extraction);
  out = &x;
  const size_t length = std::strlen(dir);
  if (length >= kDirRoom) return a->fail(BRIMLE_ERR_WRITE, "cannot extract: the output directory's path is too long");
  if ((s.flags & BRIMLE_EXTRACT_MAKE_DIR) != 0 && !brimle::host::makePath(dir))
    return a->fail(BRIMLE_ERR_WRITE, "cannot extract: the output directory cannot be made");
  char typed[brimle::writer::kTypedPathRoom];
  std::memcpy(typed, dir, length);
  size_t end = length;
  if (end > 0 && typed[end - 1] != '/') typed[end++] = '/';
  typed[end] = '\0';
  if (!x.started || !x.writer.baseEntered() || std::strcmp(typed, x.typed) != 0) {
    leaveTo(x, 0);
    x.writer.start(typed, brimle::host::FileIdentity{a->fileDevice, a->fileInode});
    std::memcpy(x.typed, typed, end + 1);
    x.started = true;
  }
  if (!x.writer.baseEntered()) return a->fail(BRIMLE_ERR_WRITE, "cannot extract: the output directory cannot be opened");
  return BRIMLE_OK;
}

// Brings the writer's levels to the walk's first `target` levels: leaves
// those the walk has left (stamped) and enters the missing ones.  Gives 0,
// or the depth of the level the writer refused (its name is unsafe or does
// not fit), with the levels before it entered.
unsigned enterLevels(const brimle_archive* a, Extraction& x, unsigned target) {
  unsigned common = 0;
  while (common < x.enteredCount && common < target && x.entered[common].serial == a->levelRecords[common].serial)
    ++common;
  leaveTo(x, common);
  while (x.enteredCount < target) {
    const brimle::capi::LevelRecord& level = a->levelRecords[x.enteredCount];
    if (x.writer.enterDirectory(level.name.data()) != Status::Ok) return x.enteredCount + 1;
    x.entered[x.enteredCount++] = Entered{level.serial, level.date, level.time};
  }
  return 0;
}

// The typed path and the entry's path in the walk, for a name refused.
const char* shownPath(const brimle_archive* a, Extraction& x) {
  const size_t typed = std::strlen(x.typed);
  const size_t path = std::strlen(a->entry.path);
  std::memcpy(x.shown, x.typed, typed);
  std::memcpy(x.shown + typed, a->entry.path, path + 1);
  return x.shown;
}

struct Asking {
  const Settings* settings;
  Extraction* extraction;
  const brimle_entry* entry;
  bool renamed = false;  // the answer was BRIMLE_REPLACE_RENAME: the name is in extraction->newName
};

// Takes the new name from the caller's buffer into x.newName: false when the
// buffer holds no NUL-terminated name of 1 to BRIMLE_EXTRACT_NAME_MAX bytes.
bool takeNewName(const Settings& s, Extraction& x) {
  const size_t room = std::min(s.renameSize, sizeof x.newName);
  const void* nul = room > 0 ? std::memchr(s.renameBuffer, '\0', room) : nullptr;
  if (nul == nullptr || nul == s.renameBuffer) return false;
  std::memcpy(x.newName, s.renameBuffer, static_cast<size_t>(static_cast<const char*>(nul) - s.renameBuffer) + 1);
  return true;
}

// The writer's question about an existing writable regular file.
bool decideReplace(void* context, const char* path) {
  Asking& asking = *static_cast<Asking*>(context);
  switch (asking.settings->overwrite) {
    case BRIMLE_OVERWRITE_ALWAYS: return true;
    case BRIMLE_OVERWRITE_ASK: break;
    default: return false;
  }
  int& standing = asking.extraction->standingAnswer;
  if (standing != kNoStandingAnswer) return standing == BRIMLE_REPLACE_ALL;
  switch (asking.settings->ask(asking.settings->user, asking.entry, path)) {
    case BRIMLE_REPLACE_YES: return true;
    case BRIMLE_REPLACE_ALL: standing = BRIMLE_REPLACE_ALL; return true;
    case BRIMLE_REPLACE_NONE: standing = BRIMLE_REPLACE_NONE; return false;
    case BRIMLE_REPLACE_RENAME:
      // Declined under this name; the member is opened again under the new.
      asking.renamed = takeNewName(*asking.settings, *asking.extraction);
      return false;
    default: return false;
  }
}

// Hands the result to the caller's callback and gives the status of the
// call: BRIMLE_OK for a member written or declined, else the result's.
int report(brimle_archive* a, const Settings& s, brimle_extract_result& r) {
  r.entry = &a->entry;
  r.bytes_consumed = brimle_bytes_consumed(a);
  if (s.result != nullptr) s.result(s.user, &r);
  if (r.outcome == BRIMLE_EXTRACT_WRITTEN || r.outcome == BRIMLE_EXTRACT_DECLINED) return BRIMLE_OK;
  return a->fail(r.status, r.status == BRIMLE_ERR_WRITE ? nullptr : a->lastReason);
}

int extractDirectory(brimle_archive* a, Extraction& x, const Settings& s) {
  if ((s.flags & BRIMLE_EXTRACT_JUNK_PATHS) != 0) return BRIMLE_OK;
  const unsigned depth = static_cast<unsigned>(a->levels.depth());
  const unsigned refused = enterLevels(a, x, depth);
  if (refused == 0) return BRIMLE_OK;
  if (refused != depth) return a->fail(BRIMLE_ERR_WRITE);  // inside a refused directory: said for that one
  brimle_extract_result r{};
  r.path = shownPath(a, x);
  r.outcome = BRIMLE_EXTRACT_UNSAFE_NAME;
  r.status = BRIMLE_ERR_WRITE;
  return report(a, s, r);
}

int extractMember(brimle_archive* a, Extraction& x, const Settings& s) {
  brimle_extract_result r{};
  r.status = BRIMLE_ERR_WRITE;
  if ((s.flags & BRIMLE_EXTRACT_JUNK_PATHS) != 0) {
    leaveTo(x, 0);
  } else if (enterLevels(a, x, static_cast<unsigned>(a->levels.depth())) != 0) {
    r.path = shownPath(a, x);
    r.outcome = BRIMLE_EXTRACT_UNSAFE_DIRECTORY;
    return report(a, s, r);
  }
  Asking asking{&s, &x, &a->entry};
  brimle::writer::LibraryOutputFile file;
  Status opened = x.writer.openMember(a->entry.raw_name, decideReplace, &asking, file);
  // Each new name is tried as the stored one is (the file there, if any, is
  // asked about in turn), until one opens or the answer is another.
  while (opened == Status::Declined && asking.renamed) {
    asking.renamed = false;
    opened = x.writer.openMember(x.newName, decideReplace, &asking, file);
  }
  switch (opened) {
    case Status::Ok: break;
    case Status::Declined:
      r.path = x.writer.path();
      r.outcome = BRIMLE_EXTRACT_DECLINED;
      r.status = BRIMLE_OK;
      return report(a, s, r);
    case Status::Unsafe:
      r.path = shownPath(a, x);
      r.outcome = BRIMLE_EXTRACT_UNSAFE_NAME;
      return report(a, s, r);
    default:
      r.path = x.writer.path();
      r.outcome = BRIMLE_EXTRACT_CANNOT_CREATE;
      return report(a, s, r);
  }
  // The member's bytes, a block at a time, straight from the handle.
  int verdict = BRIMLE_OK;
  bool writeFailed = false;
  for (;;) {
    const void* data = nullptr;
    size_t size = 0;
    const int got = brimle_read_block(a, &data, &size);
    if (got == 0) {
      verdict = brimle_member_status(a);
      break;
    }
    if (got < 0) {
      verdict = got;
      break;
    }
    if (!file.write(std::span<const uint8_t>(static_cast<const uint8_t*>(data), size))) {
      writeFailed = true;
      break;
    }
    r.bytes_written += size;
    if (s.progress != nullptr) s.progress(s.user, &a->entry, r.bytes_written, brimle_bytes_consumed(a));
  }
  if (!writeFailed && verdict == BRIMLE_OK) {
    // The member takes its name (and replaces the file there) only now.
    const Status closed = file.finish(a->entry.dos_time, a->entry.dos_date);
    r.path = x.writer.path();
    r.outcome = closed == Status::Ok            ? BRIMLE_EXTRACT_WRITTEN
                : closed == Status::WriteFailed ? BRIMLE_EXTRACT_WRITE_FAILED
                                                : BRIMLE_EXTRACT_NAME_TAKEN;
    r.status = closed == Status::Ok ? BRIMLE_OK : BRIMLE_ERR_WRITE;
    return report(a, s, r);
  }
  // A file that could not be written is not kept: it is not the member's.
  const bool keep = (s.flags & BRIMLE_EXTRACT_KEEP_DAMAGED) != 0 && !writeFailed;
  const Status discarded = file.discard(keep);
  r.path = x.writer.path();
  if (writeFailed) {
    r.outcome = discarded == Status::Ok ? BRIMLE_EXTRACT_WRITE_FAILED : BRIMLE_EXTRACT_NOT_REMOVED;
  } else {
    r.status = verdict;
    r.outcome = discarded == Status::Kept ? BRIMLE_EXTRACT_DAMAGED_KEPT
                : discarded == Status::Ok ? BRIMLE_EXTRACT_DAMAGED_REMOVED
                                          : BRIMLE_EXTRACT_NOT_REMOVED;
  }
  return report(a, s, r);
}

// True when the current entry is a member none of whose data was read or
// passed over.
bool untouchedMember(const brimle_archive* a) {
  return a->inMember && !a->dataDone && a->handedOut == 0 && a->pending.empty();
}

// The checks and the preparation both calls make.
int begin(brimle_archive* a, const char* dir, const brimle_extract_options* options, Settings& s, Extraction*& x) {
  if (dir == nullptr || !readSettings(options, s)) return a->fail(BRIMLE_ERR_ARGUMENT);
  if (a->walkEnd < 0) return a->walkEnd;
  return prepare(a, dir, s, x);
}

}  // namespace

extern "C" {

void brimle_extract_options_init(brimle_extract_options* options, size_t size) {
  if (options == nullptr || size < sizeof(size_t)) return;
  brimle_extract_options defaults{};
  defaults.size = size;
  defaults.overwrite = BRIMLE_OVERWRITE_NEVER;
  // A caller built against a newer header has more members, all zero by
  // default; one built against an older has fewer, and only those are set.
  std::memset(static_cast<void*>(options), 0, size);
  std::memcpy(static_cast<void*>(options), &defaults, size < sizeof defaults ? size : sizeof defaults);
}

int brimle_extract_entry(brimle_archive* archive, const char* dir, const brimle_extract_options* options) {
  if (archive == nullptr) return BRIMLE_ERR_ARGUMENT;
  Settings s;
  Extraction* x = nullptr;
  if (const int status = begin(archive, dir, options, s, x); status != BRIMLE_OK) return status;
  if (archive->walkEnd != BRIMLE_OK) return archive->fail(BRIMLE_ERR_STATE);
  if (archive->inMember) {
    if (!untouchedMember(archive)) return archive->fail(BRIMLE_ERR_STATE);
    return extractMember(archive, *x, s);
  }
  if (archive->entry.type == BRIMLE_ENTRY_DIRECTORY && archive->entry.path != nullptr)
    return extractDirectory(archive, *x, s);
  return archive->fail(BRIMLE_ERR_STATE);
}

int brimle_extract(brimle_archive* archive, const char* dir, const brimle_extract_options* options) {
  if (archive == nullptr) return BRIMLE_ERR_ARGUMENT;
  Settings s;
  Extraction* x = nullptr;
  if (const int status = begin(archive, dir, options, s, x); status != BRIMLE_OK) return status;
  int firstFailure = BRIMLE_OK;
  int ended = BRIMLE_OK;
  bool limited = false;
  // The current entry first: a member whose data is untouched, or a
  // directory just begun.
  bool current = archive->walkEnd == BRIMLE_OK &&
                 (untouchedMember(archive) ||
                  (archive->entry.type == BRIMLE_ENTRY_DIRECTORY && archive->entry.path != nullptr));
  for (;;) {
    if (!current) {
      const brimle_entry* entry = nullptr;
      const int next = brimle_next_entry(archive, &entry);
      if (next != BRIMLE_OK) {
        ended = next == BRIMLE_END ? BRIMLE_OK : next;
        break;
      }
    }
    current = false;
    int status = BRIMLE_OK;
    if (archive->inMember) status = extractMember(archive, *x, s);
    else if (archive->entry.type == BRIMLE_ENTRY_DIRECTORY) status = extractDirectory(archive, *x, s);
    if (status != BRIMLE_OK && firstFailure == BRIMLE_OK) firstFailure = status;
    // A total cap spent stops every later member too.
    if (status == BRIMLE_ERR_LIMIT && archive->totalRoom == 0) {
      limited = true;
      break;
    }
  }
  // Every level written gets its date, those the archive left open too.
  leaveTo(*x, 0);
  const int status = ended != BRIMLE_OK ? ended : limited ? BRIMLE_ERR_LIMIT : firstFailure;
  return status == BRIMLE_OK ? BRIMLE_OK : archive->fail(status, archive->lastReason);
}

}  // extern "C"
