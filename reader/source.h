// Where an archive's bytes come from: a Source reads forward and moves its
// position relative to where it is, or reads forward only (a pipe, a
// socket, callbacks without a seek).  A descriptor, a memory buffer or a
// caller's callbacks all fit behind it.  A Source whose bytes already lie in
// memory (a buffer, a mapped file) may also lend them where they lie, which
// spares the reader a copy of a stored member's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brimle::reader {

class Source {
 public:
  virtual ~Source() = default;

  // Reads up to `size` bytes into `buffer`.  Gives the number read, 0 at the
  // end of the source, or -1 when the read fails.  A count above `size` is
  // a broken Source: the reader takes it as a failed read (CheckedSource).
  [[nodiscard]] virtual long read(uint8_t* buffer, size_t size) = 0;

  // Moves the position by `distance` bytes from where it is.  A move past
  // the end succeeds (the reads there give 0).  Gives false when the move
  // fails; the reader then stops as after a failed read, since what it
  // would read next is not where it means to be.
  virtual bool seekRelative(int64_t distance) = 0;

  // True when the Source cannot move (a pipe, a socket, callbacks without a
  // working seek).  The reader then never calls seekRelative: it reads and
  // drops what it passes over, and keeps in its buffer the bytes it would
  // otherwise go back to.  Asked once, when a reader is made over it.
  [[nodiscard]] virtual bool forwardOnly() const { return false; }

  // Lends up to `size` of the next bytes where they lie, without copying
  // them, and moves past them.  Gives an empty span when it cannot (the
  // reader then reads); fewer than `size` bytes only at the end of what it
  // can lend.  The bytes stay valid until the Source is next used.
  [[nodiscard]] virtual std::span<const uint8_t> lend(size_t size) {
    (void)size;
    return {};
  }

  // False when the bytes lent last could not be read after all (a mapped
  // file that shrank under them reads as zeros there): what was lent is then
  // not the file's, and the reader, which asks right after it has taken
  // them, treats it as a failed read.
  [[nodiscard]] virtual bool lentIntact() { return true; }
};

// The reader's view of its Source: every call of the reader goes through
// here, so one check holds for every kind of Source.  A read that claims
// more bytes than were asked for, or a lend of more than was asked for,
// could only lie about what the buffer holds: the read gives -1 instead,
// and the lend gives the bytes asked for and counts as not intact (the
// reader then stops as after a failed read).
class CheckedSource {
 public:
  explicit CheckedSource(Source& source) : source_(source) {}
  CheckedSource(const CheckedSource&) = delete;
  CheckedSource& operator=(const CheckedSource&) = delete;

  // As Source::read; -1 also when the Source claims more than `size` bytes.
  [[nodiscard]] long read(uint8_t* buffer, size_t size) {
    const long n = source_.read(buffer, size);
    return n > 0 && static_cast<unsigned long>(n) > size ? -1 : n;
  }
  [[nodiscard]] bool seekRelative(int64_t distance) { return source_.seekRelative(distance); }
  [[nodiscard]] bool forwardOnly() const { return source_.forwardOnly(); }
  // As Source::lend, cut to `size`; a longer lend makes lentIntact() false.
  [[nodiscard]] std::span<const uint8_t> lend(size_t size) {
    std::span<const uint8_t> lent = source_.lend(size);
    overLent_ = lent.size() > size;
    return overLent_ ? lent.first(size) : lent;
  }
  [[nodiscard]] bool lentIntact() { return !overLent_ && source_.lentIntact(); }

 private:
  Source& source_;
  bool overLent_ = false;  // the last lend gave more than was asked for
};

// A Source over bytes in memory, which stay owned by the caller and must
// outlive it.  As in a file, a move past their end succeeds and the reads
// there give 0; a move before their start fails and does not move.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] long read(uint8_t* buffer, size_t size) override;
  bool seekRelative(int64_t distance) override;
  [[nodiscard]] std::span<const uint8_t> lend(size_t size) override;

 private:
  std::span<const uint8_t> bytes_;
  uint64_t position_ = 0;  // next byte to read; may lie past the end
};

}  // namespace brimle::reader
