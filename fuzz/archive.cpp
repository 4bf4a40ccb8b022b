// Fuzz target: the whole program, in-process, on an arbitrary archive (see
// archive_harness.h for the command line, the options a first byte selects
// and the checks made after each run).
#include "fuzz/archive_harness.h"

namespace {

brimle::fuzz::ArchiveHarness& harness() {
  static brimle::fuzz::ArchiveHarness h;  // its scratch directory goes at exit
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return brimle::fuzz::abortOnFailure(harness().run(data, size));
}
