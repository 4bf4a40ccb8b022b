// Random access: the walk put at an entry with the state the members before
// it would have left.  Kept apart from the walk itself, so that a program
// that never resumes links none of it.
#include "reader/reader.h"

namespace brimle::reader {

Carried Reader::carried() const {
  Carried c;
  c.repeatByte = decoders_.runLength.repeatByte();
  // A reader that has met no LZW member holds the first byte a new decoder
  // starts with.
  c.lzwFirstByte = decoders_.lzw ? decoders_.lzw->firstByte() : 0;
  return c;
}

bool Reader::resumeEntry(uint64_t at, uint32_t depth, const Carried& carried) {
  if (!resumeAt(at)) {
    walk_ = Walk::over;
    event_.type = EventType::problem;
    return false;
  }
  depth_ = depth;
  report_ = MemberReport{};
  decoders_.runLength.setRepeatByte(carried.repeatByte);
  if (decoders_.lzw || carried.lzwFirstByte != 0) {
    if (!decoders_.lzw) decoders_.lzw.emplace();
    decoders_.lzw->setFirstByte(carried.lzwFirstByte);
  }
  return true;
}

decoders::Faults Reader::faultsSoFar() const {
  if (walk_ != Walk::inMember || method_ == nullptr || method_->decoder == nullptr || phase_ == Phase::idle) return {};
  return method_->decoder->report(decoders_);
}

}  // namespace brimle::reader
