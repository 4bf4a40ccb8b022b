// list: size, date, time and name of each entry with a totals line, the
// names alone with -1, a long listing with -l, or JSON.
#include <string>

#include "frontends/tool/commands.h"
#include "frontends/tool/messages.h"
#include "frontends/tool/records.h"
#include "frontends/tool/text.h"

namespace brimle::tool {

// Walks one archive's items and writes a row for each entry as it comes, in the form the settings
// choose, while summing counts and sizes for the totals. A description comes before its entry, so
// it is held in `pending` until the next item shows whether an entry takes it. Rows go to
// `out.data`, problems to `out.diag`, and the returned Tally carries the counts and the worst
// status.
Tally listArchive(Run& run, const std::string& path, size_t index, Out& out) {
  const Settings& s = run.settings;
  Archive a;
  if (!openOrSay(a, path, s, s.scan, out)) return Tally::unopened();
  Tally tally;
  const bool several = s.operands.size() > 1;
  std::string line;
  // Quiet drops the headings and the totals only; the rows are still written.
  if (!s.json && !s.quiet) {
    if (several) {
      // A blank line parts this archive's listing from the one before it.
      if (index > 0) line += "\n";
      line += say::line({say::outside(path), say::words(":")});
    }
    if (s.longList) longHeading(line);
    else if (!s.namesOnly) plainHeading(line);
    out.data(line);
  }
  Pending pending;
  uint64_t packed = 0, unpacked = 0, directories = 0;
  // A description that no entry followed stands alone.
  auto flushPending = [&](uint64_t offset) {
    if (!pending.held) return;
    pending.held = false;
    line.clear();
    // The plain and names-only forms add nothing, so a lone description does not show there.
    if (s.json) jsonDescription(line, path, offset, pending.text);
    else if (s.longList) descriptionRow(line, pending.text);
    out.data(line);
  };
  for (;;) {
    const Item item = a.next();
    line.clear();
    switch (item.kind) {
      case Item::Kind::member:
      case Item::Kind::directory:
      case Item::Kind::unsupported: {
        // Points into `pending`, so `held` and the text must stay untouched until the row is
        // written.
        const std::string* description = pending.held ? &pending.text : nullptr;
        if (item.kind == Item::Kind::directory) {
          ++directories;
        } else {
          // Unsupported members count here and in `failed`, and their sizes still enter the
          // totals.
          ++tally.members;
          packed += item.entry->compressed_size;
          unpacked += item.entry->uncompressed_size;
        }
        if (item.kind == Item::Kind::unsupported) {
          ++tally.failed;
          tally.status = worse(tally.status, kExitMembers);
          out.diag(say::unsupportedMethod(path, item.path, item.type, ", passed over"));
        }
        if (s.json) {
          JsonObject o(line);
          jsonEntry(o, path, item, description);
          // A member whose stored data runs past the file's end (when its
          // size is known: not on standard input).
          const bool cut = item.kind == Item::Kind::member && a.fileSize() != 0 &&
                           item.entry->data_offset + item.entry->compressed_size > a.fileSize();
          // With a file of 1000 bytes, data at offset 900 and 200 bytes stored, the end would be
          // 1100, so the status is "cut-short". Only the sizes are compared; nothing is decoded.
          o.string("status", item.kind == Item::Kind::unsupported ? "unsupported" : cut ? "cut-short" : "ok");
          o.end();
        } else if (s.longList) {
          longRow(line, item);
          if (description != nullptr) descriptionRow(line, *description);
        } else if (s.namesOnly) {
          line += say::line({say::outside(item.path), say::words(item.kind == Item::Kind::directory ? "/" : "")});
        } else {
          plainRow(line, item);
        }
        // The row has used the description, so it must not pass on to the next entry.
        pending.held = false;
        out.data(line);
        break;
      }
      case Item::Kind::description:
        // Two descriptions in a row: the first has no entry and is written out before the second
        // replaces it.
        flushPending(item.offset);
        pending.held = true;
        pending.text.assign(item.text);
        break;
      case Item::Kind::directoryEnd:
        break;
      case Item::Kind::skipped:
      case Item::Kind::stopped:
      case Item::Kind::end:
        flushPending(item.offset);
        tally.status = worse(tally.status, reportWalk(item, s, path, out));
        if (s.json && item.kind != Item::Kind::end) {
          jsonWalk(line, path, item);
          out.data(line);
        }
        break;
    }
    // A break inside the switch leaves only the switch, so the loop is ended here. A skipped
    // stretch does not end it, as more entries may follow.
    if (item.kind == Item::Kind::end || item.kind == Item::Kind::stopped) break;
  }
  if (!s.json && !s.quiet && !s.namesOnly) {
    line.clear();
    if (s.longList) longTotals(line, packed, unpacked, tally.members, directories);
    else plainTotals(line, unpacked, tally.members, directories);
    out.data(line);
  }
  return tally;
}

}  // namespace brimle::tool
