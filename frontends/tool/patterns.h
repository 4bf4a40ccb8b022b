// Member selection: shell globs matched against a member's stored path
// (directory levels joined by '/'), ignoring ASCII case as DOS did.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brimle::tool {

// True when `text` matches `pattern` as a whole.  '*' matches any run of
// characters, '/' included; '?' one character (a whole UTF-8 sequence);
// [abc], [a-z] and [!abc] or [^abc] one character of (or not of) a set; a
// backslash takes the next character literally.  Letters A to Z and a to z
// count as the same; other characters match only themselves.  A '[' without
// its ']' stands for itself.
[[nodiscard]] bool globMatch(std::string_view pattern, std::string_view text);

// Include and exclude patterns.  A path is selected when no include pattern
// is given or one matches the path or one of its directories, and no exclude
// pattern matches them; so a pattern naming a directory takes in everything
// inside it.
class Selection {
 public:
  Selection(std::vector<std::string> includes, std::vector<std::string> excludes);

  // Whether the path is selected; marks the include patterns that matched.
  [[nodiscard]] bool selects(std::string_view path);

  // Include patterns that matched no path so far.
  [[nodiscard]] std::vector<std::string> unused() const;

 private:
  // True when `pattern` matches the path or one of its directories.
  [[nodiscard]] static bool matchesOrInside(std::string_view pattern, std::string_view path);

  std::vector<std::string> includes_;
  std::vector<std::string> excludes_;
  std::vector<bool> used_;
};

}  // namespace brimle::tool
