// The overwrite question.
#include "frontends/tool/prompt.h"

#include <string>

#include "host/host.h"
#include "host/tool_host.h"
#include "frontends/tool/text.h"

namespace brimle::tool {

namespace {
// Bytes of one answer line kept, and read before the line counts as no
// answer at all.
constexpr int kAnswerRoom = 16;
constexpr int kAnswerLimit = 4096;
}  // namespace

std::optional<Answer> parseAnswer(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line == "y" || line == "Y" || line == "yes") return Answer::yes;
  if (line == "n" || line == "no") return Answer::no;
  if (line == "A" || line == "a" || line == "all") return Answer::all;
  if (line == "N" || line == "none") return Answer::none;
  return std::nullopt;
}

bool OverwritePolicy::replace(std::string_view shownPath) {
  switch (mode_) {
    case OverwriteMode::always: return true;
    case OverwriteMode::never: return false;
    case OverwriteMode::ask: break;
  }
  std::string question = "replace ";
  question += shownPath;
  question += "? [y]es, [n]o, [A]ll, [N]one: ";
  for (;;) {
    out_.flush();
    progress_.clear();
    (void)writeStream(2, question);
    char line[kAnswerRoom];
    const int got = host::readAnswer(line, kAnswerRoom, kAnswerLimit);
    if (got <= 0) {
      // No more answers: keep this file and every later one.
      (void)writeStream(2, "\n");
      mode_ = OverwriteMode::never;
      return false;
    }
    std::string_view text(line, static_cast<size_t>(got < kAnswerRoom ? got : kAnswerRoom));
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // A terminal shows the answer as it is typed; an answer from a pipe or a
    // file is shown here, so that the question's line is complete.
    if (!host::isTerminal(0)) {
      std::string shown;
      appendEscaped(shown, text);
      (void)writeStream(2, shown + "\n");
    }
    const std::optional<Answer> answer = got <= kAnswerRoom ? parseAnswer(text) : std::nullopt;
    if (!answer) {
      question = "please answer y, n, A or N: ";
      continue;
    }
    switch (*answer) {
      case Answer::yes: return true;
      case Answer::no: return false;
      case Answer::all: mode_ = OverwriteMode::always; return true;
      case Answer::none: mode_ = OverwriteMode::never; return false;
    }
  }
}

}  // namespace brimle::tool
