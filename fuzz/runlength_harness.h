// The run-length target's harness: the expander alone on arbitrary coded
// bytes, fed whole and cut as the control bytes choose (support.h).  Both
// decodings must give the same bytes and end with `end`, and they must equal
// the plain expansion of the coding rules (tests/models/run_length_code.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoders/runlength.h"
#include "fuzz/support.h"
#include "tests/models/run_length_code.h"

namespace brimle::fuzz {

inline Verdict runRunLength(const uint8_t* data, size_t size) {
  Verdict v;
  const DecoderInput in = decoderInputOf(data, size);
  // A fresh expander for each decoding: the repeat byte is kept across
  // members, and both must start from the same one (0).
  decoders::RunLengthExpander forWhole;
  decoders::RunLengthExpander forCut;
  forWhole.start();
  forCut.start();
  const testing::Decoded whole = testing::decodeWith(forWhole, in.data, {});
  const testing::Decoded cut = testing::decodeWith(forCut, in.data, in.cuts);
  if (!whole.fault.empty()) v.fail("whole: " + whole.fault);
  if (!cut.fault.empty()) v.fail("cut: " + cut.fault);
  if (!sameDecoding(whole, cut))
    v.fail("the result depends on how the data is cut: " + describe(cut) + " against " + describe(whole) + " whole");
  if (whole.last != decoders::Status::end) v.fail("the expansion did not end with end: " + describe(whole));
  uint8_t repeat = 0;
  const std::vector<uint8_t> plain = testing::runLengthExpandPlainly({in.data.begin(), in.data.end()}, repeat);
  if (whole.bytes != plain)
    v.fail("the expansion differs from the coding rules: " + describe(whole) + " against " +
           std::to_string(plain.size()) + " bytes");
  return v;
}

}  // namespace brimle::fuzz
