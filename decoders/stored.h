// The copy of stored members (method 2): the member's data are its bytes.
#pragma once

#include <cstdint>
#include <span>

#include "decoders/status.h"

namespace brimle::decoders {

class StoredCopy {
 public:
  StoredCopy() = default;
  StoredCopy(const StoredCopy&) = delete;
  StoredCopy& operator=(const StoredCopy&) = delete;

  // Begins a member.  The copy keeps no state between calls, so there is
  // nothing to prepare; the call is there so that every decoder starts alike.
  void start() {}

  // Copies min(in.size(), out.size()) bytes from `in` to `out`.  Gives
  // outputFull when `in` held more than `out` could take (the rest is for the
  // next call), otherwise needInput, or end when !moreFollows.
  [[nodiscard]] Step run(std::span<const uint8_t> in, bool moreFollows, std::span<uint8_t> out);
};

}  // namespace brimle::decoders
