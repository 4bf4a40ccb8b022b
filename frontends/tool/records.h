// What the commands share about one archive's entries: opening it or
// saying why not, the diagnostics of a walk that meets damage, the JSON
// objects of entries and walk steps, the rows of `list -l`, and the tally of
// a command's work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frontends/tool/archive.h"
#include "frontends/tool/json.h"
#include "frontends/tool/options.h"
#include "frontends/tool/output.h"
#include "frontends/tool/text.h"

namespace brimle::tool {

// What one archive's work came to.
struct Tally {
  int status = kExitOk;
  uint64_t members = 0;
  uint64_t failed = 0;
  // The tally of an archive that could not be opened.
  [[nodiscard]] static Tally unopened() { return Tally{kExitUsage, 0, 0}; }
};

// The worse of two exit statuses.
[[nodiscard]] inline int worse(int a, int b) { return a > b ? a : b; }

// A description kept for the entry it stands before.
struct Pending {
  bool held = false;
  std::string text;  // UTF-8
};

// The password the settings give, or none.
[[nodiscard]] std::string password(const Settings& s);

// Opens `path` into `a` with the settings' password (standard input from
// its spooled copy when there is one), the scan when `scan`, and `caps`;
// when it cannot be opened, says why on stderr and gives false.  Throws
// std::bad_alloc when the library has no memory for the handle.
[[nodiscard]] bool openOrSay(Archive& a, const std::string& path, const Settings& s, bool scan, Out& out,
                             Caps caps = {});

// The cap of the settings for the C library to hold an archive's members
// to (extract; list, test and cat count the run's budget themselves).
[[nodiscard]] Caps outputCaps(const Settings& s);

// Diagnostics for a step of the walk that is no entry (skipped, stopped);
// gives the status it brings (0, 1 or 2).
int reportWalk(const Item& item, const Settings& s, const std::string& archive, Out& out);

// The JSON object of an entry, without its status and its end.
void jsonEntry(JsonObject& o, const std::string& archive, const Item& item, const std::string* description);
// The JSON line of a walk step that is no entry (skipped, stopped).
void jsonWalk(std::string& line, const std::string& archive, const Item& item);
// The JSON line of a description that no entry followed.
void jsonDescription(std::string& line, const std::string& archive, uint64_t offset, const std::string& text);

// The date and time an entry is shown with: its DOS words as they stand
// when they make a date; otherwise (valid false) the moment brimle gives the
// file, the library's mtime in local time (normalised true), or the words as
// they stand when the library has no moment for them.
[[nodiscard]] DosStamp shownStamp(const brimle_entry& entry);

// `list -l`: the heading, an entry's row, a description's row, the totals.
void longHeading(std::string& line);
void longRow(std::string& line, const Item& item);
void descriptionRow(std::string& line, const std::string& text);
void longTotals(std::string& line, uint64_t packed, uint64_t unpacked, uint64_t members, uint64_t directories);

// The plain `list`: the heading, an entry's row (size, date, time, name),
// the totals.
void plainHeading(std::string& line);
void plainRow(std::string& line, const Item& item);
void plainTotals(std::string& line, uint64_t unpacked, uint64_t members, uint64_t directories);

// Sums the sizes the headers state for the members, for the progress line.
[[nodiscard]] uint64_t statedTotal(const std::string& path, const Settings& s);

}  // namespace brimle::tool
