// brimle-tool's commands: list, test, extract and cat, each in a file of its
// own (list.cpp, test.cpp, extract.cpp, cat.cpp), and the run they share
// (run.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "frontends/tool/options.h"
#include "frontends/tool/output.h"

namespace brimle::tool {

// The default cap on the bytes decoded from one archive: the larger of the
// floor and the archive's size times the ratio.  Archives of real files
// expand a few times (method 10 on text a few tens); only long runs of one
// byte (a blank disk image) or a crafted member go far beyond, up to some
// 230,000 times for method 8.  The floor keeps every archive of up to 1 GiB of
// real data whole, whatever its ratio; the ratio lets a large archive of
// ordinary data through.  --max-output sets another cap, or none.
inline constexpr uint64_t kDefaultOutputFloor = uint64_t{1} << 30;  // bytes
inline constexpr uint64_t kDefaultOutputRatio = 1000;

// The default cap of an archive file of `archiveSize` bytes (saturating).
[[nodiscard]] uint64_t defaultOutputCap(uint64_t archiveSize);

// What the commands of one run share.
class Run {
 public:
  Run(const Settings& runSettings, Progress& runProgress) : settings(runSettings), progress(runProgress) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Grants up to `want` bytes of the run's output budget (--max-output);
  // fewer once it runs out.  Any thread may ask.
  [[nodiscard]] uint64_t take(uint64_t want);

  const Settings& settings;
  Progress& progress;
  // Standard output was closed when the program started (it now stands on
  // /dev/null): cat, whose bytes are its whole work, refuses to run.
  bool outputClosed = false;

 private:
  std::atomic<uint64_t> used_{0};  // decoded bytes granted so far
};

// Runs the command of `run.settings`; gives the exit status.
[[nodiscard]] int runCommand(Run& run);

struct Tally;

// list and test of the archive `path`, the `index`-th of the run's; their
// texts go to `out`.
[[nodiscard]] Tally listArchive(Run& run, const std::string& path, size_t index, Out& out);
[[nodiscard]] Tally testArchive(Run& run, const std::string& path, size_t index, Out& out);
// The work of list or test on one archive.
using ArchiveWork = Tally (*)(Run&, const std::string&, size_t, Out&);
// Does `work` on every archive of the run, on --jobs threads when there are
// several; the texts come out in the order of the arguments.  Gives the sum.
[[nodiscard]] Tally forEachArchive(Run& run, ArchiveWork work);

// extract and cat of the run's archive; they give the exit status.
[[nodiscard]] int extractArchive(Run& run, Out& out);
[[nodiscard]] int catMembers(Run& run, Out& out);

}  // namespace brimle::tool
