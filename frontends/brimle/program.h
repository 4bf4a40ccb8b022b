// The brimle program: the DOS extractor's command line, memory plan, console
// texts, quiet mode, advice line, exit status and self-extract mode, driving
// the archive reader and the disk writer.
#pragma once

#include <cstdint>

#include "layouts/settings_block.h"

namespace brimle::dos {

// The settings block in the program's data (volatile reads: the builder
// patches the bytes in the file, so the compiler must not fold them).
extern volatile uint8_t selfExtractBlock[layouts::block::kSize];

// Runs the program once with the arguments recorded by host::setArguments and
// gives its exit status (0 or 1).  Every run starts from a fresh state and
// returns (nothing is thrown), so it may be called many times in one process.
[[nodiscard]] int runProgram();

}  // namespace brimle::dos
