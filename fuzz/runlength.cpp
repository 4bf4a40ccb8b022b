// Fuzz target: the run-length expansion on arbitrary data cut into arbitrary
// pieces and output slices (see runlength_harness.h).
#include "fuzz/runlength_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return brimle::fuzz::abortOnFailure(brimle::fuzz::runRunLength(data, size));
}
