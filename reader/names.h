// The names of an archive's entries: code page 437, the character set of
// the names and descriptions, its conversion to UTF-8 for the files made and
// the console, and the rule for a stored name that can become one file.
// Pure computation on bytes: the C API's memory core uses it to convert and
// to flag names, and so does the disk writer, which sees this one header of
// the reader; both judge a name by the same rule.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brimle::reader {

// Converts a code page 437 text to UTF-8 into `out` (room `size` bytes, a NUL
// added).  ASCII passes unchanged.  Gives the length written, or -1 when it
// does not fit (nothing is promised about `out` then).
[[nodiscard]] int cp437ToUtf8(const uint8_t* text, size_t length, char* out, size_t size);

// The Unicode code point of a code page 437 byte (ASCII as itself).
[[nodiscard]] uint16_t cp437HighCodePoint(uint8_t byte);

// True when the stored name (`length` bytes) can become one file or
// directory of its level: not empty, not "." or "..", and holding none of
// '/', '\' and ':'.
[[nodiscard]] bool isSafeName(const uint8_t* name, size_t length);

}  // namespace brimle::reader
