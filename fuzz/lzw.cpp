// Fuzz target: the LZW decoder of methods 8 and 9 on arbitrary data, cut
// into arbitrary chunks (see DecoderHarness for what the first bytes choose).
#include "fuzz/harness.h"

namespace {

brimle::fuzz::DecoderHarness& harness() {
  static brimle::fuzz::DecoderHarness h;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return brimle::fuzz::abortOnFailure(harness().run(brimle::fuzz::Decoder::lzw, data, size));
}
