// Opening archives, walk diagnostics, JSON objects and listing rows.
#include "frontends/tool/records.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "frontends/tool/messages.h"
#include "frontends/tool/text.h"
#include "host/tool_host.h"

namespace brimle::tool {

namespace {

using say::outside;
using say::words;

// Column of the names in `list -l`: the fields before it, each with a space.
constexpr int kPackedWidth = 10, kUnpackedWidth = 10, kRatioWidth = 5, kMethodWidth = 12;
constexpr int kDateWidth = 10, kTimeWidth = 8, kCrcWidth = 4;
// The widths add up to 59 and the seven separators make it 66. Descriptions and the totals' file
// count are indented by this, so a changed width moves them along with the names.
constexpr size_t kNameColumn =
    kPackedWidth + kUnpackedWidth + kRatioWidth + kMethodWidth + kDateWidth + kTimeWidth + kCrcWidth + 7;

// Stands after the time, in place of the space, when the archive's date and
// time words make no date: the listing then shows the moment the file gets.
constexpr char kImpossibleDateMark = '*';

// The rule under the plain listing's heading and above its totals.
constexpr const char* kPlainRule = "---------- ---------- -------- ----\n";

// The archive's path as given, and its bytes in hex: a path need not be
// UTF-8, and the JSON string shows what is not as U+FFFD.
void jsonArchive(JsonObject& o, const std::string& archive) {
  std::string hex;
  appendHex(hex, reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  o.string("archive", archive).string("archive_hex", hex);
}

// The ratio of packed to unpacked bytes in percent, rounded; "-" for none.
std::string ratio(uint64_t packed, uint64_t unpacked) {
  if (unpacked == 0) return "-";
  // Rounds to the nearest percent in whole numbers by adding half the divisor: 1 of 8 bytes is 208
  // / 16 = 13, for 12.5 percent.
  return std::to_string((packed * 200 + unpacked) / (2 * unpacked)) + "%";
}

}  // namespace

// Prefers the archive's own date and time words. When they make no date it takes the local time of
// mtime, leaving `valid` false and setting `normalised`, so callers can show the time and still
// mark it. With mtime -1, or when the conversion fails, the undated stamp comes back with neither
// field changed here.
DosStamp shownStamp(const brimle_entry& h) {
  DosStamp s = decodeDosStamp(h.dos_date, h.dos_time);
  if (s.valid) return s;
  host::LocalTime t{};
  if (h.mtime == -1 || !host::localTime(h.mtime, t)) return s;
  s.year = static_cast<unsigned>(t.year);
  s.month = static_cast<unsigned>(t.month);
  s.day = static_cast<unsigned>(t.day);
  s.hour = static_cast<unsigned>(t.hour);
  s.minute = static_cast<unsigned>(t.minute);
  s.second = static_cast<unsigned>(t.second);
  s.normalised = true;
  return s;
}

std::string password(const Settings& s) { return s.hasPassword ? s.password : std::string(); }

bool openOrSay(Archive& a, const std::string& path, const Settings& s, bool scan, Out& out, Caps caps) {
  const OpenStatus opened = a.open(path, password(s), scan, caps, s.spooledInput);
  if (opened == OpenStatus::ok) return true;
  // Thrown rather than reported, so that running out of memory is not mistaken for a bad archive;
  // the caller must be ready for the exception.
  if (opened == OpenStatus::noMemory) throw std::bad_alloc();
  if (opened == OpenStatus::cannotOpen) out.diag(say::archive(path, {words("cannot open it: "), words(a.openError())}));
  else out.diag(say::archive(path, {words("not a PUX archive (no entry found)")}));
  return false;
}

Caps outputCaps(const Settings& s) {
  switch (s.outputCap) {
    case OutputCap::standard: return Caps{true, 0};
    case OutputCap::given: return Caps{false, s.maxOutput};
    // Leaves the switch for the default Caps below. With no default label, a compiler can warn
    // when a new OutputCap value is not handled.
    case OutputCap::none: break;
  }
  return Caps{};
}

// Turns one item of the walk into a diagnostic, where it needs one, and the exit status it calls
// for. Members, directories and the end of the walk pass silently as kExitOk.
int reportWalk(const Item& item, const Settings& s, const std::string& archive, Out& out) {
  if (item.kind == Item::Kind::skipped) {
    const std::string to = std::to_string(item.to);
    if (item.stub) {
      // Quiet drops only this note, since data in front of the first entry is no error; the
      // messages for skipped bytes and a stopped walk are still given.
      if (!s.quiet)
        out.diag(say::archive(archive, {words("the archive starts at offset "), words(to), words(", behind "),
                                        words(item.reason)}));
      return kExitOk;
    }
    // `to` is the offset just behind the gap, so 100 to 160 is 60 bytes.
    const std::string length = std::to_string(item.to - item.from), from = std::to_string(item.from);
    out.diag(say::archive(archive, {words("skipped "), words(length), words(" bytes at offset "), words(from),
                                    words(": "), words(item.reason)}));
    return kExitMembers;
  }
  if (item.kind == Item::Kind::stopped) {
    const std::string from = std::to_string(item.from);
    // The hint is given only when --scan is not already on and the status is one that scanning can
    // get past.
    const bool hint = !s.scan && scannable(item.status);
    out.diag(say::archive(archive, {words("at offset "), words(from), words(": "), words(item.reason),
                                    words(hint ? "; the walk stops here (--scan looks for the next entry)" : "")}));
    return kExitWalk;
  }
  return kExitOk;
}

// Adds the fields but does not call end(), so the caller can append its own and has to close the
// object. item.entry is read without a check and must be set.
void jsonEntry(JsonObject& o, const std::string& archive, const Item& item, const std::string* description) {
  jsonArchive(o, archive);
  o.string("kind", item.kind == Item::Kind::member        ? "member"
                   : item.kind == Item::Kind::directory   ? "directory"
                                                          : "unsupported");
  o.string("path", item.path).string("name", item.name);
  std::string hex;
  // The raw name bytes in hex keep the stored name exact, whatever the text fields above make of
  // it.
  appendHex(hex, item.entry->raw_name, item.entry->raw_name_length);
  o.string("name_hex", hex).number("offset", item.offset).number("type", item.type);
  if (item.kind == Item::Kind::member) o.string("method", brimle_method_name(item.type));
  else o.null("method");
  o.number("packed", item.entry->compressed_size).number("unpacked", item.entry->uncompressed_size);
  char crc[5];
  std::snprintf(crc, sizeof crc, "%04X", item.entry->crc);
  o.string("crc", crc).number("dos_date", item.entry->dos_date).number("dos_time", item.entry->dos_time);
  const DosStamp stamp = shownStamp(*item.entry);
  // A time taken from mtime is written as well; date_valid, below, tells whether it is the
  // archive's own.
  if (stamp.valid || stamp.normalised) {
    std::string iso;
    appendStamp(iso, stamp, 'T');
    o.string("time", iso);
  } else {
    o.null("time");
  }
  o.boolean("date_valid", stamp.valid);
  o.number("depth", item.depth);
  // A null pointer becomes JSON null, which keeps a missing description apart from an empty one.
  if (description != nullptr) o.string("description", *description);
  else o.null("description");
}

// Meant for skipped and stopped items only: whatever is not skipped is written as "stopped".
// Unlike jsonEntry it closes its object.
void jsonWalk(std::string& line, const std::string& archive, const Item& item) {
  JsonObject o(line);
  jsonArchive(o, archive);
  if (item.kind == Item::Kind::skipped) {
    o.string("kind", item.stub ? "stub" : "skipped").number("offset", item.from).number("end", item.to);
  } else {
    o.string("kind", "stopped").number("offset", item.from);
  }
  o.string("reason", item.reason);
  o.end();
}

void jsonDescription(std::string& line, const std::string& archive, uint64_t offset, const std::string& text) {
  JsonObject o(line);
  jsonArchive(o, archive);
  o.string("kind", "description").number("offset", offset);
  o.string("description", text);
  o.end();
}

void longHeading(std::string& line) {
  char row[160];
  std::snprintf(row, sizeof row, "%*s %*s %*s %-*s %-*s %-*s %-*s Name\n", kPackedWidth, "Packed", kUnpackedWidth,
                "Unpacked", kRatioWidth, "Ratio", kMethodWidth, "Method", kDateWidth, "Date", kTimeWidth, "Time",
                kCrcWidth, "CRC");
  line += row;
  // The dashes are typed out by hand and must be changed together with the width constants.
  line += "---------- ---------- ----- ------------ ---------- -------- ---- ----\n";
}

void longRow(std::string& line, const Item& item) {
  // Only the fixed columns pass through this buffer. The path is appended afterwards, so a long
  // one is not cut off.
  char row[160];
  const brimle_entry& h = *item.entry;
  std::string stamp;
  const DosStamp shown = shownStamp(h);
  appendStamp(stamp, shown, ' ');
  // Relies on the stamp being ten characters of date, one separator, then the time; substr(11)
  // would throw on a text shorter than that.
  const std::string date = stamp.substr(0, 10), time = stamp.substr(11);
  const char mark = shown.valid ? ' ' : kImpossibleDateMark;
  if (item.kind == Item::Kind::directory) {
    // Sizes, ratio and CRC stay blank for a directory. The three spaces before the word put it
    // under the method names, which follow a two-digit type and a space.
    std::snprintf(row, sizeof row, "%*s %*s %*s %-*s %-*s %-*s%c%-*s ", kPackedWidth, "", kUnpackedWidth, "",
                  kRatioWidth, "", kMethodWidth, "   directory", kDateWidth, date.c_str(), kTimeWidth, time.c_str(), mark,
                  kCrcWidth, "");
  } else {
    char method[32];
    std::snprintf(method, sizeof method, "%2u %s", item.type, brimle_method_name(item.type));
    char crc[5];
    std::snprintf(crc, sizeof crc, "%04X", h.crc);
    std::snprintf(row, sizeof row, "%*lu %*lu %*s %-*s %-*s %-*s%c%-*s ", kPackedWidth,
                  static_cast<unsigned long>(h.compressed_size), kUnpackedWidth,
                  static_cast<unsigned long>(h.uncompressed_size), kRatioWidth,
                  ratio(h.compressed_size, h.uncompressed_size).c_str(), kMethodWidth, method, kDateWidth,
                  date.c_str(), kTimeWidth, time.c_str(), mark, kCrcWidth, crc);
  }
  line += row;
  line += say::line({say::outside(item.path), words(item.kind == Item::Kind::directory ? "/" : "")});
}

void descriptionRow(std::string& line, const std::string& text) {
  line.append(kNameColumn, ' ');
  line += say::line({outside(text)});
}

void longTotals(std::string& line, uint64_t packed, uint64_t unpacked, uint64_t members, uint64_t directories) {
  line += "---------- ---------- -----\n";
  char row[64];
  std::snprintf(row, sizeof row, "%*llu %*llu %*s ", kPackedWidth, static_cast<unsigned long long>(packed),
                kUnpackedWidth, static_cast<unsigned long long>(unpacked), kRatioWidth,
                ratio(packed, unpacked).c_str());
  line += row;
  // The row is normally 28 characters, so 38 spaces bring the count under the names. The buffer
  // holds at most 63 characters, less than the column of 66, so the subtraction cannot wrap.
  line.append(kNameColumn - std::strlen(row), ' ');
  line += say::plural(members, "file", "files");
  if (directories > 0) line += ", " + say::plural(directories, "directory", "directories");
  line += "\n";
}

void plainHeading(std::string& line) {
  char row[64];
  std::snprintf(row, sizeof row, "%*s %-*s %-*s Name\n", kUnpackedWidth, "Size", kDateWidth, "Date", kTimeWidth,
                "Time");
  line += row;
  line += kPlainRule;
}

void plainRow(std::string& line, const Item& item) {
  const brimle_entry& h = *item.entry;
  std::string stamp;
  const DosStamp shown = shownStamp(h);
  appendStamp(stamp, shown, ' ');
  // Stays empty for a directory, which leaves the size column blank.
  char size[24] = "";
  if (item.kind != Item::Kind::directory)
    std::snprintf(size, sizeof size, "%lu", static_cast<unsigned long>(h.uncompressed_size));
  char row[64];
  // The mark takes the place of the space before the name, so an impossible date does not shift
  // the column.
  std::snprintf(row, sizeof row, "%*s %s%c", kUnpackedWidth, size, stamp.c_str(),
                shown.valid ? ' ' : kImpossibleDateMark);
  line += row;
  line += say::line({say::outside(item.path), words(item.kind == Item::Kind::directory ? "/" : "")});
}

void plainTotals(std::string& line, uint64_t unpacked, uint64_t members, uint64_t directories) {
  line += kPlainRule;
  char row[32];
  std::snprintf(row, sizeof row, "%*llu ", kUnpackedWidth, static_cast<unsigned long long>(unpacked));
  line += row;
  // The 2 stands for the space between date and time and the mark after the time: 11 + 20 puts the
  // count at column 31, where the names begin.
  line.append(kDateWidth + kTimeWidth + 2, ' ');
  line += say::plural(members, "file", "files");
  if (directories > 0) line += ", " + say::plural(directories, "directory", "directories");
  line += "\n";
}

// Walks the archive once through an Archive of its own and adds up the unpacked sizes its entries
// state, decoding nothing here. Gives 0, without a diagnostic, when the archive cannot be opened
// or is standard input that has not been spooled.
uint64_t statedTotal(const std::string& path, const Settings& s) {
  // Standard input is read once, by the work itself (unless it was spooled).
  if (path == kStandardInput && s.spooledInput < 0) return 0;
  Archive a;
  // Uses the same scan setting as the run, because scanning can find entries that a plain walk
  // does not reach.
  if (a.open(path, {}, s.scan, {}, s.spooledInput) != OpenStatus::ok) return 0;
  uint64_t total = 0;
  for (;;) {
    const Item item = a.next();
    if (item.kind == Item::Kind::member) total += item.entry->uncompressed_size;
    // A stopped walk has to end the loop as well; it gives the sum of the members met so far.
    if (item.kind == Item::Kind::end || item.kind == Item::Kind::stopped) return total;
  }
}

}  // namespace brimle::tool
