// The LZW target's harness: the decoder of methods 8 and 9 alone on
// arbitrary data, fed whole and cut as the control bytes choose (support.h;
// bit 2 of the first byte picks method 9).  Both decodings must give the
// same bytes, the same status and the same report, and they must equal the
// plain model: the reader of tests/models/lzw_encoder.h lists the codes, and
// its model works them out on whole strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoders/lzw.h"
#include "fuzz/support.h"
#include "tests/models/lzw_encoder.h"

namespace brimle::fuzz {

struct LzwExpected {
  std::vector<uint8_t> bytes;
  bool badCode = false;
  bool badWidth = false;
};

// The expected result: method 8 takes the maximum width from its first byte
// and decodes nothing when it lies outside 9 to 13; the codes are listed by
// the model's own reader.
inline LzwExpected lzwExpected(std::span<const uint8_t> data, bool method9) {
  LzwExpected e;
  std::vector<uint8_t> stream(data.begin(), data.end());
  uint16_t maxWidth = decoders::kMethod9Width;
  if (!method9) {
    if (stream.empty()) return e;
    maxWidth = stream[0];
    stream.erase(stream.begin());
    if (maxWidth < decoders::kMinCodeWidth || maxWidth > decoders::kMaxCodeWidth) {
      e.badWidth = true;
      return e;
    }
  }
  const testing::LzwModelResult r = testing::lzwModelDecode(testing::lzwListCodes(stream, maxWidth), maxWidth);
  e.bytes = r.bytes;
  e.badCode = r.badCode;
  return e;
}

inline Verdict runLzw(const uint8_t* data, size_t size) {
  Verdict v;
  const DecoderInput in = decoderInputOf(data, size);
  const bool method9 = (in.flags & kMethod9) != 0;
  const uint16_t preset = method9 ? decoders::kMethod9Width : 0;
  // A fresh decoder for each decoding: the byte a bad first code defines its
  // entry with is kept across members.
  auto forWhole = std::make_unique<decoders::LzwDecoder>();
  auto forCut = std::make_unique<decoders::LzwDecoder>();
  forWhole->start(preset);
  forCut->start(preset);
  const testing::Decoded whole = testing::decodeWith(*forWhole, in.data, {});
  const testing::Decoded cut = testing::decodeWith(*forCut, in.data, in.cuts);
  if (!whole.fault.empty()) v.fail("whole: " + whole.fault);
  if (!cut.fault.empty()) v.fail("cut: " + cut.fault);
  if (!sameDecoding(whole, cut))
    v.fail("the result depends on how the data is cut: " + describe(cut) + " against " + describe(whole) + " whole");
  const decoders::LzwDecoder::Report rw = forWhole->report();
  const decoders::LzwDecoder::Report rc = forCut->report();
  if (rw.badCode != rc.badCode || rw.badWidth != rc.badWidth) v.fail("the report depends on how the data is cut");
  if (whole.last != decoders::Status::end) v.fail("the decoding did not end with end: " + describe(whole));

  const LzwExpected e = lzwExpected(in.data, method9);
  if (whole.bytes != e.bytes)
    v.fail("the LZW decoder differs from the model: " + describe(whole) + " against " + std::to_string(e.bytes.size()) +
           " bytes");
  if (rw.badCode != e.badCode)
    v.fail(std::string("the bad-code report differs from the model: ") + (rw.badCode ? "set" : "clear"));
  if (rw.badWidth != e.badWidth)
    v.fail(std::string("the bad-width report differs from the model: ") + (rw.badWidth ? "set" : "clear"));
  return v;
}

}  // namespace brimle::fuzz
