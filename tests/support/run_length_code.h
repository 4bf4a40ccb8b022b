// Run-length coding as the extractor expands it: 0x90 stands as 0x90 0x00,
// and a run of 3 to 255 equal bytes as the byte (or 0x90 0x00), 0x90 and
// the count.  Header-only, so benchmarks and fuzzers can use it without the
// test-support library.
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

}  // namespace brimle::testing
