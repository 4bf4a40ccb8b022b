// Texts of brimle-tool.
#include "frontends/tool/text.h"

#include <array>


namespace brimle::tool {

namespace {

// Converts between raw values and the tool's text: escaped names, hex, DOS stamps, sizes and
// counts. The append functions add to the caller's string and leave what it holds. The decoder and
// parsers write their output parameter only on success, so a caller's value survives a refusal.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Days of each month of a leap year; February of other years is checked apart.
constexpr std::array<unsigned, 12> kMonthDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Collects digits lowest first, then pushes them in reverse, padded with zeros to `digits`: 7 with
// 2 digits gives "07". Longer values are not cut. `digits` must not exceed the 12 chars of the
// buffer.
void appendNumber(std::string& out, unsigned value, unsigned digits) {
  char text[12];
  unsigned n = 0;
  do {
    text[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || n < digits);
  while (n > 0) out.push_back(text[--n]);
}

}  // namespace

size_t utf8Sequence(std::string_view text, uint32_t& codePoint) {
  if (text.empty()) return 0;
  const auto lead = static_cast<uint8_t>(text[0]);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  // The lead byte gives the length and the first bits; the smallest code
  // point of each length rules out overlong forms.
  size_t length = 0;
  uint32_t c = 0, least = 0;
  // C0 and C1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1Fu;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07u;
    least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = c << 6 | (b & 0x3Fu);
  }
  // E0 80 AF comes to 0x2F, below 0x800, and is refused as overlong.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  codePoint = c;
  return length;
}

void appendEscaped(std::string& out, std::string_view text) {
  auto hex = [&out](char ch) {
    const auto b = static_cast<uint8_t>(ch);
    out += "\\x";
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0xF]);
  };
  size_t i = 0;
  while (i < text.size()) {
    uint32_t c = 0;
    const size_t n = utf8Sequence(text.substr(i), c);
    // Only one byte is consumed, so a valid sequence right after a bad byte is still recognised.
    if (n == 0) {
      hex(text[i]);
      ++i;
      continue;
    }
    // Every byte of the sequence is escaped: U+009B, stored as C2 9B, becomes \xC2\x9B.
    if (isControlCodePoint(c)) {
      for (size_t k = 0; k < n; ++k) hex(text[i + k]);
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
}

void appendHex(std::string& out, const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    out.push_back(kHexDigits[bytes[i] >> 4]);
    out.push_back(kHexDigits[bytes[i] & 0xF]);
  }
}

// Date 0x5A21 with time 0x6B2F gives 2025-01-01 13:25:30. Fields out of range are kept as decoded
// and only clear `valid`.
DosStamp decodeDosStamp(uint16_t date, uint16_t time) {
  // Date: bits 15-9 years since 1980, 8-5 month, 4-0 day.  Time: bits 15-11
  // hours, 10-5 minutes, 4-0 seconds in units of two.
  DosStamp s{1980u + (date >> 9), (date >> 5) & 0xFu, date & 0x1Fu,
             static_cast<unsigned>(time >> 11), (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2u, false};
  const bool leap = s.year % 4 == 0 && (s.year % 100 != 0 || s.year % 400 == 0);
  // The month is checked first because it indexes kMonthDays; month 0 or 13 would read outside the
  // table.
  const bool dayOk = s.month >= 1 && s.month <= 12 && s.day >= 1 && s.day <= kMonthDays[s.month - 1] &&
                     (s.month != 2 || s.day <= 28 || leap);
  // The seconds field can hold 30 or 31, which double to 60 and 62 and are refused.
  s.valid = dayOk && s.hour < 24 && s.minute < 60 && s.second < 60;
  return s;
}

void appendStamp(std::string& out, const DosStamp& s, char separator) {
  appendNumber(out, s.year, 4);
  out.push_back('-');
  appendNumber(out, s.month, 2);
  out.push_back('-');
  appendNumber(out, s.day, 2);
  out.push_back(separator);
  appendNumber(out, s.hour, 2);
  out.push_back(':');
  appendNumber(out, s.minute, 2);
  out.push_back(':');
  appendNumber(out, s.second, 2);
}

bool parseSize(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  unsigned shift = 0;
  switch (text.back()) {
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    default: break;
  }
  if (shift != 0) text.remove_suffix(1);
  // A suffix with no digits before it, such as "k", is refused.
  if (text.empty()) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    // Tested before multiplying, so v * 10 plus the digit cannot wrap.
    if (v > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // With g the largest number accepted is 17179869183, which is 2^34 - 1.
  if (shift != 0 && v > (UINT64_MAX >> shift)) return false;
  value = v << shift;
  return true;
}

bool parseCount(std::string_view text, unsigned limit, unsigned& value) {
  // Nine digits reach at most 999999999, which fits a 32-bit unsigned, so the loop needs no
  // overflow test. Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9) return false;
  unsigned v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > limit) return false;
  value = v;
  return true;
}

}  // namespace brimle::tool
