// Members that fuzzing found to decode wrong once, kept as they were found
// for the regression tests of every layer that reads them.
#pragma once

#include "support/bytes.h"

namespace brimle::testing {

// The 95 data bytes of a method-10 member with no end symbol: decoding runs
// to the end of its data and gives 676 bytes wherever it lies.  Once it gave
// 667 when its data ended exactly at the end of a chunk with more of the
// archive behind it.
Bytes noEndSymbolMember();

}  // namespace brimle::testing
