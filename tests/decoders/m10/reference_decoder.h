// A plain, slow method-10 decoder written from the format's rules, to check
// the decoder against something that shares none of its code:
//   - the bits are read by bit index, and a byte counts as fetched at the
//     moments the format gives (a single bit when none is held, a peek or a
//     group of bits when fewer than 8 are held), so the decoding stops where
//     the format says: after the symbol during which a fetch found the data
//     used up;
//   - the adaptive tree is the test encoder's scanning tree;
//   - the position code is decoded from the listing of first codes;
//   - the output is one growing vector behind the ring's initial contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/models/m10_encoder.h"

namespace brimle::testing::method10 {

class ReferenceDecoder {
 public:
  // Bytes fetched before and after one symbol, by the format's fetch rules.
  struct SymbolBytes {
    size_t before;
    size_t after;
    unsigned symbol;
  };

  explicit ReferenceDecoder(const Bytes& data) : data_(data) {}

  // The bytes the entry's data decodes to, up to the end symbol or the end
  // of the data; `sawEnd` tells which.
  Bytes decode(bool* sawEnd = nullptr) {
    Bytes all(kRing, 0);  // zeros, then 58 spaces right before the output
    for (size_t i = kRing - kPrefilledSpaces; i < kRing; ++i) all[i] = 0x20;
    bool end = false;
    // An entry without data has no symbol at all.
    while (!data_.empty() && !exhausted_) {
      const size_t before = fetched_;
      int node = tree_.child[0];
      while (node > 0) node = tree_.child[static_cast<size_t>(node) - bit()];
      const unsigned symbol = static_cast<unsigned>(~node);
      unsigned distance = 0;
      if (symbol > kEndSymbol) distance = position() + 1;
      tree_.update(symbol);
      symbols_.push_back({before, fetched_, symbol});
      if (symbol < kEndSymbol) {
        all.push_back(static_cast<uint8_t>(symbol));
      } else if (symbol == kEndSymbol) {
        end = true;
        break;
      } else {
        for (unsigned i = 0; i < symbol - 254; ++i) all.push_back(all[all.size() - distance]);
      }
    }
    if (sawEnd) *sawEnd = end;
    return Bytes(all.begin() + kRing, all.end());
  }

  // Every decoded symbol with the bytes fetched around it (after decode).
  const std::vector<SymbolBytes>& symbols() const { return symbols_; }

 private:
  long held() const { return static_cast<long>(8 * fetched_) - static_cast<long>(used_); }
  void fetch() {
    if (fetched_ == data_.size()) {
      exhausted_ = true;
    } else {
      ++fetched_;
    }
  }
  unsigned bitAt(size_t i) const {
    return i < 8 * fetched_ ? (data_[i / 8] >> (7 - i % 8)) & 1u : 0u;
  }
  unsigned bit() {
    if (held() <= 0) fetch();
    return bitAt(used_++);
  }
  unsigned peek8() {
    if (held() < 8) fetch();
    unsigned v = 0;
    for (size_t k = 0; k < 8; ++k) v = (v << 1) | bitAt(used_ + k);
    return v;
  }
  unsigned take(unsigned n) {
    if (held() < 8) fetch();
    unsigned v = 0;
    for (unsigned k = 0; k < n; ++k) v = (v << 1) | bitAt(used_++);
    return v;
  }
  // The upper six bits by the listing of codes, then six plain bits.
  unsigned position() {
    struct Group {
      unsigned firstUpper, count, firstCode, length;
    };
    static constexpr Group kGroups[] = {
        {0, 1, 0b000, 3},         {1, 3, 0b0010, 4},       {4, 8, 0b01010, 5},
        {12, 12, 0b100100, 6},    {24, 24, 0b1100000, 7},  {48, 16, 0b11110000, 8},
    };
    const unsigned next8 = peek8();
    unsigned upper = 0;
    unsigned length = 0;
    for (const Group& g : kGroups) {
      const unsigned code = next8 >> (8 - g.length);
      if (code >= g.firstCode && code < g.firstCode + g.count) {
        upper = g.firstUpper + (code - g.firstCode);
        length = g.length;
        break;
      }
    }
    (void)take(length);
    return upper * 64 + take(6);
  }

  const Bytes& data_;
  size_t fetched_ = 0;  // bytes fetched
  size_t used_ = 0;     // bits consumed; past the fetched ones they are zeros
  bool exhausted_ = false;
  ReferenceTree tree_;
  std::vector<SymbolBytes> symbols_;
};

inline Bytes referenceDecode(const Bytes& data, bool* sawEnd = nullptr) {
  return ReferenceDecoder(data).decode(sawEnd);
}

}  // namespace brimle::testing::method10
