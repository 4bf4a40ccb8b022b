// One JSON object per line (JSON Lines), written field by field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brimle::tool {

// Appends `text` as a JSON string, quotes included, that is valid UTF-8 and
// free of raw controls: '"' and '\' are escaped, every control character
// (C0, DEL, C1) is written as \uXXXX (\n, \r, \t as such), and each byte
// that is not part of well-formed UTF-8 becomes U+FFFD, written \ufffd (the
// exact bytes of such a text go beside it in hex).  Well-formed UTF-8 parses
// back to itself.
void appendJsonString(std::string& out, std::string_view text);

// Writes one object into `out`: fields in the order they are added, then
// end() closes it and ends the line.
class JsonObject {
 public:
  explicit JsonObject(std::string& out) : out_(out) { out_.push_back('{'); }
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  JsonObject& string(std::string_view key, std::string_view utf8);
  JsonObject& number(std::string_view key, uint64_t value);
  JsonObject& null(std::string_view key);
  JsonObject& boolean(std::string_view key, bool value);
  void end() { out_ += "}\n"; }

 private:
  void key(std::string_view name);
  std::string& out_;
  bool first_ = true;
};

}  // namespace brimle::tool
