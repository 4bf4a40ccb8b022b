// The commands.
#include "frontends/tool/commands.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "frontends/tool/archive.h"
#include "frontends/tool/json.h"
#include "frontends/tool/patterns.h"
#include "frontends/tool/prompt.h"
#include "frontends/tool/text.h"
#include "host/host.h"
#include "writer/writer.h"

namespace brimle::tool {

namespace {

// Carries out list, test, extract and cat, and turns what happened into one exit status.
// runCommand picks the command: list and test go through forEachArchive, which may spread the
// archives over threads, while extract and cat work on the first operand alone. A walk pulls Items
// from an Archive until one says end or stopped, unless a limit or failed write ends it sooner.
// Members to be decoded pass through decodeMember, which draws on an Allowance and, beneath it, on
// the Run's shared counter. Statuses are merged with worse(), so a later success does not hide an
// earlier failure.
constexpr const char* kProgram = "brimle-tool: ";

// Column of the names in `list -l`: the fields before it, each with a space.
constexpr int kPackedWidth = 10, kUnpackedWidth = 10, kRatioWidth = 5, kMethodWidth = 12;
constexpr int kDateWidth = 10, kTimeWidth = 8, kCrcWidth = 4;
// The seven widths add up to 59 and a space follows each field, so names start after 66
// characters. The heading, longRow and the totals row must keep to these widths, or descriptions
// and counts no longer stand under the names.
constexpr size_t kNameColumn =
    kPackedWidth + kUnpackedWidth + kRatioWidth + kMethodWidth + kDateWidth + kTimeWidth + kCrcWidth + 7;

// How one member came out.
enum class Verdict : uint8_t { ok, crc, badData, cutShort, tooLong, tooShort, readFailed, writeFailed, limit };

const char* verdictText(Verdict v) {
  switch (v) {
    case Verdict::ok: return "OK";
    case Verdict::crc: return "CRC mismatch";
    case Verdict::badData: return "bad data";
    case Verdict::cutShort: return "cut short";
    case Verdict::tooLong: return "longer than its stated size";
    case Verdict::tooShort: return "shorter than its stated size";
    case Verdict::readFailed: return "read error";
    case Verdict::writeFailed: return "write error";
    case Verdict::limit: return "output limit reached";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "?";
}

// The word of --json's "status" field.
const char* verdictWord(Verdict v) {
  // These words are separate from verdictText, so the text for people can change without altering
  // what readers of the JSON match on.
  switch (v) {
    case Verdict::ok: return "ok";
    case Verdict::crc: return "crc-mismatch";
    case Verdict::badData: return "bad-data";
    case Verdict::cutShort: return "cut-short";
    case Verdict::tooLong: return "too-long";
    case Verdict::tooShort: return "too-short";
    case Verdict::readFailed: return "read-error";
    case Verdict::writeFailed: return "write-error";
    case Verdict::limit: return "output-limit";
  }
  return "?";
}

// Allowance::reached() spells these values out as literal text, 1 << 30 bytes being 1 GiB. A
// change to either constant breaks the build here as a reminder that the text must change with it.
static_assert(kDefaultOutputFloor == uint64_t{1} << 30 && kDefaultOutputRatio == 1000,
              "the message of the default cap names its floor and ratio");

// The bytes one archive may still decode: under the default cap its own
// allowance, under a given --max-output what is left of the run's.
class Allowance {
 public:
  // left_ starts from cap_, so cap_ must stay declared before it. Unless the standard cap is in
  // force, cap_ is UINT64_MAX and only the limit in Run::take can cut a grant short.
  Allowance(Run& run, uint64_t archiveSize)
      : run_(run),
        cap_(run.settings.outputCap == OutputCap::standard ? defaultOutputCap(archiveSize) : UINT64_MAX),
        left_(cap_) {}
  // A copy would carry its own left_ and let the same remainder be granted twice.
  Allowance(const Allowance&) = delete;
  Allowance& operator=(const Allowance&) = delete;

  // Grants up to `want` bytes; fewer once a cap is reached.
  [[nodiscard]] uint64_t take(uint64_t want) {
    // The request is trimmed to this archive's remainder first and to the run's second, and only
    // what the run granted is subtracted. With 100 left here, 40 left in the run and a request for
    // 300, 40 are granted and 60 stay.
    const uint64_t granted = run_.take(std::min(want, left_));
    left_ -= granted;
    return granted;
  }
  // The cap that stopped a member: which it was, and how to lift it.
  [[nodiscard]] std::string reached() const {
    // With a given limit the archive's own cap is out of play, so the run's figure is the one to
    // name. The text holds no archive name; callers put lead() before it.
    if (run_.settings.outputCap == OutputCap::given)
      return "the output limit of " + std::to_string(run_.settings.maxOutput) +
             " bytes set by --max-output is reached; stopping (--max-output none lifts it)\n";
    return "the default output limit of " + std::to_string(cap_) +
           " bytes (1 GiB, or 1000 times the archive's size if that is more) is reached; stopping"
           " (--max-output SIZE sets another, --max-output none lifts it)\n";
  }

 private:
  Run& run_;
  uint64_t cap_;   // the default cap of this archive; UINT64_MAX when it does not apply
  // Lowered only by take(), which never grants more than this, so it cannot wrap below zero.
  uint64_t left_;
};

// Decodes the current member, handing each piece to `sink` (which gives
// false when it cannot take it).  Stops where the member passes the size its
// header states or the output allowance ends.
template <class Sink>
Verdict decodeMember(Allowance& allowance, reader::Reader& r, const reader::EntryHeader& h, Progress* progress,
                     Sink&& sink) {
  // Counts the bytes the sink has accepted, not those the reader decoded.
  uint64_t produced = 0;
  for (;;) {
    std::span<const uint8_t> block;
    const reader::DataStatus status = r.readBlock(block);
    if (status == reader::DataStatus::readFailed) return Verdict::readFailed;
    if (status == reader::DataStatus::end) break;
    // Cannot wrap: each block is trimmed to the room left, so produced never passes the stated
    // size.
    const uint64_t room = h.uncompressedSize - produced;
    uint64_t n = block.size();
    // With 100 bytes stated, 90 produced and a block of 16, room is 10: ten bytes still reach the
    // sink and the member then ends as tooLong.
    const bool tooLong = n > room;
    if (tooLong) n = room;
    // Asked for after the trim to the stated size, so bytes that will not be delivered are not
    // charged. Fewer bytes granted than asked for means that a cap ended the member.
    const uint64_t granted = allowance.take(n);
    const bool limit = granted < n;
    n = granted;
    // An empty piece is not handed on, so the sink is not called when the allowance has nothing
    // left.
    if (n != 0 && !sink(block.first(static_cast<size_t>(n)))) return Verdict::writeFailed;
    produced += n;
    if (progress != nullptr) progress->advance(n);
    // Tested before tooLong: when both hold, the limit is named, because it must also stop the
    // caller from going on to further members.
    if (limit) return Verdict::limit;
    if (tooLong) return Verdict::tooLong;
  }
  // Looked at only once the reader has said end. Several faults can hold together and the first
  // match names the verdict, so a member that is both short and wrong in its CRC is reported as
  // crc, not tooShort.
  const reader::MemberReport& report = r.memberReport();
  if (report.cutShort) return Verdict::cutShort;
  if (report.faults.any()) return Verdict::badData;
  if (!report.crcMatches) return Verdict::crc;
  // Only a shortfall is left to test, as an overlong member has already returned inside the loop.
  if (produced < h.uncompressedSize) return Verdict::tooShort;
  return Verdict::ok;
}

std::string escaped(std::string_view utf8) {
  std::string out;
  appendEscaped(out, utf8);
  return out;
}

// "brimle-tool: ARCHIVE: " for a diagnostic.
std::string lead(const std::string& archive) {
  std::string s = kProgram;
  appendEscaped(s, archive);
  s += ": ";
  return s;
}

// Depends on the exit statuses growing with severity; a new status has to fit that order.
int worse(int a, int b) { return std::max(a, b); }

// Diagnostics for a step of the walk that is no entry; gives the status it
// brings (0, 1 or 2).
int reportWalk(const Item& item, const Settings& s, const std::string& archive, Out& out) {
  if (item.kind == Item::Kind::skipped) {
    // Bytes in front of the archive are no damage: they bring a note that quiet silences and leave
    // the status at kExitOk. Any other skipped stretch is reported even under quiet and counts as
    // kExitMembers.
    if (item.stub) {
      if (!s.quiet)
        out.diag(lead(archive) + "the archive starts at offset " + std::to_string(item.to) + ", behind " +
                 item.reason + "\n");
      return kExitOk;
    }
    out.diag(lead(archive) + "skipped " + std::to_string(item.to - item.from) + " bytes at offset " +
             std::to_string(item.from) + ": " + item.reason + "\n");
    return kExitMembers;
  }
  if (item.kind == Item::Kind::stopped) {
    std::string text = lead(archive) + "at offset " + std::to_string(item.from) + ": " + item.reason;
    // The hint appears only where scanning is not already on and scannable() accepts the problem.
    if (!s.scan && scannable(item.problem)) text += "; the walk stops here (--scan looks for the next entry)";
    out.diag(text + "\n");
    return kExitWalk;
  }
  // The normal end of an archive comes through here, so callers can pass it in without a test of
  // their own.
  return kExitOk;
}

// Whatever is not cannotOpen gets the second text, so a new OpenStatus value needs its own branch
// here. Not to be called with ok.
void openFailed(OpenStatus status, const std::string& archive, Out& out) {
  out.diag(lead(archive) +
           (status == OpenStatus::cannotOpen ? "cannot open it (missing, unreadable or not a regular file)\n"
                                             : "not a PUX archive (no entry found)\n"));
}

// Opens `path` into `a`; when it cannot be opened, says why on stderr and
// gives false.
bool openOrSay(Archive& a, const std::string& path, const std::string& key, bool scan, Out& out) {
  const OpenStatus opened = a.open(path, key, scan);
  if (opened == OpenStatus::ok) return true;
  openFailed(opened, path, out);
  return false;
}

std::string password(const Settings& s) { return s.hasPassword ? s.password : std::string(); }

// The archive's path as given, and its bytes in hex: a path need not be
// UTF-8, and the JSON string shows what is not as U+FFFD.
void jsonArchive(JsonObject& o, const std::string& archive) {
  std::string hex;
  appendHex(hex, reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  o.string("archive", archive).string("archive_hex", hex);
}

// The JSON object of an entry, without its status.
void jsonEntry(JsonObject& o, const std::string& archive, const Item& item, const std::string* description) {
  jsonArchive(o, archive);
  // Meant for members, directories and unsupported entries: another kind would be labelled
  // "unsupported", and item.header is read without a test. The object stays open so that the
  // caller can add the status and then call end().
  o.string("kind", item.kind == Item::Kind::member        ? "member"
                   : item.kind == Item::Kind::directory   ? "directory"
                                                          : "unsupported");
  o.string("path", item.path).string("name", item.name);
  std::string hex;
  // The name field has a fixed size; only its first nameLength bytes belong in the hex.
  appendHex(hex, item.header->name.data(), item.nameLength);
  o.string("name_hex", hex).number("offset", item.offset).number("type", item.type);
  if (item.kind == Item::Kind::member) o.string("method", reader::methodName(item.type));
  else o.null("method");
  o.number("packed", item.header->compressedSize).number("unpacked", item.header->uncompressedSize);
  // Four hex digits and the terminator; a CRC of 0x2F becomes "002F".
  char crc[5];
  std::snprintf(crc, sizeof crc, "%04X", item.header->crc);
  o.string("crc", crc).number("dos_date", item.header->date).number("dos_time", item.header->time);
  const DosStamp stamp = decodeDosStamp(item.header->date, item.header->time);
  // The raw DOS numbers are already written above, so a stamp that is no real date still reaches
  // the reader while "time" becomes null.
  if (stamp.valid) {
    std::string iso;
    appendStamp(iso, stamp, 'T');
    o.string("time", iso);
  } else {
    o.null("time");
  }
  o.number("depth", item.depth);
  if (description != nullptr) o.string("description", *description);
  else o.null("description");
}

// Closes its object itself, unlike jsonEntry. Whatever is not skipped is labelled "stopped", so
// the callers keep items of kind end away from it.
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

// A description kept for the entry it stands before.
struct Pending {
  // text means something only while this is true. The flag is separate so that an empty
  // description still counts as one, and clearing it is enough to drop the description.
  bool held = false;
  std::string text;  // UTF-8
};

// The ratio of packed to unpacked bytes in percent, rounded; "-" for none.
std::string ratio(uint64_t packed, uint64_t unpacked) {
  if (unpacked == 0) return "-";
  // Rounds to the nearest percent in whole numbers by adding half the divisor: 2 of 3 bytes gives
  // (400 + 3) / 6 = 67. Packed data larger than its contents passes 100, so 3 for 2 gives 150. The
  // zero test above keeps the division defined.
  return std::to_string((packed * 200 + unpacked) / (2 * unpacked)) + "%";
}

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// ---- list -------------------------------------------------------------------

struct Tally {
  // Describes one archive, or in forEachArchive the sum of several. status also carries failures
  // to open and broken walks, so it can be nonzero while failed is 0.
  int status = kExitOk;
  uint64_t members = 0;
  uint64_t failed = 0;
};

// Formats the fixed columns into a buffer and appends the path afterwards, so the length of a path
// has no bearing on the buffer's size.
void longRow(std::string& line, const Item& item) {
  char row[160];
  const reader::EntryHeader& h = *item.header;
  std::string stamp;
  appendStamp(stamp, decodeDosStamp(h.date, h.time), ' ');
  // Counts on ten characters of date, one separator and then the time. substr(11) throws if the
  // text has fewer than 11 characters, so appendStamp has to keep that shape for stamps that are
  // not valid too.
  const std::string date = stamp.substr(0, 10), time = stamp.substr(11);
  if (item.kind == Item::Kind::directory) {
    // Sizes, ratio and CRC are left blank at full width so that the date stays in its column. The
    // three leading spaces put the word under the method names, which follow a two-digit number
    // and a space.
    std::snprintf(row, sizeof row, "%*s %*s %*s %-*s %-*s %-*s %-*s ", kPackedWidth, "", kUnpackedWidth, "",
                  kRatioWidth, "", kMethodWidth, "   directory", kDateWidth, date.c_str(), kTimeWidth, time.c_str(),
                  kCrcWidth, "");
  } else {
    char method[32];
    std::snprintf(method, sizeof method, "%2u %s", item.type, reader::methodName(item.type));
    char crc[5];
    std::snprintf(crc, sizeof crc, "%04X", h.crc);
    // The casts give the size fields the type that %lu expects, whatever integer type the header
    // uses.
    std::snprintf(row, sizeof row, "%*lu %*lu %*s %-*s %-*s %-*s %-*s ", kPackedWidth,
                  static_cast<unsigned long>(h.compressedSize), kUnpackedWidth,
                  static_cast<unsigned long>(h.uncompressedSize), kRatioWidth,
                  ratio(h.compressedSize, h.uncompressedSize).c_str(), kMethodWidth, method, kDateWidth,
                  date.c_str(), kTimeWidth, time.c_str(), kCrcWidth, crc);
  }
  line += row;
  appendEscaped(line, item.path);
  if (item.kind == Item::Kind::directory) line.push_back('/');
  line.push_back('\n');
}

void descriptionRow(std::string& line, const std::string& text) {
  line.append(kNameColumn, ' ');
  appendEscaped(line, text);
  line.push_back('\n');
}

// Lists one archive from its headers alone, without decoding a member. A description item is held
// in pending until the next item shows whether an entry follows; if one does, the two are written
// together.
Tally listArchive(Run& run, const std::string& path, size_t index, Out& out) {
  const Settings& s = run.settings;
  Tally tally;
  Archive a;
  if (!openOrSay(a, path, password(s), s.scan, out)) {
    tally.status = kExitUsage;
    return tally;
  }
  const bool several = s.operands.size() > 1;
  std::string line;
  // Quiet drops the headings here and the totals at the end; the entries themselves are still
  // written.
  if (!s.json && !s.quiet) {
    if (several) {
      if (index > 0) line += "\n";
      appendEscaped(line, path);
      line += ":\n";
    }
    if (s.longList) {
      char row[160];
      std::snprintf(row, sizeof row, "%*s %*s %*s %-*s %-*s %-*s %-*s Name\n", kPackedWidth, "Packed",
                    kUnpackedWidth, "Unpacked", kRatioWidth, "Ratio", kMethodWidth, "Method", kDateWidth, "Date",
                    kTimeWidth, "Time", kCrcWidth, "CRC");
      line += row;
      line += "---------- ---------- ----- ------------ ---------- -------- ---- ----\n";
    }
    out.data(line);
  }
  Pending pending;
  uint64_t packed = 0, unpacked = 0, directories = 0;
  // A description that no entry followed stands alone.
  auto flushPending = [&](uint64_t offset) {
    if (!pending.held) return;
    pending.held = false;
    line.clear();
    // In the short listing neither branch applies, so a description that stands alone adds no text
    // there.
    if (s.json) {
      JsonObject o(line);
      jsonArchive(o, path);
      o.string("kind", "description").number("offset", offset);
      o.string("description", pending.text);
      o.end();
    } else if (s.longList) {
      descriptionRow(line, pending.text);
    }
    out.data(line);
  };
  for (;;) {
    const Item item = a.next();
    line.clear();
    switch (item.kind) {
      case Item::Kind::member:
      case Item::Kind::directory:
      case Item::Kind::unsupported: {
        // Points into pending.text, which stays unchanged until a later description item, so the
        // pointer holds for the whole of this case.
        const std::string* description = pending.held ? &pending.text : nullptr;
        if (item.kind == Item::Kind::directory) {
          ++directories;
        } else {
          ++tally.members;
          // Entries with an unsupported method count towards the totals as well, since the sizes
          // come from the header; only directories are left out.
          packed += item.header->compressedSize;
          unpacked += item.header->uncompressedSize;
        }
        if (item.kind == Item::Kind::unsupported) {
          ++tally.failed;
          tally.status = worse(tally.status, kExitMembers);
          out.diag(lead(path) + escaped(item.path) + ": unsupported method " + std::to_string(item.type) +
                   ", passed over\n");
        }
        if (s.json) {
          JsonObject o(line);
          jsonEntry(o, path, item, description);
          // Finds where the entry's data should end and compares that with the size of the file.
          // Data ending exactly at the file's end is "ok"; one byte further is "cut-short".
          const bool cut = item.kind != Item::Kind::directory &&
                           item.offset + reader::kEntryHeadSize + reader::kHeaderSize + item.header->compressedSize >
                               a.fileSize();
          o.string("status", item.kind == Item::Kind::unsupported ? "unsupported" : cut ? "cut-short" : "ok");
          o.end();
        } else if (s.longList) {
          longRow(line, item);
          if (description != nullptr) descriptionRow(line, *description);
        } else {
          appendEscaped(line, item.path);
          if (item.kind == Item::Kind::directory) line.push_back('/');
          line.push_back('\n');
        }
        pending.held = false;
        out.data(line);
        break;
      }
      case Item::Kind::description:
        // Of two descriptions in a row, the first has no entry of its own and is written alone
        // before the second takes its place.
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
    // A break inside the switch leaves only the switch, so the end of the walk has to be tested
    // out here.
    if (item.kind == Item::Kind::end || item.kind == Item::Kind::stopped) break;
  }
  if (s.longList && !s.json && !s.quiet) {
    line = "---------- ---------- -----\n";
    char row[64];
    std::snprintf(row, sizeof row, "%*llu %*llu %*s ", kPackedWidth, static_cast<unsigned long long>(packed),
                  kUnpackedWidth, static_cast<unsigned long long>(unpacked), kRatioWidth,
                  ratio(packed, unpacked).c_str());
    line += row;
    // The three fields and their spaces normally take 28 characters, so 38 more reach the name
    // column. Even with huge totals snprintf keeps the row to 63 characters, below the 66 of
    // kNameColumn, so the subtraction cannot wrap.
    line.append(kNameColumn - std::strlen(row), ' ');
    line += plural(tally.members, "file", "files");
    if (directories > 0) line += ", " + plural(directories, "directory", "directories");
    line += "\n";
    out.data(line);
  }
  return tally;
}

// ---- test -------------------------------------------------------------------

// Sums the sizes the headers state for the members, for the progress line.
uint64_t statedTotal(const std::string& path, const Settings& s) {
  // Uses an Archive of its own so that the caller's walk keeps its place. The price is a second
  // pass over the entries, which the callers pay only when progress is shown. A failed open gives
  // 0, and a walk that stops early gives the sum so far.
  Archive a;
  if (a.open(path, {}, s.scan) != OpenStatus::ok) return 0;
  uint64_t total = 0;
  for (;;) {
    const Item item = a.next();
    if (item.kind == Item::Kind::member) total += item.header->uncompressedSize;
    if (item.kind == Item::Kind::end || item.kind == Item::Kind::stopped) return total;
  }
}

// Decodes each member into a sink that accepts and drops the bytes, so that the verdict is the
// only result. The unnamed index is there because the signature has to match ArchiveWork.
Tally testArchive(Run& run, const std::string& path, size_t, Out& out) {
  const Settings& s = run.settings;
  Tally tally;
  Archive a;
  if (!openOrSay(a, path, password(s), s.scan, out)) {
    tally.status = kExitUsage;
    return tally;
  }
  Progress* progress = run.progress.enabled() ? &run.progress : nullptr;
  if (progress != nullptr) progress->begin(path, statedTotal(path, s));
  // Needs the open archive for its size. Each archive gets its own, so one that uses up its
  // default cap leaves the others theirs.
  Allowance allowance(run, a.fileSize());
  uint64_t skipped = 0;
  bool complete = false;
  Pending pending;
  std::string line;
  for (;;) {
    const Item item = a.next();
    line.clear();
    if (item.kind == Item::Kind::member || item.kind == Item::Kind::unsupported) {
      ++tally.members;
      Verdict verdict = Verdict::ok;
      std::string reason;
      if (item.kind == Item::Kind::member) {
        verdict = decodeMember(allowance, a.reader(), *item.header, progress,
                               [](std::span<const uint8_t>) { return true; });
        reason = verdictText(verdict);
      } else {
        reason = "unsupported method " + std::to_string(item.type);
      }
      // The kind is tested too, because an unsupported entry is not decoded and its verdict is
      // still ok.
      const bool good = item.kind == Item::Kind::member && verdict == Verdict::ok;
      if (!good) {
        ++tally.failed;
        tally.status = worse(tally.status, kExitMembers);
      }
      // A result goes to one place: the JSON object, a text line, or under quiet a diagnostic for
      // failures alone.
      if (s.json) {
        JsonObject o(line);
        jsonEntry(o, path, item, pending.held ? &pending.text : nullptr);
        o.string("status", item.kind == Item::Kind::unsupported ? "unsupported" : verdictWord(verdict));
        o.end();
        out.data(line);
      } else if (!s.quiet) {
        line = good ? "OK " : "FAILED ";
        appendEscaped(line, item.path);
        if (!good) line += ": " + reason;
        line += "\n";
        out.data(line);
      } else if (!good) {
        out.diag(lead(path) + escaped(item.path) + ": " + reason + "\n");
      }
      pending.held = false;
      // Leaving here keeps complete false, so the closing line says that the archive was not read
      // to its end.
      if (verdict == Verdict::limit) {
        out.diag(lead(path) + allowance.reached());
        break;
      }
      continue;
    }
    switch (item.kind) {
      case Item::Kind::directory:
        if (s.json) {
          JsonObject o(line);
          jsonEntry(o, path, item, pending.held ? &pending.text : nullptr);
          o.string("status", "ok");
          o.end();
          out.data(line);
        }
        pending.held = false;
        break;
      case Item::Kind::description:
        pending.held = true;
        pending.text.assign(item.text);
        break;
      case Item::Kind::skipped:
        // The stretch runs from `from` up to but not including `to`: 100 to 160 adds 60 bytes.
        // What lies before the archive is reported but not counted as skipped.
        if (!item.stub) skipped += item.to - item.from;
        [[fallthrough]];
      case Item::Kind::stopped:
        tally.status = worse(tally.status, reportWalk(item, s, path, out));
        if (s.json) {
          jsonWalk(line, path, item);
          out.data(line);
        }
        break;
      case Item::Kind::end:
        complete = true;
        break;
      default:
        break;
    }
    if (item.kind == Item::Kind::end || item.kind == Item::Kind::stopped) break;
  }
  if (!s.json && !s.quiet) {
    line.clear();
    appendEscaped(line, path);
    line += ": " + plural(tally.members, "member", "members") + ", " + std::to_string(tally.failed) + " failed";
    if (skipped > 0) line += ", " + plural(skipped, "byte", "bytes") + " skipped";
    if (!complete) line += ", not read to its end";
    line += "\n";
    out.data(line);
  }
  return tally;
}

// ---- list and test over several archives ------------------------------------

using ArchiveWork = Tally (*)(Run&, const std::string&, size_t, Out&);

// Runs work on each archive and adds up the tallies. On several threads, work is called at the
// same moment with the same Run, so whatever it changes there must bear that; the count of output
// bytes does, as Run::take updates it atomically.
Tally forEachArchive(Run& run, ArchiveWork work) {
  const std::vector<std::string>& archives = run.settings.operands;
  Tally total;
  auto add = [&total](const Tally& t) {
    total.status = worse(total.status, t.status);
    total.members += t.members;
    total.failed += t.failed;
  };
  // More threads than archives would find nothing to do: 8 jobs for 3 archives start 3. Zero jobs,
  // like one, take the sequential path below.
  const size_t threads = std::min<size_t>(run.settings.jobs, archives.size());
  if (threads <= 1) {
    for (size_t i = 0; i < archives.size(); ++i) {
      Out out(true, &run.progress);
      add(work(run, archives[i], i, out));
    }
    return total;
  }
  // Each thread takes the next archive and collects its texts; this thread
  // writes them out in the order of the arguments.  A thread that runs out
  // of memory marks its archive; no archive is taken after it, and the run
  // ends as out of memory once the threads are done.
  struct Slot {
    // The slot's fields are filled under the mutex. This pointer is null after a memory failure
    // and again once the writing thread has taken the output.
    std::unique_ptr<Out> out;
    Tally tally;
    bool done = false;
    bool outOfMemory = false;
  };
  std::vector<Slot> slots(archives.size());
  std::mutex mutex;
  std::condition_variable ready;
  size_t next = 0;
  bool outOfMemory = false;
  const auto worker = [&] {
    for (;;) {
      size_t i = 0;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        // Test and increment happen under one lock, so no two workers can take the same archive.
        if (next >= archives.size() || outOfMemory) return;
        i = next++;
      }
      std::unique_ptr<Out> out;
      Tally tally;
      bool failed = false;
      // Only a lack of memory is handled here. On a pool thread any other exception would escape
      // the thread function and end the program, so work must not throw one.
      try {
        out = std::make_unique<Out>(false, nullptr);
        tally = work(run, archives[i], i, *out);
      } catch (const std::bad_alloc&) {
        if (out != nullptr) out->discard();
        out.reset();
        failed = true;
      }
      const std::lock_guard<std::mutex> lock(mutex);
      // Filled and marked done under the same lock, so the waiting thread sees either a finished
      // slot or an untouched one.
      slots[i].out = std::move(out);
      slots[i].tally = tally;
      slots[i].done = true;
      slots[i].outOfMemory = failed;
      if (failed) outOfMemory = true;
      ready.notify_all();
    }
  };
  // A thread the system refuses (a limit on processes) leaves the work to
  // those that started, or to this thread alone.
  std::vector<std::thread> pool;
  // Makes the room before the first thread starts, so emplace_back need not reallocate. An
  // exception from that would destroy running, unjoined threads, which ends the program.
  pool.reserve(threads);
  for (size_t t = 0; t < threads; ++t) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  // Runs to completion on this thread before the loop below starts, so the waits there find their
  // slots already settled.
  if (pool.empty()) worker();
  for (size_t i = 0; i < archives.size(); ++i) {
    std::unique_ptr<Out> out;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Wakes for a finished slot, or when none can come: after a memory failure the indexes from
      // next onwards are not taken, and waiting for one of them would not end.
      ready.wait(lock, [&] { return slots[i].done || (outOfMemory && i >= next); });
      if (!slots[i].done || slots[i].outOfMemory) break;
      out = std::move(slots[i].out);
      add(slots[i].tally);
    }
    // Done outside the lock, so workers can go on storing results while this thread writes.
    out->flush();
  }
  // The workers use slots, mutex and next by reference, so they must be finished before this
  // function leaves, and before the slots are read below without the lock.
  for (std::thread& t : pool) t.join();
  if (outOfMemory) {
    // The archives behind the one that ran out are not written.
    for (Slot& slot : slots)
      if (slot.out != nullptr) slot.out->discard();
    // An exception does not pass from one thread to another by itself, so the failure a worker
    // recorded is raised again here for the caller.
    throw std::bad_alloc();
  }
  return total;
}

// ---- extract ----------------------------------------------------------------

// A directory level of the archive, entered in the output tree only when
// something in it is written.
struct Level {
  // Kept in its raw form because enterDirectory may need it much later, when the first member
  // inside is written.
  std::array<uint8_t, reader::kNameSize> name;
  // Handed to leaveDirectory when the level closes, after its contents have been written.
  uint16_t date, time;
  // Levels are entered from the outside in, so the entered ones always come first in the stack.
  bool entered;
  bool refused;  // its name is unsafe: nothing inside it is written
};

// Carries the policy through the untyped context pointer of openMember's callback.
struct Decider {
  OverwritePolicy* policy;
};

// context must point to a Decider that outlives the call; extractArchive keeps one for the whole
// walk.
bool decideReplace(void* context, const char* path) {
  return static_cast<Decider*>(context)->policy->replace(escaped(path));
}

// Directory levels extract follows: the writer's, less its base level.
constexpr unsigned kExtractDepth = writer::kMaxLevels - 1;

// Walks the archive once and writes the selected members below the output directory. The levels
// stack follows the archive's nesting, while the writer moves only through the entered part of it;
// the two have to stay in step, or files land in the wrong directory.
int extractArchive(Run& run, Out& out) {
  const Settings& s = run.settings;
  const std::string& path = s.operands[0];
  Archive a;
  if (!openOrSay(a, path, password(s), s.scan, out)) return kExitUsage;
  a.limitDepth(kExtractDepth);
  std::string typed;
  if (s.hasDirectory) {
    if (!writer::makeOutputPath(s.directory.c_str())) {
      out.diag(std::string(kProgram) + "cannot make the directory " + escaped(s.directory) + "\n");
      return kExitUsage;
    }
    typed = s.directory;
    if (typed.back() != '/') typed.push_back('/');
    // Measured after the slash is added, so the check covers the exact text given to the writer.
    if (typed.size() >= writer::kTypedPathRoom) {
      out.diag(std::string(kProgram) + "the directory's path is too long\n");
      return kExitUsage;
    }
  }
  std::vector<std::string> patterns(s.operands.begin() + 1, s.operands.end());
  // Operand 0 is the archive itself; only those after it are patterns.
  Selection selection(patterns, s.excludes);
  Progress* progress = run.progress.enabled() ? &run.progress : nullptr;
  if (progress != nullptr) progress->begin(path, statedTotal(path, s));

  Allowance allowance(run, a.fileSize());
  auto writer = std::make_unique<writer::DiskWriter>();
  writer->start(typed.c_str(), host::identify(a.descriptor()));
  OverwritePolicy policy(s.overwrite, out, run.progress);
  Decider decider{&policy};
  std::vector<Level> levels;
  int status = kExitOk;
  uint64_t extracted = 0, failed = 0, kept = 0;
  std::string line;

  // Enters the levels not entered yet; false when one of them is refused.
  auto enterLevels = [&]() {
    // Goes from the outermost level inwards and stops at the first refusal. With a entered and b
    // refused in a/b/c, it gives false at b without trying c, and so it does for later members,
    // because the refusal is remembered.
    for (Level& level : levels) {
      if (level.refused) return false;
      if (level.entered) continue;
      if (writer->enterDirectory(level.name.data()) != writer::Status::Ok) {
        level.refused = true;
        return false;
      }
      level.entered = true;
    }
    return true;
  };
  auto fail = [&](const Item& item, const std::string& why) {
    ++failed;
    status = worse(status, kExitMembers);
    out.diag(lead(path) + escaped(item.path) + ": " + why + "\n");
  };

  bool stop = false;
  while (!stop) {
    const Item item = a.next();
    switch (item.kind) {
      case Item::Kind::directory: {
        // No level is pushed with junkPaths, and directoryEnd makes the same test, so pushes and
        // pops stay matched.
        if (s.junkPaths) break;
        Level level{};
        level.name = item.header->name;
        level.date = item.header->date;
        level.time = item.header->time;
        levels.push_back(level);
        // Entering at once creates a selected directory even if it turns out to be empty. The test
        // of back() limits the message to the directory that was itself refused; one nested below
        // it also fails but adds no second message.
        if (selection.selects(item.path) && !enterLevels() && levels.back().refused) {
          // Not a member: the run's status shows it, the count of failed
          // members does not.
          status = worse(status, kExitMembers);
          out.diag(lead(path) + escaped(item.path) + ": unsafe directory name, nothing inside it is written\n");
        }
        break;
      }
      case Item::Kind::directoryEnd:
        if (s.junkPaths || levels.empty()) break;
        // A level that was not entered never moved the writer, so it must not be left either. The
        // test for an empty stack above covers an end without a matching start.
        if (levels.back().entered) (void)writer->leaveDirectory(levels.back().time, levels.back().date);
        levels.pop_back();
        break;
      case Item::Kind::unsupported:
        if (selection.selects(item.path)) fail(item, "unsupported method " + std::to_string(item.type) + ", not extracted");
        break;
      case Item::Kind::member: {
        // Asked before enterLevels, so a member that was not selected creates no directories.
        if (!selection.selects(item.path)) break;
        if (!s.junkPaths && !enterLevels()) {
          fail(item, "its directory's name is unsafe, not extracted");
          break;
        }
        writer::OutputFile file;
        const writer::Status opening = writer->openMember(item.header->name.data(), decideReplace, &decider, file);
        // Leaving an existing file in place is a choice, not a failure: it is counted as kept and
        // the status stays as it is.
        if (opening == writer::Status::Declined) {
          ++kept;
          if (!s.quiet) out.data("kept " + escaped(item.path) + "\n");
          break;
        }
        if (opening == writer::Status::Unsafe) {
          fail(item, "unsafe name, not extracted");
          break;
        }
        if (opening != writer::Status::Ok) {
          fail(item, "cannot create " + escaped(writer->path()));
          break;
        }
        const Verdict verdict = decodeMember(allowance, a.reader(), *item.header, progress,
                                             [&](std::span<const uint8_t> b) { return file.write(b); });
        if (verdict == Verdict::ok) {
          // The member takes its name (and replaces the file there) only now.
          const writer::Status closed = file.finish(item.header->time, item.header->date);
          // Good data is not enough, as the closing step can fail too. Only Ok from finish()
          // counts the member as extracted.
          if (closed == writer::Status::WriteFailed) {
            fail(item, "write error, removed");
          } else if (closed != writer::Status::Ok) {
            fail(item, "cannot create " + escaped(writer->path()) + ", removed");
          } else {
            ++extracted;
            if (!s.quiet) out.data("extracted " + escaped(item.path) + "\n");
          }
          break;
        }
        // A file that could not be written is not kept: it is not the member's.
        const writer::Status discarded = file.discard(s.keepDamaged && verdict != Verdict::writeFailed);
        std::string why = verdictText(verdict);
        if (discarded == writer::Status::Kept) why += ", kept as " + escaped(writer->path());
        else if (discarded == writer::Status::Ok) why += ", removed";
        else why += ", and it cannot be removed";
        fail(item, why);
        // Sets stop instead of returning, so that open directories are still closed and the
        // summary is still written.
        if (verdict == Verdict::limit) {
          out.diag(lead(path) + allowance.reached());
          stop = true;
        }
        break;
      }
      case Item::Kind::description:
        break;
      case Item::Kind::skipped:
      case Item::Kind::stopped:
      case Item::Kind::end:
        status = worse(status, reportWalk(item, s, path, out));
        stop = item.kind != Item::Kind::skipped;
        break;
    }
  }
  // Directories the archive left open get their dates too, innermost first.
  while (!levels.empty()) {
    if (levels.back().entered) (void)writer->leaveDirectory(levels.back().time, levels.back().date);
    levels.pop_back();
  }
  writer->finish();
  for (const std::string& unused : selection.unused()) {
    // A pattern that matched nothing makes the run fail even if all the other members came out
    // well.
    status = worse(status, kExitMembers);
    out.diag(lead(path) + "no member matches " + escaped(unused) + "\n");
  }
  if (!s.quiet) {
    line.clear();
    appendEscaped(line, path);
    line += ": " + std::to_string(extracted) + " extracted, " + std::to_string(failed) + " failed";
    if (kept > 0) line += ", " + std::to_string(kept) + " kept";
    line += "\n";
    out.data(line);
  }
  return status;
}

// ---- cat --------------------------------------------------------------------

int catMembers(Run& run, Out& out) {
  // Starts a new walk for each argument, so a member matched by two arguments is written twice and
  // charged twice to the shared allowance.
  const Settings& s = run.settings;
  const std::string& path = s.operands[0];
  if (run.outputClosed) {
    out.diag(std::string(kProgram) + "standard output is closed: cat has nowhere to write\n");
    return kExitUsage;
  }
  int status = kExitOk;
  // The members asked for share the archive's allowance.
  std::unique_ptr<Allowance> allowance;
  // Each member argument in its turn, so the bytes come in the order asked.
  for (size_t m = 1; m < s.operands.size(); ++m) {
    Archive a;
    if (!openOrSay(a, path, password(s), false, out)) return kExitUsage;
    if (allowance == nullptr) allowance = std::make_unique<Allowance>(run, a.fileSize());
    Selection selection({s.operands[m]}, {});
    bool stop = false;
    while (!stop) {
      const Item item = a.next();
      if (item.kind == Item::Kind::member && selection.selects(item.path)) {
        const Verdict verdict = decodeMember(*allowance, a.reader(), *item.header, nullptr, [&](std::span<const uint8_t> b) {
          out.data(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
          // Asked after each piece, so a failed write ends the member at that block with
          // writeFailed.
          return !out.failed();
        });
        if (verdict != Verdict::ok) {
          status = worse(status, kExitMembers);
          out.diag(lead(path) + escaped(item.path) + ": " + verdictText(verdict) + "\n");
          if (verdict == Verdict::limit) out.diag(lead(path) + allowance->reached());
          // After these two verdicts nothing more could be written. After any other, the walk goes
          // on to the next match.
          if (verdict == Verdict::limit || verdict == Verdict::writeFailed) return status;
        }
      } else if (item.kind == Item::Kind::unsupported && selection.selects(item.path)) {
        status = worse(status, kExitMembers);
        out.diag(lead(path) + escaped(item.path) + ": unsupported method " + std::to_string(item.type) + "\n");
      } else if (item.kind == Item::Kind::skipped || item.kind == Item::Kind::stopped || item.kind == Item::Kind::end) {
        status = worse(status, reportWalk(item, s, path, out));
        stop = item.kind != Item::Kind::skipped;
      }
    }
    for (const std::string& unused : selection.unused()) {
      status = worse(status, kExitMembers);
      out.diag(lead(path) + "no member matches " + escaped(unused) + "\n");
    }
  }
  return status;
}

}  // namespace

// The test by division keeps the product from overflowing; where it would, the cap is UINT64_MAX.
// An archive of 500,000 bytes scales to 500,000,000, below the floor, and gets 1,073,741,824; one
// of 2,000,000 bytes gets 2,000,000,000.
uint64_t defaultOutputCap(uint64_t archiveSize) {
  const uint64_t scaled =
      archiveSize > UINT64_MAX / kDefaultOutputRatio ? UINT64_MAX : archiveSize * kDefaultOutputRatio;
  return std::max(kDefaultOutputFloor, scaled);
}

// Grants what is left of the run-wide limit, up to the amount wanted: with a limit of 1000, 900
// used and 300 wanted, it gives 100. Grants are not returned, so bytes charged for a failed member
// stay spent.
uint64_t Run::take(uint64_t want) {
  const uint64_t cap = settings.maxOutput;
  uint64_t used = used_.load(std::memory_order_relaxed);
  for (;;) {
    // The inner min keeps the subtraction from wrapping if used were ever above the cap.
    const uint64_t granted = std::min(want, cap - std::min(cap, used));
    if (granted == 0) return 0;
    // On failure, used is reloaded with the current value and the grant worked out afresh, so two
    // threads cannot both take the last bytes. Relaxed order is enough because the counter guards
    // no other data.
    if (used_.compare_exchange_weak(used, used + granted, std::memory_order_relaxed)) return granted;
  }
}

int runCommand(Run& run) {
  const Settings& s = run.settings;
  switch (s.command) {
    case Command::list:
    case Command::test: {
      const bool testing = s.command == Command::test;
      const Tally total = forEachArchive(run, testing ? testArchive : listArchive);
      // With a single archive the closing line from testArchive already says the same.
      if (testing && !s.json && !s.quiet && s.operands.size() > 1) {
        Out out(true, &run.progress);
        out.data("total: " + plural(s.operands.size(), "archive", "archives") + ", " +
                 plural(total.members, "member", "members") + ", " + std::to_string(total.failed) + " failed\n");
      }
      return total.status;
    }
    case Command::extract: {
      Out out(true, &run.progress);
      return extractArchive(run, out);
    }
    case Command::cat: {
      Out out(true, nullptr);
      return catMembers(run, out);
    }
    // Leaves the switch and ends as a usage error, since there is nothing to run.
    case Command::none: break;
  }
  return kExitUsage;
}

}  // namespace brimle::tool
