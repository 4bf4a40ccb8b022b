// Fuzz target: the C API on one archive opened from memory, read callbacks
// with faults, a descriptor and a path of a memory file (see capi_harness.h).
#include "fuzz/capi_harness.h"

namespace {

brimle::fuzz::CapiHarness& harness() {
  static brimle::fuzz::CapiHarness h;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return brimle::fuzz::abortOnFailure(harness().run(data, size));
}
