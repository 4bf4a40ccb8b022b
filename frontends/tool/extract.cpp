// extract: writes the selected members through the C library's extraction,
// which owns every rule of the output tree.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "frontends/tool/commands.h"
#include "frontends/tool/decode.h"
#include "frontends/tool/messages.h"
#include "frontends/tool/patterns.h"
#include "frontends/tool/prompt.h"
#include "frontends/tool/records.h"

namespace brimle::tool {

namespace {

using say::outside;
using say::words;

// What one extraction call came to, from the library's result callback.
struct Report {
  // The five pointers are borrowed, and extractArchive sets them before the first library call.
  // The callbacks use them unchecked, except progress, which is null when no progress line is
  // shown.
  Run* run = nullptr;
  Out* out = nullptr;
  OverwritePolicy* policy = nullptr;
  Progress* progress = nullptr;
  const std::string* archive = nullptr;
  // Changed only through worse(), so a later success cannot hide an earlier failure.
  int status = kExitOk;
  // Their sum also tells extractArchive whether any member has been settled yet.
  uint64_t extracted = 0, failed = 0, kept = 0;
  uint64_t wrong = 0;  // members whose bytes failed their checks
  uint64_t shown = 0;  // bytes of the current member counted for the progress line
  // Set when the output cap stops a member; extractArchive looks at it after each item and ends
  // the walk.
  bool limited = false;
  // The question about the current member: asked before (the name in
  // `name` is the last new name given), and the library's buffer for a new name.
  bool asked = false;
  std::string name;
  // The library reads the new name from here, so the Report must stay in place while the options
  // point to it.
  char newName[BRIMLE_EXTRACT_NAME_MAX + 1] = {};
};

// Answers the library's question about a path that is taken. It can be asked again for the same
// member when the new name is taken too; r.asked and r.name carry the earlier answer from one call
// to the next.
int ask(void* user, const brimle_entry* entry, const char* path) {
  Report& r = *static_cast<Report*>(user);
  const bool first = !r.asked;
  // Starting from the member's own name lets result tell a rename by comparing the two names
  // afterwards.
  if (first) r.name.assign(reinterpret_cast<const char*>(entry->raw_name));
  r.asked = true;
  std::string chosen;
  switch (r.policy->decide(path, r.name, first, sizeof r.newName, chosen)) {
    case Decision::replace: return BRIMLE_REPLACE_YES;
    case Decision::keep: return BRIMLE_REPLACE_NO;
    case Decision::rename: break;
  }
  r.name = chosen;
  // The extra byte is the terminating NUL, so the name may have at most BRIMLE_EXTRACT_NAME_MAX
  // bytes; decide is told the size of the buffer.
  std::memcpy(r.newName, chosen.c_str(), chosen.size() + 1);
  return BRIMLE_REPLACE_RENAME;
}

// The library reports a running total for the member, while the progress line wants steps: totals
// of 4096 and then 10000 advance it by 4096 and 5904.
void advance(void* user, const brimle_entry*, uint64_t written, uint64_t) {
  Report& r = *static_cast<Report*>(user);
  if (r.progress != nullptr && written > r.shown) r.progress->advance(written - r.shown);
  r.shown = written;
}

// Settles one member: clears what was held for it, adds it to one of extracted, failed or kept,
// and prints its line.
void result(void* user, const brimle_extract_result* x) {
  Report& r = *static_cast<Report*>(user);
  // Reset ahead of the early return below, so that the next member's bytes are counted from zero
  // on every path.
  r.shown = 0;
  // A member written under a new name says where it went.
  const bool renamed = r.asked && r.name != reinterpret_cast<const char*>(x->entry->raw_name);
  // Cleared only after `renamed` has been worked out from it; the next member's first question
  // then counts as a first one.
  r.asked = false;
  const std::string& archive = *r.archive;
  const brimle_entry& e = *x->entry;
  // A string_view must not be built from a null pointer, so a missing path becomes an empty one.
  const std::string_view path = e.path != nullptr ? e.path : "";
  // Used for each outcome that counts as a failed member, so the count, the exit status and the
  // diagnostic stay in step.
  auto fail = [&](std::initializer_list<say::Part> why) {
    ++r.failed;
    r.status = worse(r.status, kExitMembers);
    r.out->diag(say::member(archive, path, why));
  };
  if (e.type == BRIMLE_ENTRY_DIRECTORY) {
    // Not a member: the run's status shows it, the count of failed members
    // does not.
    r.status = worse(r.status, kExitMembers);
    r.out->diag(say::member(archive, path, {words("unsafe directory name, nothing inside it is written")}));
    return;
  }
  const Verdict verdict = verdictOf(x->status, x->bytes_written, e.uncompressed_size);
  if (verdict == Verdict::limit) r.limited = true;
  // Counts only members that were neither written nor declined; the count feeds the password hint
  // at the end of extractArchive.
  if (failedChecks(verdict) && x->outcome != BRIMLE_EXTRACT_WRITTEN && x->outcome != BRIMLE_EXTRACT_DECLINED)
    ++r.wrong;
  switch (x->outcome) {
    case BRIMLE_EXTRACT_WRITTEN:
      ++r.extracted;
      // Quiet drops the lines about successes and kept files; failures are still reported through
      // fail.
      if (!r.run->settings.quiet && renamed)
        r.out->data(say::line({words("extracted "), outside(path), words(" as "), outside(x->path)}));
      else if (!r.run->settings.quiet)
        r.out->data(say::line({words("extracted "), outside(path)}));
      break;
    case BRIMLE_EXTRACT_DECLINED:
      ++r.kept;
      if (!r.run->settings.quiet) r.out->data(say::line({words("kept "), outside(path)}));
      break;
    case BRIMLE_EXTRACT_UNSAFE_NAME: fail({words("unsafe name, not extracted")}); break;
    case BRIMLE_EXTRACT_UNSAFE_DIRECTORY: fail({words("its directory's name is unsafe, not extracted")}); break;
    case BRIMLE_EXTRACT_CANNOT_CREATE: fail({words("cannot create "), outside(x->path)}); break;
    case BRIMLE_EXTRACT_NAME_TAKEN: fail({words("cannot create "), outside(x->path), words(", removed")}); break;
    case BRIMLE_EXTRACT_WRITE_FAILED: fail({words("write error, removed")}); break;
    case BRIMLE_EXTRACT_DAMAGED_KEPT:
      fail({words(verdictText(verdict)), words(", kept as "), outside(x->path)});
      break;
    case BRIMLE_EXTRACT_DAMAGED_REMOVED: fail({words(verdictText(verdict)), words(", removed")}); break;
    // The write error is tested on the raw status because verdictOf would turn it into a read
    // error.
    case BRIMLE_EXTRACT_NOT_REMOVED:
      fail({words(x->status == BRIMLE_ERR_WRITE ? verdictText(Verdict::writeFailed) : verdictText(verdict)),
            words(", and it cannot be removed")});
      break;
  }
}

}  // namespace

// Walks the archive and hands each selected entry to the library, which calls back ask, advance
// and result; these gather the outcome in `report`. A setup failure returns kExitUsage at once,
// while trouble with single members only worsens the final status.
int extractArchive(Run& run, Out& out) {
  const Settings& s = run.settings;
  const std::string& path = s.operands[0];
  Archive a;
  // Checked before the archive is opened, so an unusable directory ends the run with nothing
  // begun.
  if (s.hasDirectory && s.directory.size() > BRIMLE_EXTRACT_DIR_MAX) {
    out.diag(say::program({words("the directory's path is too long")}));
    return kExitUsage;
  }
  // The caps go in with the opening of the archive: the library does the counting here, not
  // Allowance.
  const Caps caps = outputCaps(s);
  if (!openOrSay(a, path, s, s.scan, out, caps)) return kExitUsage;
  a.limitDepth(BRIMLE_EXTRACT_MAX_DEPTH);
  // The first operand is the archive; the rest choose members.
  std::vector<std::string> patterns(s.operands.begin() + 1, s.operands.end());
  Selection selection(patterns, s.excludes);
  Progress* progress = run.progress.enabled() ? &run.progress : nullptr;
  if (progress != nullptr) progress->begin(path, statedTotal(path, s));

  OverwritePolicy policy(s.overwrite, out, run.progress);
  Report report;
  report.run = &run;
  report.out = &out;
  report.policy = &policy;
  report.progress = progress;
  report.archive = &path;
  brimle_extract_options options;
  BRIMLE_EXTRACT_OPTIONS_INIT(&options);
  options.flags = (s.hasDirectory ? BRIMLE_EXTRACT_MAKE_DIR : 0u) | (s.junkPaths ? BRIMLE_EXTRACT_JUNK_PATHS : 0u) |
                  (s.keepDamaged ? BRIMLE_EXTRACT_KEEP_DAMAGED : 0u);
  options.rename_buffer = report.newName;
  options.rename_size = sizeof report.newName;
  options.overwrite = s.overwrite == OverwriteMode::always  ? BRIMLE_OVERWRITE_ALWAYS
                      : s.overwrite == OverwriteMode::never ? BRIMLE_OVERWRITE_NEVER
                                                            : BRIMLE_OVERWRITE_ASK;
  options.ask = ask;
  options.result = result;
  options.progress = advance;
  // Comes back as the `user` argument of all three callbacks, which cast it to Report.
  options.user = &report;
  const char* dir = s.hasDirectory ? s.directory.c_str() : "";

  bool stop = false;
  while (!stop) {
    const Item item = a.next();
    int done = BRIMLE_OK;
    switch (item.kind) {
      case Item::Kind::directory:
        // With junked paths no directory is to be made, so directory entries are passed over.
        if (!s.junkPaths && selection.selects(item.path)) done = brimle_extract_entry(a.handle(), dir, &options);
        break;
      case Item::Kind::member:
        // Leaving here keeps `done` at BRIMLE_OK, so the error checks below the switch do not fire
        // for a member that was not selected.
        if (!selection.selects(item.path)) break;
        if (!caps.perArchive && caps.total == 0 && s.outputCap == OutputCap::given) {
          // --max-output 0: the library takes a total of 0 for none, so the
          // cap that allows nothing is held here.
          ++report.failed;
          report.status = worse(report.status, kExitMembers);
          out.diag(say::member(path, item.path, {words(verdictText(Verdict::limit)), words(", removed")}));
          report.limited = true;
          break;
        }
        // A failed member is recorded by result; `done` is needed only for the errors that end the
        // whole run.
        done = brimle_extract_entry(a.handle(), dir, &options);
        break;
      case Item::Kind::unsupported:
        // Such a member never reaches the library's extraction, so result does not see it and it
        // is counted here.
        if (selection.selects(item.path)) {
          ++report.failed;
          report.status = worse(report.status, kExitMembers);
          out.diag(say::unsupportedMethod(path, item.path, item.type, ", not extracted"));
        }
        break;
      case Item::Kind::directoryEnd:
      case Item::Kind::description:
        break;
      case Item::Kind::skipped:
      case Item::Kind::stopped:
      case Item::Kind::end:
        report.status = worse(report.status, reportWalk(item, s, path, out));
        // After a skipped stretch the walk goes on; a stopped walk or the end of the archive
        // finishes it.
        stop = item.kind != Item::Kind::skipped;
        break;
    }
    // A write error without a position in the archive, before any member is settled, is taken as
    // trouble with the output directory. Once one member has been counted, the same error no
    // longer ends the run here.
    if (done == BRIMLE_ERR_WRITE && brimle_error_offset(a.handle()) == BRIMLE_POSITION_NONE &&
        report.extracted + report.failed + report.kept == 0) {
      // The output directory itself: nothing can be extracted.
      out.diag(say::program({words(s.hasDirectory ? "cannot make the directory " : "cannot write into "),
                             outside(s.hasDirectory ? s.directory : std::string("the current directory"))}));
      return kExitUsage;
    }
    // Passed on as an exception so that main gives its out-of-memory message and exit status.
    if (done == BRIMLE_ERR_NO_MEMORY) throw std::bad_alloc();
    if (report.limited) {
      // This Allowance grants nothing; it is built only to word the message, working out the
      // default cap again from the file's size.
      out.diag(Allowance(run, a.fileSize()).reached(path));
      stop = true;
    }
  }
  // A pattern that matched nothing counts as a failure in the exit status, though not in the count
  // of failed members.
  for (const std::string& unused : selection.unused()) {
    report.status = worse(report.status, kExitMembers);
    out.diag(say::noMemberMatches(path, unused));
  }
  // One extracted member is enough to drop the hint, since a wrong password would hardly have let
  // it through.
  if (report.wrong > 0 && report.extracted == 0) out.diag(say::passwordHint(path, s.hasPassword));
  if (!s.quiet) {
    std::string summary =
        std::to_string(report.extracted) + " extracted, " + std::to_string(report.failed) + " failed";
    // Named only when there are any, as in "3 extracted, 1 failed, 2 kept".
    if (report.kept > 0) summary += ", " + std::to_string(report.kept) + " kept";
    out.data(say::line({outside(path), words(": "), words(summary)}));
  }
  return report.status;
}

}  // namespace brimle::tool
