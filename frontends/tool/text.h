// Texts of brimle-tool: names and descriptions (UTF-8 from the C library)
// with their control bytes escaped, DOS dates as ISO 8601, sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brimle::tool {

// The longest UTF-8 sequence (bytes).
inline constexpr size_t kMaxUtf8Sequence = 4;

// The length (1 to kMaxUtf8Sequence) of the well-formed UTF-8 sequence that
// begins `text`, its code point in `codePoint`.  Gives 0 when the bytes there
// begin none: an empty text, a stray continuation byte, an overlong form, a
// surrogate, a value beyond U+10FFFF or a sequence cut short.
[[nodiscard]] size_t utf8Sequence(std::string_view text, uint32_t& codePoint);

// True for the code points a terminal takes as controls: C0 (below U+0020),
// DEL (U+007F) and C1 (U+0080 to U+009F).
[[nodiscard]] constexpr bool isControlCodePoint(uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Appends a text that did not come from the program (a name, a description,
// a path or an argument) for a terminal or a log.  Each byte of a control
// character (C0, DEL, C1) and each byte that is not part of well-formed UTF-8
// becomes \xHH, and a backslash becomes \\: the result is valid UTF-8 free of
// controls, a name can neither steer the terminal nor pass for another one,
// and the bytes given can be read back from it.
void appendEscaped(std::string& out, std::string_view text);

// Appends the bytes as upper-case hex digits, two per byte.
void appendHex(std::string& out, const uint8_t* bytes, size_t length);

// A DOS date and time word, decoded.  `valid` is false when a field lies
// outside its calendar range (month 0, day 31 of April, hour 24, ...).
// `normalised`: the fields were replaced by the moment such words give a
// file, where every field out of range rolls over into the next.
struct DosStamp {
  unsigned year, month, day, hour, minute, second;
  bool valid;
  bool normalised = false;
};
[[nodiscard]] DosStamp decodeDosStamp(uint16_t date, uint16_t time);

// "YYYY-MM-DD" + separator + "HH:MM:SS" of the decoded fields, as they are.
void appendStamp(std::string& out, const DosStamp& stamp, char separator);

// Parses a byte count with an optional suffix k, m or g (powers of 1024).
// Gives false for anything else or a value beyond 64 bits.
[[nodiscard]] bool parseSize(std::string_view text, uint64_t& value);

// Parses a positive decimal count of at most `limit`.
[[nodiscard]] bool parseCount(std::string_view text, unsigned limit, unsigned& value);

}  // namespace brimle::tool
