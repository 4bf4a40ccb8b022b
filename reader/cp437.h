// Code page 437, the character set of the names and descriptions in an
// archive, and its conversion to UTF-8 for the files made and the console.
// Pure computation on bytes: the C API's memory core converts with it, and
// so does the disk writer, which sees this one header of the reader.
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

}  // namespace brimle::reader
