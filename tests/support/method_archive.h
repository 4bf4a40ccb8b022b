// One-member test archives of each method, coded by the test models.
#pragma once

#include <cstdint>

#include "support/bytes.h"

namespace brimle::testing {

// An archive of M.BIN holding `plain` coded by `method` (2 stored, 3 run
// length, 8 LZW of the run-length code at 12 bits, 9 LZW at 13 bits, any
// other 10: the sliding window), then AFTER.TXT holding "end", then the end
// entry.
Bytes methodArchive(uint8_t method, const Bytes& plain);

}  // namespace brimle::testing
