// Where an archive's bytes come from: a Source reads forward and moves its
// position relative to where it is.  A descriptor, a memory buffer or a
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
  // end of the source, or -1 when the read fails.
  [[nodiscard]] virtual long read(uint8_t* buffer, size_t size) = 0;

  // Moves the position by `distance` bytes from where it is.  Gives false when
  // the move fails; the reader does not rely on it (a failed move shows in
  // what the next read gives).
  virtual bool seekRelative(int64_t distance) = 0;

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

// A Source over bytes in memory, which stay owned by the caller and must
// outlive it.  A move outside the bytes clamps to their start or end.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] long read(uint8_t* buffer, size_t size) override;
  bool seekRelative(int64_t distance) override;
  [[nodiscard]] std::span<const uint8_t> lend(size_t size) override;

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;  // next byte to read
};

}  // namespace brimle::reader
