// Fuzz target: the LZW decoder of methods 8 and 9 on arbitrary data cut into
// arbitrary pieces and output slices (see lzw_harness.h).
#include "fuzz/lzw_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return brimle::fuzz::abortOnFailure(brimle::fuzz::runLzw(data, size));
}
