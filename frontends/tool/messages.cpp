// Building brimle-tool's texts from their parts.
#include "frontends/tool/messages.h"

#include "frontends/tool/text.h"

#include <iterator>

namespace brimle::tool::say {

namespace {

// Assembles the messages as finished strings and returns them; printing is left to the callers.
// The builders for diagnostics start from the program's name, add the archive and member where
// there are any, and close with a newline. The caller's parts all pass through append, which
// escapes the ones marked as outside. The fixed diagnostics are built on archive and member, so
// they share that layout.
constexpr std::string_view kProgram = "brimle-tool: ";

void append(std::string& out, std::initializer_list<Part> parts) {
  for (const Part& p : parts) {
    if (p.outside) appendEscaped(out, p.text);
    else out += p.text;
  }
}

}  // namespace

std::string program(std::initializer_list<Part> what) {
  std::string text(kProgram);
  append(text, what);
  text += '\n';
  return text;
}

std::string archive(std::string_view archive, std::initializer_list<Part> what) {
  std::string text(kProgram);
  appendEscaped(text, archive);
  text += ": ";
  append(text, what);
  text += '\n';
  return text;
}

std::string member(std::string_view archive, std::string_view member, std::initializer_list<Part> what) {
  std::string text(kProgram);
  appendEscaped(text, archive);
  text += ": ";
  appendEscaped(text, member);
  text += ": ";
  append(text, what);
  text += '\n';
  return text;
}

std::string line(std::initializer_list<Part> parts) {
  std::string text;
  append(text, parts);
  text += '\n';
  return text;
}

std::string text(std::initializer_list<Part> parts) {
  std::string out;
  append(out, parts);
  return out;
}

std::string noMemberMatches(std::string_view archiveName, std::string_view pattern) {
  return archive(archiveName, {words("no member matches "), outside(pattern)});
}

std::string unsupportedMethod(std::string_view archiveName, std::string_view memberPath, unsigned type,
                              std::string_view consequence) {
  // words keeps only a view, so number has to stay alive until member returns.
  const std::string number = std::to_string(type);
  return member(archiveName, memberPath, {words("unsupported method "), words(number), words(consequence)});
}

std::string passwordHint(std::string_view archiveName, bool passwordGiven) {
  return archive(archiveName,
                 {words("no member passes its checks: "),
                  words(passwordGiven ? "garbled with another password than the one given?"
                                      : "garbled with a password? (-p PASSWORD or --password-file F gives it)")});
}

std::string size(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  constexpr uint64_t kStep = 1024;
  if (bytes < kStep) return std::to_string(bytes) + " B";
  uint64_t unit = kStep;
  size_t index = 0;
  // Stops at the first unit that leaves a quotient under 1024, or at TiB, whose figure may then
  // grow past that.
  while (index + 1 < std::size(kUnits) && bytes / unit >= kStep) {
    unit *= kStep;
    ++index;
  }
  // Quotient and remainder are scaled apart, since bytes * 10 could overflow. 1536 gives 1 * 10 +
  // 512 * 10 / 1024 = 15, shown as "1.5 KiB"; 1048575 rounds down to "1023.9 KiB".
  const uint64_t tenths = bytes / unit * 10 + bytes % unit * 10 / unit;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[index];
}

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace brimle::tool::say
