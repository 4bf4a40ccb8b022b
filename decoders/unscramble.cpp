// Password unscrambling, a stretch of the key at a time.
#include "decoders/unscramble.h"

#include <algorithm>

namespace brimle::decoders {

bool Unscramble::setPassword(std::span<const uint8_t> key) {
  if (key.size() > kPasswordRoom - 1) return false;
  std::copy(key.begin(), key.end(), key_.begin());
  keyLength_ = key.size();
  cursor_ = 0;
  return true;
}

void Unscramble::start() { cursor_ = 0; }

void Unscramble::apply(std::span<uint8_t> bytes) {
  if (keyLength_ == 0) return;
  uint8_t* p = bytes.data();
  size_t left = bytes.size();
  size_t cursor = cursor_;
  // Each pass XORs the bytes that meet the key from the cursor to its end
  // (a plain loop the compiler turns into vector code), then wraps.
  while (left > 0) {
    const size_t n = std::min(left, keyLength_ - cursor);
    const uint8_t* k = key_.data() + cursor;
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(p[i] ^ k[i]);
    p += n;
    left -= n;
    cursor += n;
    if (cursor == keyLength_) cursor = 0;
  }
  cursor_ = cursor;
}

}  // namespace brimle::decoders
