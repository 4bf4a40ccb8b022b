// The disk writer on the DOS program's host (brimle, brimle-tool).
#include "writer/writer_impl.h"

namespace brimle::writer {

template class BasicDiskWriter<ProgramFiles>;

}  // namespace brimle::writer
