// The stored copy: one block move per call.
#include "decoders/stored.h"

#include <algorithm>
#include <cstring>

namespace brimle::decoders {

Step StoredCopy::run(std::span<const uint8_t> in, bool moreFollows, std::span<uint8_t> out) {
  const size_t n = std::min(in.size(), out.size());
  if (n != 0) std::memcpy(out.data(), in.data(), n);
  if (n < in.size()) return {Status::outputFull, n, n};
  return {moreFollows ? Status::needInput : Status::end, n, n};
}

}  // namespace brimle::decoders
