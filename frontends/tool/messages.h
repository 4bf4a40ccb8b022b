// Every text brimle-tool writes for people, built here from its parts: the
// archive as given, the member's path, and what happened.  A part that comes
// from outside the program (a path, a name, a pattern, an argument) is
// escaped here and nowhere else, so that no command can forget it and none
// escapes a text twice; the commands say what happened and pass the outside
// texts as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brimle::tool::say {

// One piece of a text: the program's own words, or a text from outside.
struct Part {
  std::string_view text;
  bool outside = false;
};
[[nodiscard]] inline Part words(std::string_view text) { return Part{text, false}; }
[[nodiscard]] inline Part outside(std::string_view text) { return Part{text, true}; }

// "brimle-tool: WHAT\n".
[[nodiscard]] std::string program(std::initializer_list<Part> what);
// "brimle-tool: ARCHIVE: WHAT\n".
[[nodiscard]] std::string archive(std::string_view archive, std::initializer_list<Part> what);
// "brimle-tool: ARCHIVE: MEMBER: WHAT\n".
[[nodiscard]] std::string member(std::string_view archive, std::string_view member,
                                 std::initializer_list<Part> what);
// A line of the data a command writes: the parts, then "\n".
[[nodiscard]] std::string line(std::initializer_list<Part> parts);
// The parts alone: a piece of a text finished elsewhere (a command-line
// error, which main() puts behind "brimle-tool: ").
[[nodiscard]] std::string text(std::initializer_list<Part> parts);

// The common diagnostics.
[[nodiscard]] std::string noMemberMatches(std::string_view archive, std::string_view pattern);
[[nodiscard]] std::string unsupportedMethod(std::string_view archive, std::string_view member, unsigned type,
                                            std::string_view consequence);

// The hint after an archive of which no member decoded passed its checks
// (its CRC, its size, its data) and some failed them: garbled members are
// the likely cause, with no password given or another than the one given.
[[nodiscard]] std::string passwordHint(std::string_view archive, bool passwordGiven);

// A byte count for people: "512 B", "1.5 KiB", "102.8 MiB", "2.0 GiB"
// (binary units, one decimal, rounded down).
[[nodiscard]] std::string size(uint64_t bytes);

// "N thing" or "N things".
[[nodiscard]] std::string plural(uint64_t n, const char* one, const char* many);

}  // namespace brimle::tool::say
