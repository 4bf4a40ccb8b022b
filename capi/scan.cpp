// The C API's start of an archive and its recovery walk: our
// self-extracting files found at every open, the scan (BRIMLE_OPEN_SCAN)
// past damage and in front of an archive behind another program, and
// brimle_probe.  Part of the memory core: it sees the reader and the handle,
// never the host.
#include <new>
#include <string_view>

#include "capi/handle.h"
#include "reader/names.h"

namespace brimle::capi {

namespace {

using brimle::reader::ArchiveStart;
using brimle::reader::Event;
using brimle::reader::EventType;
using brimle::reader::Opening;
using brimle::reader::Problem;
using brimle::reader::Reader;
using brimle::reader::StartKind;

bool scanFlag(const brimle_archive* a) { return (a->settings.flags & BRIMLE_OPEN_SCAN) != 0; }

void makeReader(brimle_archive* a, brimle::reader::Source& source) {
  if (a->reader != nullptr) a->reader->~Reader();
  a->reader = new (a->readerStorage) Reader(source, a->readerOptions);
}

// Ends the walk before its first entry: a read or a move failed at the
// start, which the walk gives as a first read that fails.
void endAtStart(brimle_archive* a) { a->walkEnd = a->fail(BRIMLE_ERR_READ); }

const char* readReason(Problem p) {
  return p == Problem::seekFailed ? "cannot read the archive: its source failed to move (seek) during the scan"
                                  : "cannot read the archive: a read failed during the scan";
}

// Measures the source's length from the archive's first byte, once, where
// the reader stands now.  Gives false when a read or a move failed.
bool measure(brimle_archive* a) {
  if (a->scan.measured) return true;
  uint64_t rest = 0;
  if (!brimle::reader::measureLength(*a->source, rest)) return false;
  a->scan.measured = true;
  a->scan.length = rest == brimle::reader::kUnknownLength ? rest : a->reader->sourcePosition() + rest;
  return true;
}

// A file that is no archive at its first byte, with the scan: the reader
// over it from its start, moved to the first entry found.
int scanFromStart(brimle_archive* a, bool executable) {
  makeReader(a, *a->source);
  if (!measure(a)) {
    endAtStart(a);
    return BRIMLE_OK;
  }
  const Event& e = a->reader->next();  // the byte at 0 is no marker
  if (e.type != EventType::problem || !brimle::reader::scannable(e.problem)) return BRIMLE_ERR_NOT_ARCHIVE;
  const brimle::reader::ScanResult r = a->reader->scanAfterProblem(a->scan.length);
  if (!r.found) {
    const Problem after = a->reader->next().problem;
    if (after != Problem::readFailed && after != Problem::seekFailed) return BRIMLE_ERR_NOT_ARCHIVE;
    a->walkEnd = a->fail(BRIMLE_ERR_READ, readReason(after));
    return BRIMLE_OK;
  }
  a->scan.openSkip = true;
  a->scan.openStub = executable;
  a->scan.openTo = r.to;
  return BRIMLE_OK;
}

}  // namespace

int startArchive(brimle_archive* a) {
  a->scan.reset();
  brimle::reader::Source& source = *a->source;
  if (source.forwardOnly()) {
    // The scan reads back and ahead: refused before anything is read.
    if (scanFlag(a)) return BRIMLE_ERR_STATE;
    const ArchiveStart start = a->scan.finder.find(source, brimle::reader::kUnknownLength);
    a->scan.held.hold(source, a->scan.finder.held());
    switch (start.kind) {
      case StartKind::archive:
        makeReader(a, a->scan.held);
        return BRIMLE_OK;
      case StartKind::selfExtract:
        a->scan.base = start.offset;
        makeReader(a, a->scan.held);
        return a->reader->opening() == Opening::other ? BRIMLE_ERR_NOT_ARCHIVE : BRIMLE_OK;
      case StartKind::empty:
        makeReader(a, source);
        return BRIMLE_OK;
      case StartKind::readFailed:
      case StartKind::moveFailed:  // a stream is never moved
        makeReader(a, source);
        endAtStart(a);
        return BRIMLE_OK;
      case StartKind::executable:
      case StartKind::other:
        makeReader(a, source);
        return BRIMLE_ERR_NOT_ARCHIVE;
    }
  }
  // A source that moves: a plain archive costs nothing more than its reader.
  makeReader(a, source);
  if (a->reader->opening() != Opening::other) return BRIMLE_OK;
  // A move that fails leaves the source where no walk can start: the open
  // fails.
  const uint64_t read = a->reader->sourcePosition();
  if (read != 0 && !source.seekRelative(-static_cast<int64_t>(read))) return BRIMLE_ERR_READ;
  const ArchiveStart start = a->scan.finder.find(source, brimle::reader::kUnknownLength);
  switch (start.kind) {
    case StartKind::selfExtract:
      if (!source.seekRelative(static_cast<int64_t>(start.offset))) return BRIMLE_ERR_READ;
      a->scan.base = start.offset;
      makeReader(a, source);
      return a->reader->opening() == Opening::other ? BRIMLE_ERR_NOT_ARCHIVE : BRIMLE_OK;
    case StartKind::executable:
    case StartKind::other:
      if (!scanFlag(a)) {
        makeReader(a, source);
        return BRIMLE_ERR_NOT_ARCHIVE;
      }
      return scanFromStart(a, start.kind == StartKind::executable);
    case StartKind::moveFailed:
      return BRIMLE_ERR_READ;
    case StartKind::archive:  // the file changed under the reader
    case StartKind::empty:
    case StartKind::readFailed:
      break;
  }
  makeReader(a, source);
  endAtStart(a);
  return BRIMLE_OK;
}

bool scanDecides(brimle_archive* a, int& status) {
  if (a->scan.endAfter != BRIMLE_OK) {
    status = a->failAt(a->scan.endAfter, a->scan.base + a->scan.endAt);
    return true;
  }
  if (!a->scan.openSkip) return false;
  a->scan.openSkip = false;
  brimle_entry& out = a->entry;
  out = brimle_entry{};
  out.type = BRIMLE_ENTRY_SKIPPED;
  out.name = "";
  out.path = "";
  out.offset = 0;
  out.skipped_length = a->scan.openTo;
  out.skipped_status = BRIMLE_ERR_BAD_MARKER;
  out.flags = a->scan.openStub ? BRIMLE_ENTRY_STUB : 0u;
  status = BRIMLE_OK;
  return true;
}

bool scans(const brimle_archive* a, const Event& e) {
  return scanFlag(a) && e.type == EventType::problem && brimle::reader::scannable(e.problem);
}

int scanPast(brimle_archive* a) {
  const Problem problem = a->reader->next().problem;
  if (!measure(a)) return a->fail(BRIMLE_ERR_READ, "cannot read the archive: its length could not be measured for the scan");
  const brimle::reader::ScanResult r = a->reader->scanAfterProblem(a->scan.length);
  if (!r.found) {
    // Nothing behind the damage: the walk is over, and a failure in the
    // scan says so at once.
    const Problem after = a->reader->next().problem;
    if (after == Problem::readFailed || after == Problem::seekFailed) return a->fail(BRIMLE_ERR_READ, readReason(after));
    a->scan.endAfter = r.wholeEntry ? BRIMLE_ERR_NO_END : statusOfProblem(problem);
    a->scan.endAt = r.to;
  }
  brimle_entry& out = a->entry;
  out = brimle_entry{};
  out.type = BRIMLE_ENTRY_SKIPPED;
  out.offset = a->scan.base + r.from;
  out.skipped_length = r.to - r.from;
  out.skipped_status = statusOfProblem(problem);
  out.depth = static_cast<unsigned>(a->levels.depth());
  out.name = "";
  out.path = "";
  if (!r.wholeEntry) return BRIMLE_OK;
  // One entry of a type the reader cannot handle, with its header.
  a->scan.whole = r.header;
  out.flags = BRIMLE_ENTRY_WHOLE;
  out.method = r.entryType;
  takeHeaderFields(a, a->scan.whole, r.nameLength);
  if (!a->levels.place(std::string_view(a->name.data()))) return a->fail(BRIMLE_ERR_TOO_DEEP);
  out.path = a->levels.c_str();
  return BRIMLE_OK;
}

}  // namespace brimle::capi

extern "C" int brimle_probe(const void* data, size_t size, uint64_t* offset) {
  if (data == nullptr && size != 0) return BRIMLE_ERR_ARGUMENT;
  if (size == 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (bytes[0] == brimle::reader::kEntryMarker) {
    if (offset != nullptr) *offset = 0;
    return 1;
  }
  const uint64_t at = brimle::reader::selfExtractOffset(bytes, size);
  if (at == 0) return 0;
  if (offset != nullptr) *offset = at;
  return 2;
}
