// Must not compile: built with the decoders' include roots only, it cannot
// reach the reader, a layer above them.
#include "decoders/status.h"
#include "reader/reader.h"
