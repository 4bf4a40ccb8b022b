// The text target's harness: brimle-tool's texts of names, descriptions and
// paths (frontends/tool/text.h, json.h) on arbitrary bytes, taken both as a
// path from the command line (any bytes) and as a code page 437 name
// converted to UTF-8.  The rules, checked with a UTF-8 reader and a JSON
// string reader of the harness's own:
//   - the code page 437 conversion gives well-formed UTF-8, one code point
//     per byte, ASCII as itself and no control above it;
//   - console text is well-formed UTF-8 without C0, DEL or C1, reads back to
//     the bytes given (\\ and \xHH being its only escapes), and escapes just
//     the bytes of controls and of what is not well-formed;
//   - a JSON string is well-formed UTF-8 without raw controls and parses
//     back to the text given, each byte that is not well-formed as U+FFFD;
//     a JSON object of it is one line of JSON;
//   - the hex of the bytes reads back to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "frontends/tool/json.h"
#include "frontends/tool/text.h"
#include "fuzz/support.h"
#include "reader/names.h"

namespace brimle::fuzz {

namespace text_detail {

// Unicode's table of well-formed UTF-8 byte sequences: for each range of
// lead bytes, the length and the range of the second byte (the others are
// 80..BF).
struct SequenceForm {
  uint8_t leadLow, leadHigh;
  size_t length;
  uint8_t secondLow, secondHigh;
};
inline constexpr SequenceForm kForms[] = {
    {0x00, 0x7F, 1, 0, 0},       {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// The length of the well-formed sequence at `at` and its code point; 0 for none.
inline size_t sequenceAt(std::string_view s, size_t at, uint32_t& codePoint) {
  const auto lead = static_cast<uint8_t>(s[at]);
  for (const SequenceForm& f : kForms) {
    if (lead < f.leadLow || lead > f.leadHigh) continue;
    if (at + f.length > s.size()) return 0;
    static constexpr uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t c = lead & kLeadBits[f.length];
    for (size_t k = 1; k < f.length; ++k) {
      const auto b = static_cast<uint8_t>(s[at + k]);
      const uint8_t low = k == 1 ? f.secondLow : 0x80, high = k == 1 ? f.secondHigh : 0xBF;
      if (b < low || b > high) return 0;
      c = c * 64 + (b - 0x80u);
    }
    codePoint = c;
    return f.length;
  }
  return 0;
}

inline bool isControl(uint32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

inline std::string codePointName(uint32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// Checks that `s` is well-formed UTF-8 (and, with `noControls`, free of
// controls); says what is wrong, or nothing.
inline std::string checkUtf8(std::string_view s, bool noControls) {
  for (size_t i = 0; i < s.size();) {
    uint32_t c = 0;
    const size_t n = sequenceAt(s, i, c);
    if (n == 0) return "not well-formed UTF-8 at byte " + std::to_string(i);
    if (noControls && isControl(c)) return "control " + codePointName(c) + " at byte " + std::to_string(i);
    i += n;
  }
  return {};
}

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline void putUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Reads back console text: "\\" is a backslash, "\xHH" a byte; any other
// backslash is a fault (false).
inline bool unescapeConsole(std::string_view s, std::string& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
      continue;
    }
    if (i + 3 >= s.size()) return false;
    if (s[i + 1] != 'x' || hexValue(s[i + 2]) < 0 || hexValue(s[i + 3]) < 0) return false;
    out.push_back(static_cast<char>(hexValue(s[i + 2]) * 16 + hexValue(s[i + 3])));
    i += 3;
  }
  return true;
}

// Reads a JSON string at `at` (its opening quote) by RFC 8259 into `out`;
// `at` ends behind the closing quote.  False when it is not one.
inline bool readJsonString(std::string_view s, size_t& at, std::string& out) {
  if (at >= s.size() || s[at] != '"') return false;
  ++at;
  auto hex4 = [&](size_t from, uint32_t& v) {
    if (from + 4 > s.size()) return false;
    v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int h = hexValue(s[from + k]);
      if (h < 0) return false;
      v = v * 16 + static_cast<uint32_t>(h);
    }
    return true;
  };
  while (at < s.size()) {
    const auto b = static_cast<uint8_t>(s[at]);
    if (b == '"') {
      ++at;
      return true;
    }
    if (b < 0x20) return false;  // raw controls are not allowed
    if (b != '\\') {
      out.push_back(s[at++]);
      continue;
    }
    if (at + 1 >= s.size()) return false;
    const char e = s[at + 1];
    at += 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        uint32_t v = 0;
        if (!hex4(at, v)) return false;
        at += 4;
        if (v >= 0xD800 && v <= 0xDBFF) {  // a pair of surrogates
          uint32_t low = 0;
          if (at + 2 > s.size() || s[at] != '\\' || s[at + 1] != 'u' || !hex4(at + 2, low) || low < 0xDC00 ||
              low > 0xDFFF)
            return false;
          at += 6;
          v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
        } else if (v >= 0xDC00 && v <= 0xDFFF) {
          return false;
        }
        putUtf8(out, v);
        break;
      }
      default: return false;
    }
  }
  return false;
}

// The console text of `s` by the escaping rules, built from the harness's
// own reading of UTF-8.
inline std::string expectedConsole(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  auto hex = [&](char ch) {
    const auto b = static_cast<uint8_t>(ch);
    out += "\\x";
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  };
  for (size_t i = 0; i < s.size();) {
    uint32_t c = 0;
    const size_t n = sequenceAt(s, i, c);
    if (n == 0) {
      hex(s[i++]);
      continue;
    }
    if (isControl(c)) {
      for (size_t k = 0; k < n; ++k) hex(s[i + k]);
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

// `s` with each byte that is not part of a well-formed sequence as U+FFFD.
inline std::string withReplacements(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = 0;
    const size_t n = sequenceAt(s, i, c);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

inline void checkConsole(Verdict& v, const char* what, std::string_view given) {
  std::string shown;
  tool::appendEscaped(shown, given);
  if (const std::string fault = checkUtf8(shown, true); !fault.empty()) v.fail(std::string(what) + ", console: " + fault);
  std::string back;
  if (!unescapeConsole(shown, back)) v.fail(std::string(what) + ", console: an escape that reads back to nothing");
  else if (back != given) v.fail(std::string(what) + ", console: does not read back to the bytes given");
  if (shown != expectedConsole(given)) v.fail(std::string(what) + ", console: escapes other bytes than the controls and what is not UTF-8");
}

inline void checkJson(Verdict& v, const char* what, std::string_view given) {
  const std::string expected = withReplacements(given);
  std::string json;
  tool::appendJsonString(json, given);
  if (const std::string fault = checkUtf8(json, true); !fault.empty()) v.fail(std::string(what) + ", JSON: " + fault);
  size_t at = 0;
  std::string back;
  if (!readJsonString(json, at, back) || at != json.size()) v.fail(std::string(what) + ", JSON: not one JSON string");
  else if (back != expected) v.fail(std::string(what) + ", JSON: does not parse back to the text given");

  // As a field of an object, a line of its own.
  std::string line;
  tool::JsonObject o(line);
  o.string("name", given).number("size", given.size()).null("none");
  o.end();
  const std::string head = "{\"name\":";
  const std::string tail = ",\"size\":" + std::to_string(given.size()) + ",\"none\":null}\n";
  at = head.size();
  std::string field;
  if (line.compare(0, head.size(), head) != 0 || !readJsonString(line, at, field) || field != expected ||
      line.compare(at, std::string::npos, tail) != 0)
    v.fail(std::string(what) + ", JSON: the object is not one line of JSON with the text in it");
}

}  // namespace text_detail

inline Verdict runText(const uint8_t* data, size_t size) {
  using namespace text_detail;
  Verdict v;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  // A name or a description: code page 437 to UTF-8, as the C library gives
  // them to brimle-tool.
  std::string name(3 * size + 1, '\0');
  const int written = reader::cp437ToUtf8(data, size, name.data(), name.size());
  if (written < 0) v.fail("code page 437: no room in 3 bytes a byte");
  name.resize(written < 0 ? 0 : static_cast<size_t>(written));
  if (const std::string fault = checkUtf8(name, false); !fault.empty()) v.fail("code page 437: " + fault);
  size_t points = 0;
  for (size_t i = 0; v.ok && i < name.size(); ++points) {
    uint32_t c = 0;
    const size_t n = sequenceAt(name, i, c);
    if (points >= size) {
      v.fail("code page 437: more code points than bytes");
    } else if (data[points] < 0x80 ? c != data[points] : c < 0xA0) {
      v.fail("code page 437: byte " + std::to_string(points) + " gives " + codePointName(c));
    }
    i += n;
  }
  if (v.ok && points != size) v.fail("code page 437: fewer code points than bytes");

  checkConsole(v, "a name", name);
  checkConsole(v, "a path", raw);
  checkJson(v, "a name", name);
  checkJson(v, "a path", raw);

  std::string hex;
  tool::appendHex(hex, data, size);
  bool hexOk = hex.size() == 2 * size;
  for (size_t i = 0; hexOk && i < size; ++i)
    hexOk = hexValue(hex[2 * i]) * 16 + hexValue(hex[2 * i + 1]) == data[i];
  if (!hexOk) v.fail("the hex does not read back to the bytes");
  return v;
}

}  // namespace brimle::fuzz
