// The method-10 target's harness: the sliding-window decoder alone on
// arbitrary data, fed whole and cut as the control bytes choose (support.h),
// with the kept bytes carried to the next piece up to the bit reader's own
// limit, kMaxKeptBytes.  Both decodings must give the same bytes and status,
// equal to what the independent slow decoder of the tests
// (tests/decoders/m10/reference_decoder.h) gives.  One decoder serves every
// decoding, started afresh each time, so a start that forgot some state of
// the entry before shows as a difference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "decoders/m10/bit_reader.h"
#include "decoders/m10/sliding_window_decoder.h"
#include "fuzz/support.h"
#include "tests/decoders/m10/reference_decoder.h"

namespace brimle::fuzz {

class SlidingHarness {
 public:
  Verdict run(const uint8_t* data, size_t size) {
    Verdict v;
    const DecoderInput in = decoderInputOf(data, size);
    decoder_->start();
    const testing::Decoded cut = testing::decodeWith(*decoder_, in.data, in.cuts, decoders::m10::kMaxKeptBytes);
    decoder_->start();
    const testing::Decoded whole = testing::decodeWith(*decoder_, in.data, {}, decoders::m10::kMaxKeptBytes);
    if (!whole.fault.empty()) v.fail("whole: " + whole.fault);
    if (!cut.fault.empty()) v.fail("cut: " + cut.fault);
    if (!sameDecoding(whole, cut))
      v.fail("the result depends on how the data is cut: " + describe(cut) + " against " + describe(whole) + " whole");
    if (whole.last != decoders::Status::end && whole.last != decoders::Status::needInput)
      v.fail("the decoding ended with neither end nor needInput: " + describe(whole));
    bool sawEnd = false;
    const testing::method10::Bytes expected =
        testing::method10::referenceDecode(testing::method10::Bytes(in.data.begin(), in.data.end()), &sawEnd);
    if (whole.bytes != expected)
      v.fail("the method-10 decoder differs from the reference decoder: " + describe(whole) + " against " +
             std::to_string(expected.size()) + " bytes");
    // An end symbol that the reference decoder finds in the zero bits past
    // the data ends it the same way, with no bytes; the decoder then reports
    // the data used up instead.  So only this way round:
    if (whole.last == decoders::Status::end && !sawEnd)
      v.fail("the decoder reports an end symbol that the reference decoder does not find");
    return v;
  }

 private:
  std::unique_ptr<decoders::m10::SlidingWindowDecoder> decoder_ = std::make_unique<decoders::m10::SlidingWindowDecoder>();
};

}  // namespace brimle::fuzz
