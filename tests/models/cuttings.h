// The ways a stream is cut for the decoder harness (decoder_harness.h): the
// whole stream at once, one byte at a time, pieces of a few sizes, every
// split into two pieces, each also with small output slices.  A decoder's
// result must not depend on any of them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "decoder_harness.h"

namespace brimle::testing {

struct NamedCuts {
  std::string name;
  Cuts cuts;
};

struct CuttingOptions {
  bool everySplit = true;         // also every split into two pieces (k, rest) for k in 1..size-1
  bool byteSlices = true;         // also output slices of one byte (off for streams that expand a lot)
  size_t splitStride = 1;         // every splitStride-th split, for long streams
};

// The cuttings of a stream of `size` bytes.
inline std::vector<NamedCuts> cuttingsOf(size_t size, const CuttingOptions& options = {}) {
  std::vector<NamedCuts> all = {
      {"whole", {{}, {}}},
      {"byte by byte", {{1}, {}}},
      {"pieces of 2, 3, 5, 7 and 13", {{2, 3, 5, 7, 13}, {}}},
      {"pieces of 4099", {{4099}, {}}},
      {"whole, output slices of 2, 3 and 7", {{}, {2, 3, 7}}},
      {"byte by byte, output slices of 5", {{1}, {5}}},
      {"pieces of 17, output slices of 4096", {{17}, {4096}}},
  };
  if (options.byteSlices) {
    all.push_back({"whole, output slices of 1", {{}, {1}}});
    all.push_back({"byte by byte, output slices of 1", {{1}, {1}}});
  }
  if (options.everySplit) {
    for (size_t k = 1; k < size; k += options.splitStride) {
      all.push_back({"split at " + std::to_string(k), {{k, 0}, {}}});
      // Output slices that vary with k put the slice ends everywhere too;
      // at every eighth split, to keep the count of decoder calls in bounds.
      if ((k / options.splitStride) % 8 == 0) {
        all.push_back({"split at " + std::to_string(k) + ", output slices of " + std::to_string(k % 11 + 1),
                       {{k, 0}, {k % 11 + 1}}});
      }
    }
  }
  return all;
}

}  // namespace brimle::testing
