// cat: writes the decoded bytes of the members asked for to standard output.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "frontends/tool/commands.h"
#include "frontends/tool/decode.h"
#include "frontends/tool/messages.h"
#include "frontends/tool/patterns.h"
#include "frontends/tool/records.h"

namespace brimle::tool {

// Walks the archive once for each member argument, with a fresh Archive and a Selection holding
// that one pattern, and passes the matching members' decoded bytes straight to the output. The
// Allowance alone outlives a walk, so all arguments draw on one budget. A damaged or unsupported
// member raises the status through worse() and the walk goes on, while a reached limit or a failed
// write returns at once.
int catMembers(Run& run, Out& out) {
  using say::words;
  const Settings& s = run.settings;
  const std::string& path = s.operands[0];
  if (run.outputClosed) {
    out.diag(say::program({words("standard output is closed: cat has nowhere to write")}));
    return kExitUsage;
  }
  int status = kExitOk;
  // The members asked for share the archive's allowance.
  std::unique_ptr<Allowance> allowance;
  // Each member argument in its turn, so the bytes come in the order asked.
  for (size_t m = 1; m < s.operands.size(); ++m) {
    Archive a;
    if (!openOrSay(a, path, s, false, out)) return kExitUsage;
    // Waits for the first successful open because the allowance is worked out from the archive's
    // size.
    if (allowance == nullptr) allowance = std::make_unique<Allowance>(run, a.fileSize());
    Selection selection({s.operands[m]}, {});
    bool stop = false;
    while (!stop) {
      const Item item = a.next();
      if (item.kind == Item::Kind::member && selection.selects(item.path)) {
        const Verdict verdict = decodeMember(*allowance, a.handle(), *item.entry, nullptr, [&](std::span<const uint8_t> b) {
          out.data(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
          // Giving false tells the decoder that the bytes could not be written, so a closed pipe
          // does not keep it decoding.
          return !out.failed();
        });
        if (verdict != Verdict::ok) {
          status = worse(status, kExitMembers);
          out.diag(say::member(path, item.path, {words(verdictText(verdict))}));
          if (verdict == Verdict::limit) out.diag(allowance->reached(path));
          if (verdict == Verdict::limit || verdict == Verdict::writeFailed) return status;
        }
      } else if (item.kind == Item::Kind::unsupported && selection.selects(item.path)) {
        status = worse(status, kExitMembers);
        out.diag(say::unsupportedMethod(path, item.path, item.type, ""));
      } else if (item.kind == Item::Kind::skipped || item.kind == Item::Kind::stopped || item.kind == Item::Kind::end) {
        status = worse(status, reportWalk(item, s, path, out));
        // A skipped stretch is only reported; entries may follow it, so the walk goes on.
        stop = item.kind != Item::Kind::skipped;
      }
    }
    for (const std::string& unused : selection.unused()) {
      status = worse(status, kExitMembers);
      out.diag(say::noMemberMatches(path, unused));
    }
  }
  return status;
}

}  // namespace brimle::tool
