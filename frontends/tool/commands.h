// brimle-tool's commands: list, test, extract and cat.
#pragma once

#include <atomic>
#include <cstdint>

#include "frontends/tool/options.h"
#include "frontends/tool/output.h"

namespace brimle::tool {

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

 private:
  std::atomic<uint64_t> used_{0};  // decoded bytes granted so far
};

// Runs the command of `run.settings`; gives the exit status.
[[nodiscard]] int runCommand(Run& run);

}  // namespace brimle::tool
