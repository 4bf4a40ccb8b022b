// The C API's memory core: handles, sources from memory and callbacks, the
// walk and the reads, over the archive reader.  The sources from paths and
// descriptors are the host part's (capi/host.cpp).
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

#include "capi/handle.h"
#include "reader/methods.h"
#include "reader/names.h"

namespace brimle::capi {

int openWith(brimle_archive** out, brimle_archive* a, const OpenSettings& settings) {
  brimle::reader::Options o;
  const brimle::reader::Capacities capacities =
      brimle::reader::capacitiesFor(settings.inputCapacity, settings.outputCapacity);
  o.inputCapacity = capacities.input;
  o.outputCapacity = capacities.output;
  const char* password = settings.password != nullptr ? settings.password : "";
  const size_t n = brimle::reader::passwordKey(std::string_view(password, ::strnlen(password, kPasswordRoom - 1)),
                                               std::span<uint8_t>(a->password.data(), kPasswordRoom - 1));
  o.password = std::span<const uint8_t>(a->password.data(), n);
  // A whole header is taken where the archive ends: the byte behind it is
  // what the DOS program's buffer needs, not what the archive does.
  o.byteBehindHeader = false;
  a->readerOptions = o;
  a->settings = settings;
  a->settings.password = nullptr;  // the caller's; the key is kept instead
  a->totalRoom = settings.totalLimit != 0 ? settings.totalLimit : UINT64_MAX;
  if (const int status = startArchive(a); status != BRIMLE_OK) {
    delete a;
    return status;
  }
  *out = a;
  return BRIMLE_OK;
}

bool readOptions(const brimle_options* options, OpenSettings& settings) {
  settings = OpenSettings{};
  brimle_options defaults;
  brimle_options_init(&defaults);
  if (options == nullptr) options = &defaults;
  settings.password = options->password;
  settings.inputCapacity = options->input_capacity;
  settings.outputCapacity = options->output_capacity;
  return brimle::reader::capacitiesFor(settings.inputCapacity, settings.outputCapacity).valid;
}

bool readOptions(const brimle_open_options* options, OpenSettings& settings) {
  brimle_open_options o;
  brimle_open_options_init(&o, sizeof o);
  if (options != nullptr) {
    // The members up to the flags are the least a caller's struct has.
    if (!takeGrowable(options, options->size, &o, sizeof o, offsetof(brimle_open_options, flags))) return false;
    o.size = sizeof o;
  }
  settings = OpenSettings{};
  settings.password = o.password;
  settings.inputCapacity = o.input_capacity;
  settings.outputCapacity = o.output_capacity;
  settings.flags = o.flags;
  settings.memberLimit = o.member_limit;
  settings.totalLimit = o.total_limit;
  return (o.flags & ~kKnownOpenFlags) == 0 &&
         brimle::reader::capacitiesFor(settings.inputCapacity, settings.outputCapacity).valid;
}

brimle_archive* newArchive() { return new (std::nothrow) brimle_archive; }

}  // namespace brimle::capi

namespace {

using brimle::reader::DataStatus;
using brimle::reader::Event;
using brimle::reader::EventType;
using brimle::reader::Problem;
using brimle::capi::CallbackSource;
using brimle::capi::kMaxDepth;
using brimle::capi::newArchive;
using brimle::capi::openWith;
using brimle::capi::readOptions;

}  // namespace

namespace brimle::capi {

int statusOfProblem(brimle::reader::Problem p) {
  using brimle::reader::Problem;
  switch (p) {
    case Problem::none: return BRIMLE_OK;
    case Problem::noEndEntry: return BRIMLE_ERR_NO_END;
    case Problem::badMarker: return BRIMLE_ERR_BAD_MARKER;
    case Problem::problemType: return BRIMLE_ERR_UNSUPPORTED;
    case Problem::headerCutShort: return BRIMLE_ERR_CUT_HEADER;
    case Problem::badName: return BRIMLE_ERR_BAD_NAME;
    case Problem::endsBehindType: return BRIMLE_ERR_CUT_HEADER;
    case Problem::readFailed: return BRIMLE_ERR_READ;
    case Problem::seekFailed: return BRIMLE_ERR_READ;
  }
  return BRIMLE_ERR_READ;
}

void takeHeaderFields(brimle_archive* a, const brimle::reader::EntryHeader& header, uint8_t nameLength) {
  brimle_entry& out = a->entry;
  out.raw_name = header.name.data();
  out.raw_name_length = nameLength;
  out.compressed_size = header.compressedSize;
  out.uncompressed_size = header.uncompressedSize;
  out.dos_date = header.date;
  out.dos_time = header.time;
  out.crc = header.crc;
  // A name is unsafe of itself, or behind a level whose name was.
  if (a->unsafeFrom != 0 || !brimle::reader::isSafeName(header.name.data(), nameLength))
    out.flags |= BRIMLE_ENTRY_UNSAFE_NAME;
  if (brimle::reader::cp437ToUtf8(header.name.data(), nameLength, a->name.data(), a->name.size()) < 0)
    a->name[0] = '\0';
  out.name = a->name.data();
}

}  // namespace brimle::capi

namespace {

using brimle::capi::statusOfProblem;

// Fills the handle's entry from the reader's event; gives its status.
int takeEvent(brimle_archive* a, const Event& e) {
  brimle_entry& out = a->entry;
  out = brimle_entry{};
  a->inMember = false;
  a->pending = {};
  switch (e.type) {
    case EventType::endOfArchive: return BRIMLE_END;
    case EventType::problem:
      return a->failAt(statusOfProblem(e.problem), a->scan.base + e.offset,
                       e.problem == Problem::seekFailed ? "cannot read the archive: its source failed to move (seek)"
                                                        : nullptr);
    case EventType::description: {
      out.type = BRIMLE_ENTRY_DESCRIPTION;
      if (brimle::reader::cp437ToUtf8(e.text, e.textLength, a->description.data(), a->description.size()) < 0)
        a->description[0] = '\0';
      out.description = a->description.data();
      out.raw_description = e.rawText;
      out.raw_description_length = e.descriptionLength;
      out.method = e.entryType;
      out.offset = a->scan.base + e.offset;
      out.depth = static_cast<unsigned>(a->levels.depth());
      out.name = "";
      out.path = "";
      return BRIMLE_OK;
    }
    case EventType::directoryEnd: {
      out.type = BRIMLE_ENTRY_DIRECTORY_END;
      out.method = e.entryType;
      out.offset = a->scan.base + e.offset;
      // The path of the directory that closes (empty at the base).
      if (a->unsafeFrom != 0 && a->levels.depth() >= a->unsafeFrom) out.flags = BRIMLE_ENTRY_UNSAFE_NAME;
      (void)a->levels.pop();
      if (a->levels.depth() < a->unsafeFrom) a->unsafeFrom = 0;
      out.depth = static_cast<unsigned>(a->levels.depth());
      out.name = "";
      out.path = a->levels.c_str();
      return BRIMLE_OK;
    }
    case EventType::member:
    case EventType::directoryBegin:
      break;
  }
  out.type = e.type == EventType::member ? BRIMLE_ENTRY_MEMBER : BRIMLE_ENTRY_DIRECTORY;
  out.method = e.entryType;
  out.offset = a->scan.base + e.offset;
  out.depth = static_cast<unsigned>(a->levels.depth());
  brimle::capi::takeHeaderFields(a, e.header, e.nameLength);
  out.mtime = brimle::capi::dosMoment(a->dates, e.header.date, e.header.time);
  if (e.type == EventType::member)
    out.data_offset = out.offset + brimle::reader::kEntryHeadSize + brimle::reader::kHeaderSize;
  // The path: the open levels, then this name; a directory opens a level.
  const std::string_view name(a->name.data());
  if (!(e.type == EventType::directoryBegin ? a->levels.push(name) : a->levels.place(name)))
    return a->fail(BRIMLE_ERR_TOO_DEEP);
  out.path = a->levels.c_str();
  if (e.type == EventType::directoryBegin) {
    a->levelRecords[a->levels.depth() - 1] =
        brimle::capi::LevelRecord{e.header.name, e.header.date, e.header.time, ++a->directoriesBegun};
    if (out.flags != 0 && a->unsafeFrom == 0) a->unsafeFrom = a->levels.depth();
  } else {
    a->inMember = true;
    a->dataDone = false;
    a->memberStatus = BRIMLE_ERR_STATE;
    a->handedOut = 0;
    a->memberRoom = a->settings.memberLimit != 0 ? a->settings.memberLimit : UINT64_MAX;
  }
  return BRIMLE_OK;
}

}  // namespace

int brimle::capi::takeEntry(brimle_archive* a, const Event& e) { return takeEvent(a, e); }

extern "C" {

const char* brimle_version(void) { return BRIMLE_VERSION_STRING; }

const char* brimle_status_text(int status) {
  switch (status) {
    case BRIMLE_OK: return "success";
    case BRIMLE_END: return "end of archive";
    case BRIMLE_ERR_ARGUMENT: return "invalid argument";
    case BRIMLE_ERR_NO_MEMORY: return "out of memory";
    case BRIMLE_ERR_OPEN: return "cannot open the archive";
    case BRIMLE_ERR_READ: return "cannot read the archive";
    case BRIMLE_ERR_BAD_MARKER: return "damaged archive: no entry marker where one is due";
    case BRIMLE_ERR_UNSUPPORTED: return "unsupported entry type";
    case BRIMLE_ERR_CUT_HEADER: return "archive cut short inside an entry header";
    case BRIMLE_ERR_NO_END: return "archive ends without its end-of-archive entry";
    case BRIMLE_ERR_BAD_NAME: return "damaged archive: entry name without its end";
    case BRIMLE_ERR_CRC: return "CRC mismatch";
    case BRIMLE_ERR_DATA: return "damaged compressed data";
    case BRIMLE_ERR_CUT_SHORT: return "archive cut short inside a member";
    case BRIMLE_ERR_STATE: return "call out of order";
    case BRIMLE_ERR_TOO_DEEP: return "directories nest too deep";
    case BRIMLE_ERR_SIZE: return "member size differs from its header";
    case BRIMLE_ERR_NOT_ARCHIVE: return "not an archive: no entry marker at its start";
    case BRIMLE_ERR_LIMIT: return "output limit reached";
    case BRIMLE_ERR_WRITE: return "cannot extract: a file or directory could not be made or written, or its name is unsafe";
    default: return "unknown status";
  }
}

const char* brimle_method_name(unsigned method) {
  return method <= UINT8_MAX ? brimle::reader::methodName(static_cast<uint8_t>(method)) : "?";
}

void brimle_options_init(brimle_options* options) {
  if (options == nullptr) return;
  options->password = nullptr;
  options->input_capacity = brimle::reader::kInputCapacityLarge;
  options->output_capacity = brimle::reader::kOutputCapacityLarge;
}

void brimle_open_options_init(brimle_open_options* options, size_t size) {
  if (options == nullptr || size < sizeof(size_t)) return;
  brimle_open_options defaults{};
  defaults.size = size;
  defaults.input_capacity = brimle::reader::kInputCapacityLarge;
  defaults.output_capacity = brimle::reader::kOutputCapacityLarge;
  // A caller built against a newer header has more members, all zero by
  // default; one built against an older has fewer, and only those are set.
  std::memset(static_cast<void*>(options), 0, size);
  std::memcpy(static_cast<void*>(options), &defaults, std::min(size, sizeof defaults));
}

}  // extern "C"

namespace {

int openMemory(brimle_archive** archive, const void* data, size_t size, bool valid,
               const brimle::capi::OpenSettings& settings) {
  if (archive == nullptr) return BRIMLE_ERR_ARGUMENT;
  *archive = nullptr;
  if ((data == nullptr && size != 0) || !valid) return BRIMLE_ERR_ARGUMENT;
  brimle_archive* a = newArchive();
  if (a == nullptr) return BRIMLE_ERR_NO_MEMORY;
  a->source = new (&a->storage.memory)
      brimle::reader::MemorySource(std::span<const uint8_t>(static_cast<const uint8_t*>(data), size));
  return openWith(archive, a, settings);
}

int openCallbacks(brimle_archive** archive, const brimle_callbacks* callbacks, bool valid,
                  const brimle::capi::OpenSettings& settings) {
  if (archive == nullptr) return BRIMLE_ERR_ARGUMENT;
  *archive = nullptr;
  if (callbacks == nullptr || callbacks->read == nullptr || !valid) return BRIMLE_ERR_ARGUMENT;
  brimle_archive* a = newArchive();
  if (a == nullptr) return BRIMLE_ERR_NO_MEMORY;
  // A seek that cannot even stay where it is leaves the archive to be read
  // forward only, as one without a seek is.
  const bool forwardOnly = callbacks->seek == nullptr || callbacks->seek(callbacks->user, 0) != 0;
  a->source = new (&a->storage.callbacks) CallbackSource(*callbacks, forwardOnly);
  return openWith(archive, a, settings);
}

}  // namespace

extern "C" {

int brimle_open_memory(brimle_archive** archive, const void* data, size_t size, const brimle_options* options) {
  brimle::capi::OpenSettings settings;
  const bool valid = readOptions(options, settings);
  return openMemory(archive, data, size, valid, settings);
}

int brimle_open_memory_ex(brimle_archive** archive, const void* data, size_t size,
                          const brimle_open_options* options) {
  brimle::capi::OpenSettings settings;
  const bool valid = readOptions(options, settings);
  return openMemory(archive, data, size, valid, settings);
}

int brimle_open_callbacks(brimle_archive** archive, const brimle_callbacks* callbacks,
                          const brimle_options* options) {
  brimle::capi::OpenSettings settings;
  const bool valid = readOptions(options, settings);
  return openCallbacks(archive, callbacks, valid, settings);
}

int brimle_open_callbacks_ex(brimle_archive** archive, const brimle_callbacks* callbacks,
                             const brimle_open_options* options) {
  brimle::capi::OpenSettings settings;
  const bool valid = readOptions(options, settings);
  return openCallbacks(archive, callbacks, valid, settings);
}

int brimle_reopen_memory(brimle_archive* archive, const void* data, size_t size) {
  if (archive == nullptr || (data == nullptr && size != 0)) return BRIMLE_ERR_ARGUMENT;
  // The reader and its source are made anew in the handle's own storage:
  // nothing of the archive before carries over, and nothing is allocated.
  if (archive->reader != nullptr) archive->reader->~Reader();
  archive->reader = nullptr;
  archive->source->~Source();
  archive->source = new (&archive->storage.memory)
      brimle::reader::MemorySource(std::span<const uint8_t>(static_cast<const uint8_t*>(data), size));
  archive->entry = brimle_entry{};
  archive->unsafeFrom = 0;
  archive->handedOut = 0;
  archive->totalRoom = archive->settings.totalLimit != 0 ? archive->settings.totalLimit : UINT64_MAX;
  archive->inMember = false;
  archive->dataDone = false;
  archive->memberStatus = BRIMLE_ERR_STATE;
  archive->pending = {};
  archive->descriptor = nullptr;
  (void)archive->fail(BRIMLE_OK);
  archive->walkEnd = BRIMLE_OK;
  archive->levels.clear();
  archive->seek = brimle::capi::SeekState{};
  archive->fileDevice = archive->fileInode = 0;  // bytes in memory are no file
  archive->dates = brimle::capi::DateCache{};
  if (const int status = brimle::capi::startArchive(archive); status != BRIMLE_OK) {
    archive->walkEnd = status;
    return archive->fail(status);
  }
  return BRIMLE_OK;
}

void brimle_close(brimle_archive* archive) { delete archive; }

int brimle_next_entry(brimle_archive* archive, const brimle_entry** entry) {
  if (archive == nullptr || entry == nullptr) return BRIMLE_ERR_ARGUMENT;
  *entry = nullptr;
  if (archive->walkEnd != BRIMLE_OK) return archive->walkEnd;
  brimle::capi::leaveMember(archive);
  int status = BRIMLE_OK;
  const Event* event = nullptr;
  if (!brimle::capi::scanDecides(archive, status)) {
    const Event& e = archive->reader->next();
    status = takeEvent(archive, e);
    if (status < 0 && brimle::capi::scans(archive, e)) status = brimle::capi::scanPast(archive);
    else event = &e;
  }
  if (status == BRIMLE_OK) {
    // An entry of the archive has a token; a range the scan passed over
    // has none.
    if (event != nullptr) brimle::capi::noteEntry(archive, *event);
    else archive->seek.hasToken = false;
    *entry = &archive->entry;
    (void)archive->fail(BRIMLE_OK);
  } else {
    archive->walkEnd = status;
  }
  return status;
}

namespace {

// Makes the next decoded bytes of the current member wait in `pending`.
// Gives 1 when some wait, 0 at the end of the member's bytes (its verdict
// then set), or BRIMLE_ERR_READ.  The caller has checked the handle's state.
// (static as well as in the unnamed namespace: inside extern "C", GCC
// still makes a function of the unnamed namespace a global name.)
static int fillPending(brimle_archive* archive) {
  if (!archive->seek.started && !archive->dataDone) {
    if (const int status = brimle::capi::memberDataStarts(archive); status != BRIMLE_OK) {
      archive->dataDone = true;
      archive->memberStatus = status;
      archive->walkEnd = status;
      return archive->fail(status);
    }
  }
  while (archive->pending.empty()) {
    if (archive->dataDone) return 0;
    std::span<const uint8_t> block;
    switch (archive->reader->readBlock(block)) {
      case DataStatus::block: {
        // No byte beyond the header's size comes out: a member that decodes
        // to more stops there, and the rest is not decoded.  The caps the
        // caller set stop it sooner.
        const uint64_t room = archive->entry.uncompressed_size - archive->handedOut;
        const uint64_t allowed = std::min(archive->memberRoom - archive->handedOut, archive->totalRoom);
        if (block.size() > allowed && allowed < room) {
          block = block.first(static_cast<size_t>(allowed));
          archive->dataDone = true;
          archive->memberStatus = archive->fail(BRIMLE_ERR_LIMIT);
        } else if (block.size() > room) {
          block = block.first(static_cast<size_t>(room));
          archive->dataDone = true;
          archive->memberStatus = archive->fail(BRIMLE_ERR_SIZE);
        }
        archive->pending = block;
        archive->handedOut += block.size();
        archive->totalRoom -= block.size();
        break;
      }
      case DataStatus::readFailed:
        archive->dataDone = true;
        archive->memberStatus = BRIMLE_ERR_READ;
        archive->walkEnd = BRIMLE_ERR_READ;
        return archive->fail(BRIMLE_ERR_READ);
      case DataStatus::end: {
        archive->dataDone = true;
        brimle::capi::memberDataEnded(archive);
        const brimle::reader::MemberReport& r = archive->reader->memberReport();
        archive->memberStatus = r.cutShort                                       ? BRIMLE_ERR_CUT_SHORT
                                : r.faults.any()                                 ? BRIMLE_ERR_DATA
                                : r.produced != archive->entry.uncompressed_size ? BRIMLE_ERR_SIZE
                                : !r.crcMatches                                  ? BRIMLE_ERR_CRC
                                                                                 : BRIMLE_OK;
        // A member that reads well clears the error of an earlier one.
        (void)archive->fail(archive->memberStatus);
        return 0;
      }
    }
  }
  return 1;
}

// The checks every read of member data makes first: 1 when it may go on,
// else the status to give.
static int readable(brimle_archive* archive) {
  if (archive->walkEnd < 0) return archive->walkEnd;
  if (!archive->inMember) return archive->fail(BRIMLE_ERR_STATE);
  return 1;
}

}  // namespace

long brimle_read_data(brimle_archive* archive, void* buffer, size_t size) {
  if (archive == nullptr || (buffer == nullptr && size != 0)) return BRIMLE_ERR_ARGUMENT;
  if (const int state = readable(archive); state != 1) return state;
  // 0 is the end of the member's bytes: a read of nothing cannot give it.
  if (size == 0) return BRIMLE_ERR_ARGUMENT;
  if (const int filled = fillPending(archive); filled != 1) return filled;
  const size_t n = std::min(size, archive->pending.size());
  std::memcpy(buffer, archive->pending.data(), n);
  archive->pending = archive->pending.subspan(n);
  return static_cast<long>(n);
}

int brimle_read_block(brimle_archive* archive, const void** data, size_t* size) {
  if (archive == nullptr || data == nullptr || size == nullptr) return BRIMLE_ERR_ARGUMENT;
  *data = nullptr;
  *size = 0;
  if (const int state = readable(archive); state != 1) return state;
  if (const int filled = fillPending(archive); filled != 1) return filled;
  *data = archive->pending.data();
  *size = archive->pending.size();
  archive->pending = {};
  return 1;
}

long brimle_read_all(brimle_archive* archive, void* buffer, size_t size) {
  if (archive == nullptr) return BRIMLE_ERR_ARGUMENT;
  if (const int state = readable(archive); state != 1) return state;
  // A member whose bytes are all out gives no more, whatever its header said.
  if (archive->dataDone && archive->pending.empty()) return 0;
  // The most the member can still give: what its header's size leaves, or
  // less under a cap.
  const uint64_t given = archive->handedOut - archive->pending.size();
  const uint64_t need = std::min({archive->entry.uncompressed_size - given, archive->memberRoom - given,
                                  archive->totalRoom + archive->pending.size()});
  if (size < need || (buffer == nullptr && need != 0) || need > static_cast<uint64_t>(LONG_MAX))
    return BRIMLE_ERR_ARGUMENT;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t n = 0;
  for (;;) {
    const int filled = fillPending(archive);
    if (filled < 0) return filled;
    if (filled == 0) return static_cast<long>(n);
    // fillPending hands out no byte beyond `need`, so this stays in `size`.
    std::memcpy(out + n, archive->pending.data(), archive->pending.size());
    n += archive->pending.size();
    archive->pending = {};
  }
}

uint64_t brimle_bytes_consumed(const brimle_archive* archive) {
  return archive == nullptr ? 0 : archive->scan.base + archive->reader->sourcePosition();
}

int brimle_member_status(brimle_archive* archive) {
  if (archive == nullptr) return BRIMLE_ERR_ARGUMENT;
  if (!archive->inMember || !archive->dataDone) return BRIMLE_ERR_STATE;
  return archive->memberStatus;
}

int brimle_member_crc(brimle_archive* archive, uint16_t* crc) {
  if (archive == nullptr || crc == nullptr) return BRIMLE_ERR_ARGUMENT;
  if (!archive->inMember || !archive->dataDone) return BRIMLE_ERR_STATE;
  switch (archive->memberStatus) {
    case BRIMLE_OK:
    case BRIMLE_ERR_CRC:
    case BRIMLE_ERR_SIZE:
    case BRIMLE_ERR_DATA:
    case BRIMLE_ERR_CUT_SHORT:
      *crc = archive->reader->memberReport().crc;
      return BRIMLE_OK;
    default:
      return BRIMLE_ERR_STATE;
  }
}

int brimle_skip_data(brimle_archive* archive) {
  if (archive == nullptr) return BRIMLE_ERR_ARGUMENT;
  if (archive->walkEnd < 0) return archive->walkEnd;
  if (!archive->inMember) return archive->fail(BRIMLE_ERR_STATE);
  // The reader passes over what is left when the next entry is asked for.
  archive->pending = {};
  archive->dataDone = true;
  archive->memberStatus = BRIMLE_ERR_STATE;  // no verdict for bytes not read
  return BRIMLE_OK;
}

const char* brimle_error_string(const brimle_archive* archive) {
  if (archive == nullptr || archive->lastError == BRIMLE_OK) return "";
  return archive->errorText.data();
}

}  // extern "C"
