// Readable names for the cases of parameterised tests, so that a test's name
// says which case it runs (and fits a terminal's line).
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace brimle::testing {

// A test name's part made of a case's label: its words joined, each begun
// with a capital ("text, method 9" gives "TextMethod9").  A label must give
// a name of its own to each case of a suite; GoogleTest refuses the suite
// when two cases get the same one.
inline std::string caseName(std::string_view label) {
  std::string name;
  bool wordStart = true;
  for (const char c : label) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      wordStart = true;
      continue;
    }
    name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    wordStart = false;
  }
  return name;
}

// A test name's part that spells out every byte of `text`: letters and
// digits as they are, any other byte as x and its value in hex ("a{" gives
// "ax7B"), for cases whose bytes are the point.
inline std::string byteName(std::string_view text) {
  std::string name;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      name += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "x%02X", static_cast<unsigned char>(c));
      name += hex;
    }
  }
  return name;
}

}  // namespace brimle::testing
