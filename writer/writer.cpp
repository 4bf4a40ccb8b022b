// The disk writer's rules that need no member files: the safe-name rule
// and the making of the typed output path.
#include "writer/writer.h"

#include "reader/names.h"

namespace brimle::writer {

bool isSafeName(const uint8_t* name, unsigned length) { return reader::isSafeName(name, length); }

bool makeOutputPath(const char* typedPath) { return host::makePath(typedPath); }

}  // namespace brimle::writer
