// extract: writes the selected members through the disk writer.
#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "frontends/tool/commands.h"
#include "frontends/tool/decode.h"
#include "frontends/tool/messages.h"
#include "frontends/tool/patterns.h"
#include "frontends/tool/prompt.h"
#include "frontends/tool/records.h"
#include "host/host.h"
#include "writer/writer.h"

namespace brimle::tool {

namespace {

using say::outside;
using say::words;

// A directory level of the archive, entered in the output tree only when
// something in it is written.
struct Level {
  std::array<uint8_t, reader::kNameSize> name;
  uint16_t date, time;
  bool entered;
  bool refused;  // its name is unsafe: nothing inside it is written
};

struct Decider {
  OverwritePolicy* policy;
};

bool decideReplace(void* context, const char* path) { return static_cast<Decider*>(context)->policy->replace(path); }

// Directory levels extract follows: the writer's, less its base level.
constexpr unsigned kExtractDepth = writer::kMaxLevels - 1;

}  // namespace

int extractArchive(Run& run, Out& out) {
  const Settings& s = run.settings;
  const std::string& path = s.operands[0];
  Archive a;
  if (!openOrSay(a, path, password(s), s.scan, out)) return kExitUsage;
  a.limitDepth(kExtractDepth);
  std::string typed;
  if (s.hasDirectory) {
    if (!writer::makeOutputPath(s.directory.c_str())) {
      out.diag(say::program({words("cannot make the directory "), outside(s.directory)}));
      return kExitUsage;
    }
    typed = s.directory;
    if (typed.back() != '/') typed.push_back('/');
    if (typed.size() >= writer::kTypedPathRoom) {
      out.diag(say::program({words("the directory's path is too long")}));
      return kExitUsage;
    }
  }
  std::vector<std::string> patterns(s.operands.begin() + 1, s.operands.end());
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

  // Enters the levels not entered yet; false when one of them is refused.
  auto enterLevels = [&]() {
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
  auto fail = [&](const Item& item, std::initializer_list<say::Part> why) {
    ++failed;
    status = worse(status, kExitMembers);
    out.diag(say::member(path, item.path, why));
  };

  bool stop = false;
  while (!stop) {
    const Item item = a.next();
    switch (item.kind) {
      case Item::Kind::directory: {
        if (s.junkPaths) break;
        Level level{};
        level.name = item.header->name;
        level.date = item.header->date;
        level.time = item.header->time;
        levels.push_back(level);
        if (selection.selects(item.path) && !enterLevels() && levels.back().refused) {
          // Not a member: the run's status shows it, the count of failed
          // members does not.
          status = worse(status, kExitMembers);
          out.diag(say::member(path, item.path, {words("unsafe directory name, nothing inside it is written")}));
        }
        break;
      }
      case Item::Kind::directoryEnd:
        if (s.junkPaths || levels.empty()) break;
        if (levels.back().entered) (void)writer->leaveDirectory(levels.back().time, levels.back().date);
        levels.pop_back();
        break;
      case Item::Kind::unsupported:
        if (selection.selects(item.path)) {
          ++failed;
          status = worse(status, kExitMembers);
          out.diag(say::unsupportedMethod(path, item.path, item.type, ", not extracted"));
        }
        break;
      case Item::Kind::member: {
        if (!selection.selects(item.path)) break;
        if (!s.junkPaths && !enterLevels()) {
          fail(item, {words("its directory's name is unsafe, not extracted")});
          break;
        }
        writer::OutputFile file;
        const writer::Status opening = writer->openMember(item.header->name.data(), decideReplace, &decider, file);
        if (opening == writer::Status::Declined) {
          ++kept;
          if (!s.quiet) out.data(say::line({words("kept "), outside(item.path)}));
          break;
        }
        if (opening == writer::Status::Unsafe) {
          fail(item, {words("unsafe name, not extracted")});
          break;
        }
        if (opening != writer::Status::Ok) {
          fail(item, {words("cannot create "), outside(writer->path())});
          break;
        }
        const Verdict verdict = decodeMember(allowance, a.reader(), *item.header, progress,
                                             [&](std::span<const uint8_t> b) { return file.write(b); });
        if (verdict == Verdict::ok) {
          // The member takes its name (and replaces the file there) only now.
          const writer::Status closed = file.finish(item.header->time, item.header->date);
          if (closed == writer::Status::WriteFailed) {
            fail(item, {words("write error, removed")});
          } else if (closed != writer::Status::Ok) {
            fail(item, {words("cannot create "), outside(writer->path()), words(", removed")});
          } else {
            ++extracted;
            if (!s.quiet) out.data(say::line({words("extracted "), outside(item.path)}));
          }
          break;
        }
        // A file that could not be written is not kept: it is not the member's.
        const writer::Status discarded = file.discard(s.keepDamaged && verdict != Verdict::writeFailed);
        if (discarded == writer::Status::Kept)
          fail(item, {words(verdictText(verdict)), words(", kept as "), outside(writer->path())});
        else
          fail(item, {words(verdictText(verdict)),
                      words(discarded == writer::Status::Ok ? ", removed" : ", and it cannot be removed")});
        if (verdict == Verdict::limit) {
          out.diag(allowance.reached(path));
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
    status = worse(status, kExitMembers);
    out.diag(say::noMemberMatches(path, unused));
  }
  if (!s.quiet) {
    std::string summary = std::to_string(extracted) + " extracted, " + std::to_string(failed) + " failed";
    if (kept > 0) summary += ", " + std::to_string(kept) + " kept";
    out.data(say::line({outside(path), words(": "), words(summary)}));
  }
  return status;
}

}  // namespace brimle::tool
