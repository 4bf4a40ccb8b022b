// Fuzz target: the sliding-window decoder of method 10 on arbitrary data cut
// into arbitrary pieces and output slices (see sliding_harness.h).
#include "fuzz/sliding_harness.h"

namespace {

brimle::fuzz::SlidingHarness& harness() {
  static brimle::fuzz::SlidingHarness h;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return brimle::fuzz::abortOnFailure(harness().run(data, size));
}
