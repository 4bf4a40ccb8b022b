// Where an archive's bytes come from: a Source reads forward and moves its
// position relative to where it is.  The reader never asks for more; a
// descriptor, a memory buffer or a caller's callbacks all fit behind it.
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
};

// A Source over bytes in memory, which stay owned by the caller and must
// outlive it.  A move outside the bytes clamps to their start or end.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] long read(uint8_t* buffer, size_t size) override;
  bool seekRelative(int64_t distance) override;

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;  // next byte to read
};

}  // namespace brimle::reader
