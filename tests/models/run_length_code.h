// Run-length coding as the expander reads it, written from the coding
// rules: an encoder (0x90 stands as 0x90 0x00, and a run of 3 to 255 equal
// bytes as the byte, 0x90 and the count) and a plain byte-at-a-time
// expander to check the decoder against.  Header-only, shared by the unit
// tests, the fuzz targets and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brimle::testing {

inline std::vector<uint8_t> runLengthEncode(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < plain.size()) {
    const uint8_t b = plain[i];
    size_t run = 1;
    while (i + run < plain.size() && plain[i + run] == b && run < 255) ++run;
    if (b == 0x90) {
      out.push_back(0x90);
      out.push_back(0x00);
    } else {
      out.push_back(b);
    }
    if (run >= 3) {
      out.push_back(0x90);
      out.push_back(static_cast<uint8_t>(run));
    } else {
      run = 1;
    }
    i += run;
  }
  return out;
}

// The expansion of one member's coded bytes, one byte at a time.
// `repeatByte` is the byte a leading run repeats (what the previous member
// left; 0 for the first); it is updated for the next member.  An escape with
// no count at the end writes nothing.
inline std::vector<uint8_t> runLengthExpandPlainly(const std::vector<uint8_t>& coded, uint8_t& repeatByte) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < coded.size(); ++i) {
    if (coded[i] != 0x90) {
      out.push_back(coded[i]);
      repeatByte = coded[i];
      continue;
    }
    if (++i == coded.size()) break;
    const uint8_t count = coded[i];
    if (count == 0) {
      out.push_back(0x90);
      repeatByte = 0x90;
    } else {
      for (unsigned k = 1; k < count; ++k) out.push_back(repeatByte);
    }
  }
  return out;
}

}  // namespace brimle::testing
