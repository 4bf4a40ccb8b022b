// Glob matching and member selection.
#include "frontends/tool/patterns.h"

#include <cstdint>
#include <utility>

namespace brimle::tool {

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray
// continuation byte, so that matching always moves on).
size_t sequenceLength(char lead) {
  const auto b = static_cast<uint8_t>(lead);
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

// The next character of `text` at `pos` as its bytes; moves pos behind it.
std::string_view takeCharacter(std::string_view text, size_t& pos) {
  const size_t n = std::min(sequenceLength(text[pos]), text.size() - pos);
  const std::string_view c = text.substr(pos, n);
  pos += n;
  return c;
}

bool sameCharacter(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() == 1) return fold(a[0]) == fold(b[0]);
  return a == b;
}

// Matches the set that starts behind '[' at `pos` against character `c`.
// Gives false in `closed` when the set has no ']'; otherwise moves pos
// behind the ']' and gives whether c is in the set (or not, for [!...]).
bool matchSet(std::string_view pattern, size_t& pos, std::string_view c, bool& closed) {
  size_t p = pos;
  bool negate = false;
  if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
    negate = true;
    ++p;
  }
  bool found = false;
  bool firstInSet = true;
  while (p < pattern.size() && (pattern[p] != ']' || firstInSet)) {
    firstInSet = false;
    const std::string_view low = takeCharacter(pattern, p);
    if (p + 1 < pattern.size() && pattern[p] == '-' && pattern[p + 1] != ']') {
      ++p;
      const std::string_view high = takeCharacter(pattern, p);
      if (low.size() == 1 && high.size() == 1 && c.size() == 1) {
        const char x = c[0];
        const char folded = fold(x);
        const char upper = x >= 'a' && x <= 'z' ? static_cast<char>(x - ('a' - 'A')) : x;
        for (const char y : {x, folded, upper})
          if (static_cast<uint8_t>(y) >= static_cast<uint8_t>(low[0]) &&
              static_cast<uint8_t>(y) <= static_cast<uint8_t>(high[0]))
            found = true;
      }
    } else if (sameCharacter(low, c)) {
      found = true;
    }
  }
  if (p >= pattern.size()) {
    closed = false;
    return false;
  }
  closed = true;
  pos = p + 1;
  return found != negate;
}

bool matchFrom(std::string_view pattern, size_t pi, std::string_view text, size_t ti) {
  // Backtracking over the last '*' only: a later '*' covers whatever an
  // earlier one would have to take more.
  size_t starPattern = std::string_view::npos;
  size_t starText = 0;
  while (ti < text.size() || pi < pattern.size()) {
    if (pi < pattern.size()) {
      const char p = pattern[pi];
      if (p == '*') {
        starPattern = ++pi;
        starText = ti;
        continue;
      }
      if (ti < text.size()) {
        size_t tNext = ti;
        const std::string_view c = takeCharacter(text, tNext);
        size_t pNext = pi;
        bool ok = false;
        if (p == '?') {
          pNext = pi + 1;
          ok = true;
        } else if (p == '[') {
          bool closed = false;
          pNext = pi + 1;
          ok = matchSet(pattern, pNext, c, closed);
          if (!closed) {
            pNext = pi + 1;
            ok = c == "[";
          }
        } else {
          if (p == '\\' && pi + 1 < pattern.size()) ++pi;
          pNext = pi;
          ok = sameCharacter(takeCharacter(pattern, pNext), c);
        }
        if (ok) {
          pi = pNext;
          ti = tNext;
          continue;
        }
      }
    }
    if (starPattern == std::string_view::npos || starText >= text.size()) return false;
    // Let the last '*' take one more character and try again.
    takeCharacter(text, starText);
    pi = starPattern;
    ti = starText;
  }
  return true;
}

}  // namespace

bool globMatch(std::string_view pattern, std::string_view text) { return matchFrom(pattern, 0, text, 0); }

Selection::Selection(std::vector<std::string> includes, std::vector<std::string> excludes)
    : includes_(std::move(includes)), excludes_(std::move(excludes)), used_(includes_.size(), false) {}

bool Selection::matchesOrInside(std::string_view pattern, std::string_view path) {
  if (globMatch(pattern, path)) return true;
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    if (globMatch(pattern, path.substr(0, slash))) return true;
  return false;
}

bool Selection::selects(std::string_view path) {
  bool in = includes_.empty();
  for (size_t i = 0; i < includes_.size(); ++i)
    if (matchesOrInside(includes_[i], path)) {
      used_[i] = true;
      in = true;
    }
  if (!in) return false;
  for (const std::string& x : excludes_)
    if (matchesOrInside(x, path)) return false;
  return true;
}

std::vector<std::string> Selection::unused() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < includes_.size(); ++i)
    if (!used_[i]) out.push_back(includes_[i]);
  return out;
}

}  // namespace brimle::tool
