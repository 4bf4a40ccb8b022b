// The overwrite question: y (yes), n (no), A (all), N (none), r (rename);
// and the automatic new names of --suffix.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "frontends/tool/output.h"

namespace brimle::tool {

enum class Answer : unsigned char { yes, no, all, none, rename };

// Reads one answer line (its '\n' removed): "y", "Y" or "yes" is yes; "n"
// or "no" is no; "A", "a" or "all" is all; "N" or "none" is none; "r" or
// "rename" is rename.  Anything else gives nothing.
[[nodiscard]] std::optional<Answer> parseAnswer(std::string_view line);

// ask: the question; always (-o), never (-n); suffix (--suffix): the member
// is written under the first free name of NAME.1, NAME.2, ...
enum class OverwriteMode : unsigned char { ask, always, never, suffix };

// The most suffixes --suffix tries for one member (NAME.1 to NAME.999)
// before it keeps the file and declines the member.
inline constexpr unsigned kMostSuffixes = 999;

// What to do with an existing file.
enum class Decision : unsigned char { replace, keep, rename };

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

  // Decides about the file at `path` (the path text, as it is) that stands
  // at the name `name` (the member's stored name, or the last new name
  // given for it).  rename: `newName` holds the name to try instead, typed
  // at the question ("new name: ", a line of up to `room` bytes) or, with
  // --suffix, the stored name and the next suffix.  `first` is true for the
  // first question about a member.
  [[nodiscard]] Decision decide(std::string_view path, std::string_view name, bool first, size_t room,
                                std::string& newName);

 private:
  // The question and its answer; false when the input has ended.
  [[nodiscard]] std::optional<Answer> ask(std::string_view path);
  // The new name typed after [r]ename; empty when none came.
  [[nodiscard]] std::string askName(size_t room);
  OverwriteMode mode_;
  unsigned suffix_ = 0;  // the last suffix tried for the current member
  Out& out_;
  Progress& progress_;
};

}  // namespace brimle::tool
