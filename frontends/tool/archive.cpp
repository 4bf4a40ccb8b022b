// Walking one archive through the C library.
#include "frontends/tool/archive.h"

#include <cerrno>
#include <cstring>

#include "frontends/tool/commands.h"
#include "host/descriptor.h"
#include "host/tool_host.h"

namespace brimle::tool {

const char* problemText(int status) {
  switch (status) {
    case BRIMLE_ERR_NO_END: return "the archive ends without its end-of-archive entry";
    case BRIMLE_ERR_BAD_MARKER: return "no entry marker where one is due";
    case BRIMLE_ERR_UNSUPPORTED: return "an entry of a type that cannot be read";
    case BRIMLE_ERR_CUT_HEADER: return "the archive ends inside an entry header";
    case BRIMLE_ERR_BAD_NAME: return "an entry name without its end";
    case BRIMLE_ERR_READ: return "the archive cannot be read";
    default: return brimle_status_text(status);
  }
}

bool scannable(int status) {
  return status == BRIMLE_ERR_BAD_MARKER || status == BRIMLE_ERR_UNSUPPORTED || status == BRIMLE_ERR_CUT_HEADER ||
         status == BRIMLE_ERR_BAD_NAME;
}

Archive::~Archive() {
  brimle_close(handle_);
  if (fd_ >= 0 && ownsFd_) host::closeDescriptor(fd_);
}

OpenStatus Archive::open(const std::string& path, std::string_view password, bool scan, Caps caps, int spooled) {
  scan_ = scan;
  bool standardInput = path == kStandardInput;
  if (standardInput && spooled >= 0) {
    // The copy of standard input is read as a file, from its start.
    fd_ = spooled;
    ownsFd_ = false;
    standardInput = false;
    if (!host::rewindDescriptor(fd_)) return OpenStatus::cannotOpen;
    const int64_t size = host::descriptorSize(fd_);
    fileSize_ = size > 0 ? static_cast<uint64_t>(size) : 0;
    if (fileSize_ == 0) return OpenStatus::notArchive;
  } else if (!standardInput) {
    fd_ = host::openRegularFile(path.c_str());
    if (fd_ < 0) {
      // A directory or another file that is not regular has no reason of
      // the system's own for the refusal: it is named.
      const int why = errno;
      if (why == EINVAL) {
        openError_ = "not a regular file";
      } else {
        char reason[kReasonRoom];
        host::errorText(why, reason, sizeof reason);
        openError_ = reason;
      }
      return OpenStatus::cannotOpen;
    }
    const int64_t size = host::descriptorSize(fd_);
    fileSize_ = size > 0 ? static_cast<uint64_t>(size) : 0;
    // An empty file holds no entry at all.
    if (fileSize_ == 0) return OpenStatus::notArchive;
  }
  const std::string key(password);
  brimle_open_options options;
  BRIMLE_OPEN_OPTIONS_INIT(&options);
  options.password = key.c_str();
  options.total_limit = caps.perArchive ? defaultOutputCap(fileSize_) : caps.total;
  options.flags = scan ? BRIMLE_OPEN_SCAN : 0u;
  // Standard input is read forward only; the scan needs a file (the caller
  // spools one).
  int opened = brimle_open_fd_ex(&handle_, standardInput ? 0 : fd_, &options);
  // The handle scans: --scan, or a stub to be found without it.
  bool scanning = scan;
  if (opened == BRIMLE_ERR_NOT_ARCHIVE && !scan && !standardInput && host::rewindDescriptor(fd_)) {
    // Another program's executable may hold the archive behind it: the scan
    // finds it, and the walk then stops at damage as without the scan.
    options.flags = BRIMLE_OPEN_SCAN;
    opened = brimle_open_fd_ex(&handle_, fd_, &options);
    scanning = opened == BRIMLE_OK;
  }
  if (opened == BRIMLE_ERR_NO_MEMORY) return OpenStatus::noMemory;
  if (opened == BRIMLE_ERR_NOT_ARCHIVE) return OpenStatus::notArchive;
  if (opened != BRIMLE_OK) {
    openError_ = brimle_status_text(opened);
    return OpenStatus::cannotOpen;
  }
  if (scanning && !scan_) {
    // Opened for a stub: the first entry must be that stub, passed over.
    const brimle_entry* e = nullptr;
    if (brimle_next_entry(handle_, &e) != BRIMLE_OK || e->type != BRIMLE_ENTRY_SKIPPED ||
        (e->flags & BRIMLE_ENTRY_STUB) == 0)
      return OpenStatus::notArchive;
    last_ = fromEntry(*e);
    pending_ = true;
  }
  return OpenStatus::ok;
}

Item Archive::stop(Item item) {
  item.kind = Item::Kind::stopped;
  over_ = true;
  last_ = item;
  return item;
}

Item Archive::fromEntry(const brimle_entry& e) {
  afterSkip_ = false;
  Item item;
  item.type = static_cast<uint8_t>(e.method);
  item.entry = &e;
  item.depth = e.depth;
  item.offset = e.offset;
  item.path = e.path != nullptr ? e.path : "";
  item.name = e.name != nullptr ? e.name : "";
  switch (e.type) {
    case BRIMLE_ENTRY_MEMBER: item.kind = Item::Kind::member; break;
    case BRIMLE_ENTRY_DIRECTORY:
      if (e.depth >= maxDepth_) {
        tooDeep_ = "too deep: the directories nest more than " + std::to_string(maxDepth_) + " levels";
        item.from = item.to = item.offset;
        item.reason = tooDeep_.c_str();
        item.status = BRIMLE_ERR_TOO_DEEP;
        item.entry = nullptr;
        return stop(item);
      }
      item.kind = Item::Kind::directory;
      break;
    case BRIMLE_ENTRY_DIRECTORY_END: item.kind = Item::Kind::directoryEnd; break;
    case BRIMLE_ENTRY_DESCRIPTION:
      item.kind = Item::Kind::description;
      item.text = e.description != nullptr ? e.description : "";
      item.entry = nullptr;
      break;
    case BRIMLE_ENTRY_SKIPPED:
    default: {
      item.from = e.offset;
      item.to = e.offset + e.skipped_length;
      item.status = e.skipped_status;
      if ((e.flags & BRIMLE_ENTRY_STUB) != 0) {
        item.kind = Item::Kind::skipped;
        item.stub = true;
        item.reason = "an executable stub";
        item.entry = nullptr;
        break;
      }
      if (!scan_) {
        // Opened with the scan for a stub alone: damage stops the walk
        // where it is, as without the scan.
        item.to = item.from;
        item.reason = problemText(e.skipped_status);
        item.entry = nullptr;
        return stop(item);
      }
      if ((e.flags & BRIMLE_ENTRY_WHOLE) != 0) {
        item.kind = Item::Kind::unsupported;
        item.offset = e.offset;
        break;
      }
      item.kind = Item::Kind::skipped;
      item.reason = problemText(e.skipped_status);
      item.entry = nullptr;
      afterSkip_ = true;
      break;
    }
  }
  return item;
}

Item Archive::next() {
  if (pending_) {
    pending_ = false;
    return last_;
  }
  if (over_) return last_;
  const brimle_entry* e = nullptr;
  const int status = brimle_next_entry(handle_, &e);
  if (status == BRIMLE_OK) return fromEntry(*e);
  Item item;
  if (status == BRIMLE_END) {
    item.kind = Item::Kind::end;
    over_ = true;
    last_ = item;
    return item;
  }
  item.status = status;
  // Where the walk ended; a cut archive has its next entry due beyond its end.
  const uint64_t at = brimle_error_offset(handle_);
  item.from = at != BRIMLE_POSITION_NONE ? at : brimle_bytes_consumed(handle_);
  if (fileSize_ != 0 && item.from > fileSize_) item.from = fileSize_;
  if (afterSkip_) {
    // The scan found nothing behind the damage it passed over.
    item.reason = status == BRIMLE_ERR_READ ? problemText(status) : "no entry found behind the damage";
  } else {
    item.reason = status == BRIMLE_ERR_TOO_DEEP ? "too deep: the directories nest more than 1024 levels"
                                                : problemText(status);
  }
  item.to = item.from;
  return stop(item);
}

}  // namespace brimle::tool
