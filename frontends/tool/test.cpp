// test: decodes every member to nowhere and gives its verdict.
#include <cstdio>
#include <span>
#include <string>

#include "frontends/tool/commands.h"
#include "frontends/tool/decode.h"
#include "frontends/tool/messages.h"
#include "frontends/tool/records.h"

namespace brimle::tool {

// Walks one archive from front to back, decoding each member into a sink that drops the bytes and
// turning every walk step into a text line or JSON object. A description is held until the next
// member or directory takes it. Statuses are merged with worse(), so a good member after a bad one
// cannot lower the result. The walk ends at the end item, at a stopped item or when a member hits
// the output limit; only the end item makes it complete.
Tally testArchive(Run& run, const std::string& path, size_t, Out& out) {
  using say::outside;
  using say::words;
  const Settings& s = run.settings;
  Archive a;
  if (!openOrSay(a, path, s, s.scan, out)) return Tally::unopened();
  Tally tally;
  Progress* progress = out.progress();
  // The stated sizes are summed only when there is a progress line to feed.
  if (progress != nullptr) progress->begin(path, statedTotal(path, s));
  Allowance allowance(run, a.fileSize());
  uint64_t skipped = 0, whole = 0, wrong = 0;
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
      // The CRC of the bytes that came out, as 4 hex digits; empty when the
      // library has none (the member stopped before its end).
      char computed[5] = "";
      // The CRC is asked for after decodeMember, since it belongs to the bytes just decoded. A CRC
      // of 0x1F is kept as "001F", which with its terminator fills the five chars.
      if (item.kind == Item::Kind::member) {
        verdict = decodeMember(allowance, a.handle(), *item.entry, progress,
                               [](std::span<const uint8_t>) { return true; });
        uint16_t crc = 0;
        if (brimle_member_crc(a.handle(), &crc) == BRIMLE_OK) std::snprintf(computed, sizeof computed, "%04X", crc);
        reason = verdictText(verdict);
        if (verdict == Verdict::ok) ++whole;
        if (failedChecks(verdict)) ++wrong;
        if (verdict == Verdict::crc) {
          char stored[5];
          std::snprintf(stored, sizeof stored, "%04X", item.entry->crc);
          reason += std::string(" (stored ") + stored + ", computed " + computed + ")";
        }
      } else {
        reason = "unsupported method " + std::to_string(item.type);
      }
      // An unsupported member keeps the initial verdict ok, so the kind has to be tested as well.
      const bool good = item.kind == Item::Kind::member && verdict == Verdict::ok;
      if (!good) {
        ++tally.failed;
        tally.status = worse(tally.status, kExitMembers);
      }
      // JSON takes precedence over quiet; quiet text mode reports failures alone, as diagnostics.
      if (s.json) {
        JsonObject o(line);
        jsonEntry(o, path, item, pending.held ? &pending.text : nullptr);
        o.string("status", item.kind == Item::Kind::unsupported ? "unsupported" : verdictWord(verdict));
        if (computed[0] != '\0') o.string("crc_computed", computed);
        else o.null("crc_computed");
        o.end();
        out.data(line);
      } else if (!s.quiet) {
        out.data(good ? say::line({words("OK "), outside(item.path)})
                      : say::line({words("FAILED "), outside(item.path), words(": "), words(reason)}));
      } else if (!good) {
        out.diag(say::member(path, item.path, {words(reason)}));
      }
      // Cleared in every output mode, so that a description is never attached to a second entry.
      pending.held = false;
      // The member that met the limit is already counted and reported as failed here.
      if (verdict == Verdict::limit) {
        out.diag(allowance.reached(path));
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
        // The range is half-open: from 100 to 130 adds 30 bytes. A stub is left out of the sum.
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
    // A break inside the switch leaves only the switch, so the loop is ended here.
    if (item.kind == Item::Kind::end || item.kind == Item::Kind::stopped) break;
  }
  // One member that decodes whole is enough to suppress the hint.
  if (wrong > 0 && whole == 0) out.diag(say::passwordHint(path, s.hasPassword));
  if (!s.json && !s.quiet) {
    std::string summary = say::plural(tally.members, "member", "members") + ", " + std::to_string(tally.failed) +
                          " failed";
    if (skipped > 0) summary += ", " + say::plural(skipped, "byte", "bytes") + " skipped";
    if (!complete) summary += ", not read to its end";
    out.data(say::line({outside(path), words(": "), words(summary)}));
  }
  return tally;
}

}  // namespace brimle::tool
