// Fuzz target: brimle-tool's console and JSON texts of arbitrary names,
// descriptions and paths (see text_harness.h).
#include "fuzz/text_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return brimle::fuzz::abortOnFailure(brimle::fuzz::runText(data, size));
}
