// What every fuzz harness shares: the verdict a harness returns, and how the
// first bytes of a decoder input choose the cutting of its data.
//
// A harness returns a Verdict instead of aborting, so the regression test
// (tests/fuzz) can say which saved input broke which rule; the fuzz targets
// abort on a failed one so that libFuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "tests/models/decoder_harness.h"

namespace brimle::fuzz {

struct Verdict {
  bool ok = true;
  std::string problem;  // the first rule broken

  void fail(const std::string& what) {
    if (!ok) return;
    ok = false;
    problem = what;
  }
};

// A broken rule is a finding: say which, and stop so the fuzzer saves the input.
inline int abortOnFailure(const Verdict& v) {
  if (v.ok) return 0;
  std::fprintf(stderr, "\n==== broken rule: %s\n", v.problem.c_str());
  std::abort();
}

// ---- Decoder inputs ------------------------------------------------------------------
//
// A decoder input is four control bytes, then the data the decoder gets:
//   byte 0:    bit 0: the data comes in two pieces, the first of the length
//              that bytes 2-3 give (else bytes 2-3 seed the piece lengths);
//              bit 2: method 9 (the LZW target; else method 8, whose data
//              begin with the width byte);
//   byte 1:    the seed of the output slice sizes; 0: slices of 64 KiB;
//   bytes 2-3: big-endian: the first piece's length (bit 0 of byte 0), or
//              the seed of a mix of pieces of a few bytes, of tens, of
//              thousands and the rest at once; 0: the whole data at once.
inline constexpr size_t kControlBytes = 4;
inline constexpr uint8_t kExactSplit = 0x01;
inline constexpr uint8_t kMethod9 = 0x04;

// Seeded slices and pieces: the first kSeededSizes of them vary, the last
// one (a large one) then repeats, so that an input that decodes to megabytes
// costs a bounded number of decoder calls.
inline constexpr size_t kSeededSizes = 4096;
inline constexpr size_t kLargeSlice = size_t{1} << 16;  // bytes

struct DecoderInput {
  uint8_t flags = 0;
  testing::Cuts cuts;               // as the control bytes choose
  std::span<const uint8_t> data;    // what the decoder gets
};

namespace detail {
// xorshift32 from a seed, the same everywhere.
struct SizeStream {
  uint32_t state;
  explicit SizeStream(uint32_t seed) : state(seed * 2654435761u | 1u) {}
  // A size from 1 to 4, to 64, to 4096, or `whole`.
  size_t next(size_t whole) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    static constexpr uint32_t kScales[4] = {4, 64, 4096, 0};
    const uint32_t scale = kScales[state & 3];
    return scale == 0 ? whole : 1 + (state >> 8) % scale;
  }
};

inline std::vector<size_t> seededSizes(uint32_t seed, size_t whole) {
  std::vector<size_t> sizes;
  SizeStream s(seed);
  for (size_t i = 0; i < kSeededSizes; ++i) sizes.push_back(s.next(whole));
  sizes.push_back(whole);
  return sizes;
}
}  // namespace detail

inline DecoderInput decoderInputOf(const uint8_t* data, size_t size) {
  DecoderInput in;
  uint8_t control[kControlBytes] = {};
  for (size_t i = 0; i < kControlBytes && i < size; ++i) control[i] = data[i];
  const size_t skip = size < kControlBytes ? size : kControlBytes;
  in.data = std::span<const uint8_t>(data + skip, size - skip);
  in.flags = control[0];
  const auto pieces = static_cast<uint32_t>(control[2] << 8 | control[3]);
  if ((in.flags & kExactSplit) != 0)
    in.cuts.input = {pieces, 0};  // a first piece of 0 bytes is the whole data
  else if (pieces != 0)
    in.cuts.input = detail::seededSizes(pieces, 0);
  if (control[1] != 0) in.cuts.output = detail::seededSizes(control[1], kLargeSlice);
  return in;
}

// A short account of a decoding for a failure message.
inline std::string describe(const testing::Decoded& d) {
  return "{" + std::to_string(d.bytes.size()) + " bytes, status " + std::to_string(static_cast<int>(d.last)) +
         (d.fault.empty() ? "" : ", fault: " + d.fault) + "}";
}

// Whether two decodings agree in their bytes and the status that ended them.
inline bool sameDecoding(const testing::Decoded& a, const testing::Decoded& b) {
  return a.bytes == b.bytes && a.last == b.last;
}

}  // namespace brimle::fuzz
