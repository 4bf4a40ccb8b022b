// One JSON object per line (JSON Lines), written field by field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brimle::tool {

// Appends `utf8` as a JSON string, quotes included: '"', '\' and every
// control byte are escaped.
void appendJsonString(std::string& out, std::string_view utf8);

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
  void end() { out_ += "}\n"; }

 private:
  void key(std::string_view name);
  std::string& out_;
  bool first_ = true;
};

}  // namespace brimle::tool
