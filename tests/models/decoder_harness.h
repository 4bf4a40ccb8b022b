// One harness for every decoder of decoders/: feeds an input stream in
// pieces of chosen sizes, gives the output in slices of chosen sizes, and
// carries the input bytes a decoder leaves unconsumed at the end of a piece
// to the front of the next one (as the archive reader's input buffer does
// with its kept bytes).  Used by the unit tests, the fuzz targets and the
// benchmarks, so they all drive a decoder the same way.
//
// A decoder D has
//   Step run(std::span<const uint8_t> in, bool moreFollows, std::span<uint8_t> out);
// and may have
//   Step finish(std::span<uint8_t> out);   // hands on output it still holds
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "decoders/status.h"

namespace brimle::testing {

// The sizes of successive pieces; the last size repeats.  {0} or {} means
// "everything at once".
struct Cuts {
  std::vector<size_t> input;   // input piece sizes
  std::vector<size_t> output;  // output slice sizes
};

struct Decoded {
  std::vector<uint8_t> bytes;
  decoders::Status last = decoders::Status::needInput;  // status that ended the stream
  std::string fault;  // a broken contract, empty when none
};

namespace detail {
inline size_t pick(const std::vector<size_t>& sizes, size_t index, size_t whole) {
  if (sizes.empty()) return whole;
  size_t s = sizes[std::min(index, sizes.size() - 1)];
  return s == 0 ? whole : s;
}
}  // namespace detail

// Decodes `stream` with `decoder` (already started by the caller) under the
// given cuts.  `maxKept` is the most input bytes the decoder may leave
// unconsumed at the end of a piece when more follows (0 for decoders that
// always consume everything).
template <typename D>
Decoded decodeWith(D& decoder, std::span<const uint8_t> stream, const Cuts& cuts, size_t maxKept = 0) {
  Decoded result;
  std::vector<uint8_t> piece;  // kept bytes followed by the next piece
  std::vector<uint8_t> slice;
  size_t delivered = 0, inIndex = 0, outIndex = 0;
  size_t guard = 0;
  const size_t guardLimit = 64 * (stream.size() + 16) + 1000000;
  bool more = true;
  while (true) {
    // Top the piece up with the next cut of the stream.
    if (more) {
      size_t n = std::min(detail::pick(cuts.input, inIndex++, stream.size()), stream.size() - delivered);
      piece.insert(piece.end(), stream.begin() + static_cast<std::ptrdiff_t>(delivered),
                   stream.begin() + static_cast<std::ptrdiff_t>(delivered + n));
      delivered += n;
      more = delivered < stream.size();
    }
    size_t used = 0;
    while (true) {
      if (++guard > guardLimit) {
        result.fault = "the decoder makes no progress";
        return result;
      }
      slice.assign(detail::pick(cuts.output, outIndex++, 1 << 16), 0);
      std::span<const uint8_t> in(piece.data() + used, piece.size() - used);
      decoders::Step step = decoder.run(in, more, std::span<uint8_t>(slice));
      if (step.consumed > in.size() || step.produced > slice.size()) {
        result.fault = "a step reports more than its spans hold";
        return result;
      }
      used += step.consumed;
      result.bytes.insert(result.bytes.end(), slice.begin(), slice.begin() + static_cast<std::ptrdiff_t>(step.produced));
      result.last = step.status;
      if (step.status == decoders::Status::outputFull) continue;
      if (step.status == decoders::Status::end || step.status == decoders::Status::badData) goto drain;
      break;  // needInput
    }
    {
      size_t left = piece.size() - used;
      if (!more && left != 0) {
        result.fault = "the last piece was left " + std::to_string(left) + " bytes unconsumed";
        return result;
      }
      if (more && left > maxKept) {
        result.fault = "a piece left " + std::to_string(left) + " bytes unconsumed";
        return result;
      }
      piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(used));
      if (!more) break;
    }
  }
drain:
  if constexpr (requires { decoder.finish(std::span<uint8_t>()); }) {
    while (true) {
      if (++guard > guardLimit) {
        result.fault = "finish makes no progress";
        return result;
      }
      slice.assign(detail::pick(cuts.output, outIndex++, 1 << 16), 0);
      decoders::Step step = decoder.finish(std::span<uint8_t>(slice));
      if (step.produced > slice.size()) {
        result.fault = "finish reports more than its span holds";
        return result;
      }
      result.bytes.insert(result.bytes.end(), slice.begin(), slice.begin() + static_cast<std::ptrdiff_t>(step.produced));
      if (step.status != decoders::Status::outputFull) break;
    }
  }
  return result;
}

}  // namespace brimle::testing
