// The disk writer on plain descriptors with a buffer of its owner's (the C
// library): no state outside the writer object.
#include "writer/writer_impl.h"

namespace brimle::writer {

template class BasicDiskWriter<OwnedFiles>;

}  // namespace brimle::writer
