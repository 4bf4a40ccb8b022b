// The overwrite question: y (yes), n (no), A (all), N (none).
#pragma once

#include <optional>
#include <string_view>

#include "frontends/tool/output.h"

namespace brimle::tool {

enum class Answer : unsigned char { yes, no, all, none };

// Reads one answer line (its '\n' removed): "y", "Y" or "yes" is yes; "n"
// or "no" is no; "A", "a" or "all" is all; "N" or "none" is none.  Anything
// else gives nothing.
[[nodiscard]] std::optional<Answer> parseAnswer(std::string_view line);

enum class OverwriteMode : unsigned char { ask, always, never };

// Decides about every existing file of a run.  In ask mode the question goes
// to standard error and the answer is read from standard input; an answer it
// does not know, or a line longer than any answer, asks again; the end of the
// input counts as N (none), and so do 64 KiB read for one question without a
// usable answer (said once on standard error).
class OverwritePolicy {
 public:
  OverwritePolicy(OverwriteMode mode, Out& out, Progress& progress) : mode_(mode), out_(out), progress_(progress) {}
  OverwritePolicy(const OverwritePolicy&) = delete;
  OverwritePolicy& operator=(const OverwritePolicy&) = delete;

  // True when the file at `path` (the member's path text, as it is) is to
  // be replaced.
  [[nodiscard]] bool replace(std::string_view path);

 private:
  OverwriteMode mode_;
  Out& out_;
  Progress& progress_;
};

}  // namespace brimle::tool
