// The C API's memory core, continued: entry dates as moments, and the text
// and errno of a handle's last error.  Standard C only (mktime, snprintf):
// the system's text for an errno is the host part's (capi/host.cpp), which
// records it where the failure happened.
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "capi/handle.h"

namespace brimle::capi {

namespace {

// Hours past a date's midnight within which a time word falls.
constexpr int kTimeWordHours = 33;

// mktime of the words' fields, as setFileDateTime in the program's host
// fills them, so the library and the DOS program give every pair of words
// the same moment.
int64_t localMoment(uint16_t date, int hour, int minute, int second) {
  struct tm stamp {};
  stamp.tm_sec = second;
  stamp.tm_min = minute;
  stamp.tm_hour = hour;
  stamp.tm_mday = date & 0x1F;
  stamp.tm_mon = ((date >> 5) & 0x0F) - 1;
  stamp.tm_year = (date >> 9) + 80;
  stamp.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&stamp));
}

}  // namespace

int64_t dosMoment(DateCache& cache, uint16_t date, uint16_t time) {
  using State = DateCache::State;
  const int hour = time >> 11;
  const int minute = (time >> 5) & 0x3F;
  const int second = (time & 0x1F) * 2;
  DateCache::Slot& slot = cache.slots[date % DateCache::kSlots];
  if (slot.state == State::empty || slot.date != date) {
    slot.state = State::seenOnce;
    slot.date = date;
    return localMoment(date, hour, minute, second);
  }
  if (slot.state == State::seenOnce) {
    slot.midnight = localMoment(date, 0, 0, 0);
    // -1 is mktime's failure: nothing to count from.
    const bool linear = slot.midnight != -1 &&
                        localMoment(date, kTimeWordHours, 0, 0) - slot.midnight == int64_t{kTimeWordHours} * 3600;
    slot.state = linear ? State::linear : State::irregular;
  }
  if (slot.state == State::linear) return slot.midnight + hour * 3600 + minute * 60 + second;
  return localMoment(date, hour, minute, second);
}

}  // namespace brimle::capi

namespace {

// A status whose text says all there is: it is about the call, not about a
// place in the archive.
bool placeless(int status) {
  return status == BRIMLE_ERR_ARGUMENT || status == BRIMLE_ERR_STATE || status == BRIMLE_ERR_NO_MEMORY ||
         status == BRIMLE_ERR_NOT_ARCHIVE;
}

// Writes the text of `status` into the handle: "[subject ]at offset N: what
// [: the system's reason]" when `placed`, or what alone (with the system's
// reason) for a placeless status or a failure of no known place (the
// output directory of an extraction).  Takes the errno of a failed read or
// move of a descriptor source.
void describe(brimle_archive* a, int status, bool placed, const char* subject, uint64_t offset, const char* reason) {
  const char* what = reason != nullptr ? reason : brimle_status_text(status);
  a->lastOffset = placed && !placeless(status) ? offset : BRIMLE_POSITION_NONE;
  a->lastErrno = 0;
  const char* system = "";
  if (status == BRIMLE_ERR_READ && a->descriptor != nullptr && a->descriptor->error() != 0) {
    a->lastErrno = a->descriptor->error();
    system = a->descriptor->errorText();
  }
  char* out = a->errorText.data();
  const size_t room = a->errorText.size();
  if (placeless(status))
    (void)std::snprintf(out, room, "%s", what);
  else if (!placed)
    (void)std::snprintf(out, room, "%s%s%s", what, *system != '\0' ? ": " : "", system);
  else
    (void)std::snprintf(out, room, "%s%sat offset %" PRIu64 ": %s%s%s", subject, *subject != '\0' ? " " : "",
                        offset, what, *system != '\0' ? ": " : "", system);
}

}  // namespace

int brimle_archive::fail(int status, const char* reason) {
  lastError = status;
  lastReason = reason;
  if (status == BRIMLE_OK) {
    lastErrno = 0;
    lastOffset = BRIMLE_POSITION_NONE;
    errorText[0] = '\0';
    return status;
  }
  // A member's failure, or a directory's (nesting too deep), names it.
  const bool named = (entry.type == BRIMLE_ENTRY_MEMBER || entry.type == BRIMLE_ENTRY_DIRECTORY) && entry.name != nullptr;
  const char* subject = !named ? "" : entry.path != nullptr ? entry.path : entry.name;
  describe(this, status, named, subject, entry.offset, reason);
  return status;
}

int brimle_archive::failAt(int status, uint64_t offset, const char* reason) {
  lastError = status;
  lastReason = reason;
  describe(this, status, true, "", offset, reason);
  return status;
}

extern "C" uint64_t brimle_error_offset(const brimle_archive* archive) {
  return archive == nullptr || archive->lastError == BRIMLE_OK ? BRIMLE_POSITION_NONE : archive->lastOffset;
}

extern "C" int brimle_errno(const brimle_archive* archive) {
  return archive == nullptr || archive->lastError == BRIMLE_OK ? 0 : archive->lastErrno;
}
