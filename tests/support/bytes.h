// Byte strings for the tests: the Bytes type, and the small generators and
// parsers of test data that tests of several layers share.  Links nothing of
// the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brimle::testing {

using Bytes = std::vector<uint8_t>;

// `size` letters from `first` on, the 26 letters over again ("abc…zab…"
// from 'a').
Bytes letters(size_t size, char first = 'a');

// The bytes that pairs of hex digits spell ("1a09" gives 0x1A 0x09); a last
// digit without its pair is left out.  Digits must be hex.
Bytes fromHex(const std::string& hex);

// `size` bytes of text with runs and repeats that every method codes in its
// own way: every third block of 300 bytes cycles through "ABCDE", the others
// are noise from a xorshift generator seeded by `seed`.
Bytes plainOf(size_t size, unsigned seed);

// The bytes as a string of the same bytes.
std::string text(const Bytes& bytes);

}  // namespace brimle::testing
