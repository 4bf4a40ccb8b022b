// The overwrite question.
#include "frontends/tool/prompt.h"

#include <algorithm>
#include <string>

#include "host/tool_host.h"
#include "frontends/tool/messages.h"

namespace brimle::tool {

namespace {
// Bytes of an answer's text kept (its '\n' not counted); a longer line is
// no answer at all.
constexpr size_t kAnswerRoom = 16;
// Bytes read for one question without a usable answer before it counts as
// N (none) for the rest of the run: input that never answers (a `yes` of
// the wrong word, a binary file) must not keep the run asking for ever.
constexpr size_t kAnswerBudget = 65536;
}  // namespace

std::optional<Answer> parseAnswer(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line == "y" || line == "Y" || line == "yes") return Answer::yes;
  if (line == "n" || line == "no") return Answer::no;
  if (line == "A" || line == "a" || line == "all") return Answer::all;
  if (line == "N" || line == "none") return Answer::none;
  if (line == "r" || line == "rename") return Answer::rename;
  return std::nullopt;
}

Decision OverwritePolicy::decide(std::string_view path, std::string_view name, bool first, size_t room,
                                 std::string& newName) {
  switch (mode_) {
    case OverwriteMode::always: return Decision::replace;
    case OverwriteMode::never: return Decision::keep;
    case OverwriteMode::suffix:
      if (first) suffix_ = 0;
      if (suffix_ >= kMostSuffixes) return Decision::keep;
      newName.assign(name.substr(0, first ? name.size() : name.rfind('.')));
      newName.push_back('.');
      newName += std::to_string(++suffix_);
      return newName.size() < room ? Decision::rename : Decision::keep;
    case OverwriteMode::ask: break;
  }
  for (;;) {
    const std::optional<Answer> answer = ask(path);
    if (!answer) return Decision::keep;
    switch (*answer) {
      case Answer::yes: return Decision::replace;
      case Answer::no: return Decision::keep;
      case Answer::all: mode_ = OverwriteMode::always; return Decision::replace;
      case Answer::none: mode_ = OverwriteMode::never; return Decision::keep;
      case Answer::rename:
        newName = askName(room);
        if (mode_ == OverwriteMode::never) return Decision::keep;  // the input ended
        if (!newName.empty()) return Decision::rename;
        break;  // no name: the question again
    }
  }
}

std::string OverwritePolicy::askName(size_t room) {
  (void)writeStream(2, "new name: ");
  std::string name(room, '\0');
  const host::LineRead got = host::readLine(0, name.data(), room, kAnswerBudget);
  if (got.bytes == 0) {
    (void)writeStream(2, "\n");
    (void)writeStream(2, say::program({say::words("the end of standard input answers [N]one: every existing file "
                                                  "is kept (-o replaces them, -n keeps them without asking)")}));
    mode_ = OverwriteMode::never;
    return {};
  }
  size_t length = got.bytes - (got.complete ? 1 : 0);
  if (length >= room) {
    (void)writeStream(2, say::program({say::words("a new name is at most "), say::words(std::to_string(room - 1)),
                                       say::words(" bytes")}));
    return {};
  }
  name.resize(length);
  while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
  name.erase(0, std::min(name.find_first_not_of(' '), name.size()));
  if (!host::isTerminal(0)) (void)writeStream(2, say::line({say::outside(name)}));
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      (void)writeStream(2, say::program({say::words("a new name is ASCII")}));
      return {};
    }
  }
  return name;
}

std::optional<Answer> OverwritePolicy::ask(std::string_view path) {
  std::string question =
      say::text({say::words("replace "), say::outside(path), say::words("? [y]es, [n]o, [A]ll, [N]one, [r]ename: ")});
  size_t budget = kAnswerBudget;
  for (;;) {
    out_.flush();
    progress_.clear();
    (void)writeStream(2, question);
    char line[kAnswerRoom];
    const host::LineRead got =
        budget > 0 ? host::readLine(0, line, kAnswerRoom, budget) : host::LineRead{};
    const bool spent = budget == 0 || (!got.failed && !got.complete && got.bytes == budget);
    if (spent || got.bytes == 0) {
      // No more answers: keep this file and every later one.
      (void)writeStream(2, "\n");
      if (spent)
        (void)writeStream(2, say::program({say::words("no usable answer in "), say::words(std::to_string(kAnswerBudget)),
                                           say::words(" bytes of standard input; every existing file is kept from here "
                                                      "on, as with [N]one")}));
      else
        (void)writeStream(2, say::program({say::words("the end of standard input answers [N]one: every existing file "
                                                      "is kept (-o replaces them, -n keeps them without asking)")}));
      mode_ = OverwriteMode::never;
      return std::nullopt;
    }
    budget -= got.bytes;
    const size_t length = got.bytes - (got.complete ? 1 : 0);
    std::string_view text(line, std::min(length, kAnswerRoom));
    // A terminal shows the answer as it is typed; an answer from a pipe or a
    // file is shown here, so that the question's line is complete.
    if (!host::isTerminal(0)) {
      (void)writeStream(2, say::line({say::outside(text), say::words(length > kAnswerRoom ? "..." : "")}));
    }
    const std::optional<Answer> answer = length <= kAnswerRoom ? parseAnswer(text) : std::nullopt;
    if (!answer) {
      question = "please answer y, n, A, N or r: ";
      continue;
    }
    return answer;
  }
}

}  // namespace brimle::tool
