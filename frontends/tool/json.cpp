// JSON Lines output.
#include "frontends/tool/json.h"

#include "frontends/tool/text.h"

namespace brimle::tool {

// Builds JSON text by appending to a string the caller owns. Each JsonObject method writes its
// name through key, which also places the comma, and then the value; names and string values both
// pass through this escaping.
void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    uint32_t c = 0;
    const size_t n = utf8Sequence(text.substr(i), c);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (isControlCodePoint(c)) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  out.push_back('"');
}

void JsonObject::key(std::string_view name) {
  // The comma goes before each field but the first, so end() has none to take back.
  if (!first_) out_.push_back(',');
  first_ = false;
  appendJsonString(out_, name);
  out_.push_back(':');
}

JsonObject& JsonObject::string(std::string_view name, std::string_view utf8) {
  key(name);
  appendJsonString(out_, utf8);
  return *this;
}

JsonObject& JsonObject::number(std::string_view name, uint64_t value) {
  key(name);
  out_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::boolean(std::string_view name, bool value) {
  key(name);
  out_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::null(std::string_view name) {
  key(name);
  out_ += "null";
  return *this;
}

}  // namespace brimle::tool
