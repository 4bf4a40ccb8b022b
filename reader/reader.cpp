// The entry walk, the InputBuffer's refill and advance rules, and the
// member pipeline.
#include "reader/reader.h"

#include "reader/bytes.h"

#include <algorithm>
#include <cstring>

namespace brimle::reader {

// ---- Sources ------------------------------------------------------------------

long MemorySource::read(uint8_t* buffer, size_t size) {
  if (position_ >= bytes_.size()) return 0;
  const size_t n = std::min<size_t>(size, bytes_.size() - static_cast<size_t>(position_));
  if (n != 0) std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return static_cast<long>(n);
}

std::span<const uint8_t> MemorySource::lend(size_t size) {
  if (position_ >= bytes_.size()) return {};
  const size_t at = static_cast<size_t>(position_);
  const std::span<const uint8_t> lent = bytes_.subspan(at, std::min(size, bytes_.size() - at));
  position_ += lent.size();
  return lent;
}

bool MemorySource::seekRelative(int64_t distance) {
  if (distance < 0 && static_cast<uint64_t>(-distance) > position_) return false;
  position_ = static_cast<uint64_t>(static_cast<int64_t>(position_) + distance);
  return true;
}

// ---- The reader ---------------------------------------------------------------

Reader::Reader(Source& source, const Options& options) : source_(source) {
  const Capacities capacities = capacitiesFor(options.inputCapacity, options.outputCapacity);
  input_.capacity = capacities.input;
  outputCapacity_ = capacities.output;
  work_ = inputAndWork_.data() + input_.capacity;
  std::span<const uint8_t> key = options.password;
  if (key.size() >= decoders::kPasswordRoom) key = key.first(decoders::kPasswordRoom - 1);
  (void)unscramble_.setPassword(key);
  // Garbled data must be copied to be unscrambled; plain stored data may be
  // handed out where the source holds it.
  lendStored_ = key.empty();
  forwardOnly_ = source_.forwardOnly();
  headerNeed_ = options.byteBehindHeader ? kHeaderAndOne : kHeaderSize;
}

bool Reader::moveSource(int64_t distance) {
  if (source_.seekRelative(distance)) return true;
  readFailed_ = true;
  seekFailed_ = true;
  return false;
}

Problem Reader::failure() const { return seekFailed_ ? Problem::seekFailed : Problem::readFailed; }

bool Reader::refillInput() {
  if (input_.atEnd) return false;
  const uint16_t kept = input_.keptCount;
  size_t got = 0;
  // Fill the chunk as far as the source allows: only a read of nothing means
  // its end.  A source read forward only is not read again after its end:
  // nothing moves it back to bytes it still holds.
  while (kept + got < input_.capacity && !(forwardOnly_ && sourceEnded_)) {
    const long n = source_.read(inputAndWork_.data() + kept + got, input_.capacity - kept - got);
    if (n < 0) {
      readFailed_ = true;
      return false;
    }
    if (n == 0) {
      sourceEnded_ = true;
      break;
    }
    got += static_cast<size_t>(n);
  }
  position_ += got;
  input_.fill = static_cast<uint16_t>(kept + got);
  input_.unscrambleMark = kept;
  input_.readPos = 0;
  input_.keptCount = 0;
  if (input_.fill == 0) {
    input_.atEnd = true;
    return false;
  }
  return true;
}

bool Reader::makeRoomForHeader() {
  if (input_.readPos < input_.fill) {
    const uint16_t unread = static_cast<uint16_t>(input_.fill - input_.readPos);
    if (forwardOnly_) {
      // The unread bytes go to the front and the chunk fills behind them:
      // the same chunk a move back and a read would give.  They are archive
      // bytes as stored, none of them unscrambled yet.
      std::memmove(inputAndWork_.data(), inputAndWork_.data() + input_.readPos, unread);
      input_.keptCount = unread;
      const bool filled = refillInput();
      input_.unscrambleMark = 0;
      return filled;
    }
    if (!moveSource(-static_cast<int64_t>(unread))) return false;
    position_ -= unread;
    sourceEnded_ = false;
  }
  return refillInput();
}

void Reader::dropForward(uint64_t distance) {
  // The WorkBuffer holds nothing while the walk passes over data.
  while (distance > 0 && !sourceEnded_) {
    const long n = source_.read(work_, static_cast<size_t>(std::min<uint64_t>(distance, kWorkCapacity)));
    if (n < 0) {
      readFailed_ = true;
      return;
    }
    if (n == 0) {
      sourceEnded_ = true;
      break;
    }
    position_ += static_cast<uint64_t>(n);
    distance -= static_cast<uint64_t>(n);
  }
  // Past the end the position counts on as a move there would.
  position_ += distance;
}

void Reader::skipData(uint32_t from, uint32_t size) {
  const uint32_t available = input_.fill - std::min<uint32_t>(input_.fill, input_.readPos + from);
  if (size <= available) {
    input_.readPos = static_cast<uint16_t>(input_.readPos + from + size);
    return;
  }
  // The rest lies beyond the chunk: move the source over it (or read and
  // drop it) and refill.
  const uint32_t distance = size - available;
  input_.readPos = input_.fill;
  if (forwardOnly_) {
    dropForward(distance);
    if (readFailed_) return;
  } else {
    if (!moveSource(distance)) return;
    position_ += distance;
  }
  (void)refillInput();
}

const Event& Reader::problem(Problem what) {
  event_ = Event{};
  event_.type = EventType::problem;
  event_.problem = readFailed_ ? failure() : what;
  event_.depth = depth_;
  event_.offset = entryStart_;
  walk_ = Walk::over;
  return event_;
}

// Shows the description of the informational entry whose header starts at
// readPos, when the whole entry lies in the buffer and either one more byte
// lies behind it or the archive ends there (its header needs the byte behind
// it too unless Options::byteBehindHeader is off).  Malformed records show nothing.
// Gives false when the archive is cut short inside the header.
bool Reader::describe() {
  const uint32_t size = read32(inputAndWork_.data() + input_.readPos + kCompressedSizeOffset);
  const unsigned low = size & 0xFFFF;
  if (input_.readPos + kHeaderSize + low > 0xFFFF || input_.readPos + kHeaderSize + low >= input_.fill) {
    if (!makeRoomForHeader() || input_.fill < headerNeed_) return false;
  }
  const bool whole = size < 0x8000 && (input_.readPos + kHeaderSize + size < input_.fill ||
                                       (input_.readPos + kHeaderSize + size == input_.fill && sourceEnded_));
  if (!whole) return true;

  const uint8_t* pos = inputAndWork_.data() + input_.readPos + kHeaderSize;
  uint32_t left = size;
  while (left >= kInfoRecordHead) {
    const uint16_t length = read16(pos);
    if (length < kInfoRecordHead || length > left) return true;
    if (pos[2] == kDescriptionRecord) {
      const unsigned n = length - kInfoRecordHead;
      if (n == 0) return true;
      const unsigned shown = std::min(n, kDescriptionRoom) - 1;
      std::memcpy(description_.data(), pos + kInfoRecordHead, shown);
      event_.type = EventType::description;
      event_.text = description_.data();
      event_.textLength = static_cast<uint16_t>(shown);
      event_.descriptionLength = static_cast<uint16_t>(n);
      event_.rawText = pos + kInfoRecordHead;
      return true;
    }
    pos += length;
    left -= length;
  }
  return true;
}

void Reader::passOverMember() {
  if (phase_ == Phase::done || walk_ != Walk::inMember) return;
  // What of the entry is still to come: drop kept bytes, pass over the rest.
  if (phase_ == Phase::idle) {
    skipData(0, remaining_);
  } else if (phase_ == Phase::running) {
    input_.keptCount = 0;
    const uint32_t inChunk = input_.fill - input_.readPos;
    if (remaining_ <= inChunk) {
      input_.readPos = static_cast<uint16_t>(input_.readPos + remaining_);
    } else {
      skipData(0, remaining_);
    }
  }
  remaining_ = 0;
  phase_ = Phase::done;
}

Opening Reader::opening() {
  if (input_.readPos >= input_.fill && !refillInput()) return readFailed_ ? Opening::readFailed : Opening::empty;
  return inputAndWork_[input_.readPos] == kEntryMarker ? Opening::marker : Opening::other;
}

const Event& Reader::next() {
  if (walk_ == Walk::over) return event_;
  if (walk_ == Walk::inMember) {
    passOverMember();
    walk_ = Walk::atEntry;
    phase_ = Phase::idle;
  }
  uint8_t* storage = inputAndWork_.data();
  if (walk_ == Walk::skipInfo) {
    skipData(kHeaderSize, read32(storage + input_.readPos + kCompressedSizeOffset));
    walk_ = Walk::atEntry;
  }
  for (;;) {
    if (readFailed_) return problem(failure());
    // Where the next entry is due; a refill does not move it.
    entryStart_ = position_ - (input_.fill - input_.readPos);
    if (input_.readPos >= input_.fill && !refillInput()) return problem(Problem::noEndEntry);
    const uint64_t offset = entryStart_;
    if (storage[input_.readPos++] != kEntryMarker) return problem(Problem::badMarker);
    if (input_.readPos >= input_.fill && !refillInput()) return problem(Problem::noEndEntry);
    const uint8_t type = storage[input_.readPos++];

    event_ = Event{};
    event_.entryType = type;
    event_.offset = offset;
    event_.depth = depth_;
    if (type == kTypeEndOfArchive) {
      event_.type = EventType::endOfArchive;
      walk_ = Walk::over;
      return event_;
    }
    if (type == kTypeDirectoryEnd) {
      event_.type = EventType::directoryEnd;
      if (depth_ > 0) --depth_;
      return event_;
    }
    if (static_cast<unsigned>(input_.fill - input_.readPos) < headerNeed_) {
      if (!makeRoomForHeader()) return problem(Problem::endsBehindType);
      if (input_.fill < headerNeed_) return problem(Problem::headerCutShort);
    }
    const uint8_t* header = storage + input_.readPos;
    switch (methodClassOf(type)) {
      case MethodClass::Problem:
        return problem(Problem::problemType);
      case MethodClass::Extract: {
        const void* nul = std::memchr(header + kNameOffset, 0, kNameSize);
        if (nul == nullptr) return problem(Problem::badName);
        event_.header = decodeHeader(header);
        const EntryHeader& h = event_.header;
        event_.nameLength = static_cast<uint8_t>(static_cast<const uint8_t*>(nul) - (header + kNameOffset));
        input_.readPos = static_cast<uint16_t>(input_.readPos + kHeaderSize);
        if (type == kTypeDirectoryBegin) {
          event_.type = EventType::directoryBegin;
          ++depth_;
          return event_;
        }
        event_.type = EventType::member;
        walk_ = Walk::inMember;
        phase_ = Phase::idle;
        remaining_ = h.compressedSize;
        // Every type classed Extract other than the directories has a row.
        method_ = methodOf(type);
        report_ = MemberReport{};
        return event_;
      }
      case MethodClass::Skip:
        break;
    }
    if (type == kTypeInfoFlush || type == kTypeInfoIndented) {
      if (!describe()) {
        if (readFailed_) return problem(failure());
        return problem(input_.fill == 0 ? Problem::endsBehindType : Problem::headerCutShort);
      }
      if (event_.type == EventType::description) {
        walk_ = Walk::skipInfo;
        return event_;
      }
    }
    skipData(kHeaderSize, read32(storage + input_.readPos + kCompressedSizeOffset));
  }
}

// ---- The member pipeline ------------------------------------------------------

void Reader::startMember() {
  unscramble_.start();
  crc_.start();
  if (method_->decoder != nullptr) method_->decoder->start(decoders_, method_->parameters);
  if (method_->expand != nullptr) method_->expand->start(decoders_, {});
  spanOpen_ = false;
  decoderEnded_ = false;
  flushing_ = false;
  decoderFinished_ = false;
  workFill_ = workPos_ = outFill_ = 0;
  expandHolds_ = false;
  phase_ = Phase::running;
}

// The run span: the entry's data from readPos within this chunk.  Its bytes
// not yet unscrambled are unscrambled once, here.
void Reader::openSpan() {
  const uint16_t inChunk = static_cast<uint16_t>(input_.fill - input_.readPos);
  spanLength_ = remaining_ < inChunk ? static_cast<uint16_t>(remaining_) : inChunk;
  spanUsed_ = 0;
  // The data goes on past this chunk.  When the archive is cut inside it,
  // the decoder still treats it so: it gives the symbols that lie whole
  // before the cut, and nothing made up from missing bits.
  moreFollows_ = remaining_ > spanLength_;
  const uint16_t from = std::max(input_.readPos, input_.unscrambleMark);
  const uint16_t to = static_cast<uint16_t>(input_.readPos + spanLength_);
  if (from < to) unscramble_.apply(std::span<uint8_t>(inputAndWork_.data() + from, to - from));
  spanOpen_ = true;
}

bool Reader::advanceAfterRun(size_t kept) {
  spanOpen_ = false;
  const uint16_t handed = static_cast<uint16_t>(input_.fill - input_.readPos - kept);
  if (remaining_ <= handed) {
    input_.readPos = static_cast<uint16_t>(input_.readPos + remaining_);
    remaining_ = 0;
    input_.keptCount = 0;
    return false;
  }
  remaining_ -= handed;
  if (sourceEnded_) {
    // The source has nothing more: the entry is cut short.  Bytes the
    // decoder left hold no whole symbol; they are dropped.
    input_.readPos = input_.fill;
    input_.keptCount = 0;
    report_.cutShort = true;
    return false;
  }
  // The bytes the decoder did not take go to the front of the storage.
  std::memmove(inputAndWork_.data(), inputAndWork_.data() + input_.fill - kept, kept);
  input_.keptCount = static_cast<uint16_t>(kept);
  if (refillInput()) return true;
  report_.cutShort = true;
  return false;
}

// Hands out the OutputBuffer as a block, after the CRC has taken it.
bool Reader::handOutOutput(std::span<const uint8_t>& block) {
  if (outFill_ == 0) return false;
  block = std::span<const uint8_t>(output_.data(), outFill_);
  crc_.update(block);
  report_.produced += outFill_;
  outFill_ = 0;
  return true;
}

// Passes the WorkBuffer on to the Expand stage; gives true with a block when
// one is ready.  Clears flushing_ when the WorkBuffer is empty again.
bool Reader::flushWork(std::span<const uint8_t>& block) {
  const uint16_t limit = static_cast<uint16_t>(outputCapacity_ - kOutputSpare);
  // An expansion that filled its output may still hold repeats of a run:
  // it is called again, with no input left if need be, until it asks for
  // input.
  while (workPos_ < workFill_ || expandHolds_) {
    if (method_->expand == nullptr) {
      const uint16_t n = std::min<uint16_t>(static_cast<uint16_t>(workFill_ - workPos_), outputCapacity_);
      block = std::span<const uint8_t>(work_ + workPos_, n);
      crc_.update(block);
      report_.produced += n;
      workPos_ = static_cast<uint16_t>(workPos_ + n);
      return true;
    }
    const decoders::Step step =
        method_->expand->run(decoders_, std::span<const uint8_t>(work_ + workPos_, workFill_ - workPos_), true,
                             std::span<uint8_t>(output_.data() + outFill_, limit - outFill_));
    workPos_ = static_cast<uint16_t>(workPos_ + step.consumed);
    outFill_ = static_cast<uint16_t>(outFill_ + step.produced);
    expandHolds_ = step.status == decoders::Status::outputFull;
    if (expandHolds_ && handOutOutput(block)) return true;
  }
  workFill_ = workPos_ = 0;
  flushing_ = false;
  return false;
}

// One step of the run row over the span.  Gives true with a block when one
// is ready; otherwise it has used the span up and advanced the buffer.
bool Reader::decodeStep(std::span<const uint8_t>& block) {
  if (!spanOpen_) openSpan();
  const uint8_t* span = inputAndWork_.data() + input_.readPos;
  const std::span<const uint8_t> rest(span + spanUsed_, spanLength_ - spanUsed_);
  size_t kept = 0;
  if (decoderEnded_) {
    spanUsed_ = spanLength_;
  } else {
    switch (method_->flow) {
      case Flow::inPlace:
        if (!rest.empty()) {
          // A piece of at most one OutputBuffer, handed out where it lies.
          const uint16_t n = std::min<uint16_t>(static_cast<uint16_t>(rest.size()), outputCapacity_);
          block = rest.first(n);
          crc_.update(block);
          report_.produced += n;
          spanUsed_ = static_cast<uint16_t>(spanUsed_ + n);
          return true;
        }
        if (moreFollows_ && lendStored_ && lendStored(block)) return true;
        if (readFailed_) return false;
        break;
      case Flow::toOutput: {
        // The run span is the decoder's input as it lies.
        const uint16_t limit = static_cast<uint16_t>(outputCapacity_ - kOutputSpare);
        const decoders::Step step = method_->decoder->run(decoders_, rest, moreFollows_,
                                                          std::span<uint8_t>(output_.data() + outFill_, limit - outFill_));
        spanUsed_ = static_cast<uint16_t>(spanUsed_ + step.consumed);
        outFill_ = static_cast<uint16_t>(outFill_ + step.produced);
        if (step.status == decoders::Status::outputFull) return handOutOutput(block) || decodeStep(block);
        break;
      }
      case Flow::toWork: {
        const std::span<uint8_t> room(work_ + workFill_, kWorkCapacity - workFill_);
        const decoders::Step step = method_->decoder->run(decoders_, rest, moreFollows_, room);
        spanUsed_ = static_cast<uint16_t>(spanUsed_ + step.consumed);
        workFill_ = static_cast<uint16_t>(workFill_ + step.produced);
        if (step.status == decoders::Status::outputFull) {
          flushing_ = true;
          return false;  // the caller flushes and comes back
        }
        if (step.status == decoders::Status::end || step.status == decoders::Status::badData) {
          decoderEnded_ = true;
          spanUsed_ = spanLength_;
        } else if (moreFollows_) {
          kept = spanLength_ - spanUsed_;
        }
        break;
      }
    }
  }
  if (kept == 0) spanUsed_ = spanLength_;
  if (!advanceAfterRun(kept)) phase_ = Phase::finishing;
  return false;
}

// The chunk is used up and the stored data goes on behind it: the next
// piece of it, if the source lends it, is handed out where it lies instead
// of being read into the InputBuffer.  The chunk then counts as used up, and
// the walk reads on behind the lent bytes.
bool Reader::lendStored(std::span<const uint8_t>& block) {
  const uint32_t behind = remaining_ - spanLength_;
  const std::span<const uint8_t> lent = source_.lend(std::min<uint32_t>(behind, kLendPiece));
  if (lent.empty()) return false;
  remaining_ = behind - static_cast<uint32_t>(lent.size());
  position_ += lent.size();
  input_.readPos = input_.fill;
  input_.keptCount = 0;
  spanOpen_ = false;
  crc_.update(lent);
  if (!source_.lentIntact()) {
    readFailed_ = true;
    return false;
  }
  report_.produced += lent.size();
  if (remaining_ == 0) phase_ = Phase::finishing;
  block = lent;
  return true;
}

void Reader::finishReport() {
  report_.crc = crc_.value();
  report_.crcMatches = report_.crc == event_.header.crc;
  if (method_->decoder != nullptr) report_.faults = method_->decoder->report(decoders_);
  phase_ = Phase::done;
}

DataStatus Reader::readBlock(std::span<const uint8_t>& block) {
  if (walk_ != Walk::inMember || phase_ == Phase::done) return DataStatus::end;
  if (phase_ == Phase::idle) startMember();
  for (;;) {
    if (readFailed_) return DataStatus::readFailed;
    if (flushing_) {
      if (flushWork(block)) return DataStatus::block;
      continue;
    }
    if (phase_ == Phase::running) {
      if (decodeStep(block)) return DataStatus::block;
      if (readFailed_) return DataStatus::readFailed;
      continue;
    }
    // Finishing: the decoder's own held bytes, the WorkBuffer, then what is
    // left in the OutputBuffer.
    if (!decoderFinished_ && method_->flow == Flow::toWork) {
      const decoders::Step step =
          method_->decoder->finish(decoders_, std::span<uint8_t>(work_ + workFill_, kWorkCapacity - workFill_));
      workFill_ = static_cast<uint16_t>(workFill_ + step.produced);
      if (step.status != decoders::Status::outputFull) decoderFinished_ = true;
      flushing_ = true;
      continue;
    }
    decoderFinished_ = true;
    if (workFill_ != 0) {
      flushing_ = true;
      continue;
    }
    if (handOutOutput(block)) return DataStatus::block;
    finishReport();
    return DataStatus::end;
  }
}

}  // namespace brimle::reader
