// Hostile inputs for the recovery scan: bytes that are full of entry markers
// and of headers that look right, made so that every candidate fails.  Each
// input starts with one byte that is no marker, so that the walk fails at
// offset 0 and the scan has the whole input to look through.
//
//   markers       0x1A, again and again: a candidate at every byte
//   quad          1A 14 00 00 again and again: every candidate an
//                 informational entry whose size sends it about 1.3 MB on,
//                 onto a type byte
//   types         1A and each type byte in turn (1A 00 1A 01 ... 1A FF)
//   long-names    1A 02 and 13 printable name bytes without their NUL: each
//                 name fails at its last byte
//   far-ends      whole 29-byte member headers with 12-character names whose
//                 sizes send each about 1 MB on, onto a type byte: each fails
//                 at the entry behind it, and those march on as the
//                 candidates do
//   random-ends   the same headers, each size sending it to a pseudo-random
//                 place further on (again a type byte)
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brimle::bench {

inline constexpr std::array<const char*, 6> kHostilePatterns = {"markers",    "quad",     "types",
                                                                 "long-names", "far-ends", "random-ends"};

// `size` bytes of the named pattern; empty for a name it does not know.
inline std::vector<uint8_t> hostilePattern(const std::string& name, size_t size) {
  constexpr uint8_t kMarker = 0x1A;
  constexpr size_t kHeaderRecord = 29;  // marker, type and a 27-byte header
  std::vector<uint8_t> out;
  out.reserve(size);
  out.push_back(0x00);
  auto cycle = [&](const std::vector<uint8_t>& piece) {
    while (out.size() < size) out.insert(out.end(), piece.begin(), piece.begin() + static_cast<long>(std::min(piece.size(), size - out.size())));
  };
  if (name == "markers") {
    cycle({kMarker});
  } else if (name == "quad") {
    cycle({kMarker, 0x14, 0x00, 0x00});
  } else if (name == "types") {
    std::vector<uint8_t> piece;
    for (unsigned t = 0; t < 256; ++t) {
      piece.push_back(kMarker);
      piece.push_back(static_cast<uint8_t>(t));
    }
    cycle(piece);
  } else if (name == "long-names") {
    const std::string text = "LONGNAMES.TXT";  // 13 printable bytes
    std::vector<uint8_t> piece{kMarker, 0x02};
    piece.insert(piece.end(), text.begin(), text.end());
    cycle(piece);
  } else if (name == "far-ends" || name == "random-ends") {
    // Each record's data size is 1 more than a multiple of 29, so the entry
    // behind it is due on the type byte of a record further on.
    const bool random = name == "random-ends";
    uint32_t x = 2463534242u;
    while (out.size() < size) {
      const size_t at = out.size();
      const size_t records = (size - at) / kHeaderRecord;  // whole records from here on
      uint64_t step = 34483;                               // records: about 1 MB
      if (random) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        step = records > 1 ? x % (records - 1) : 0;
      }
      const uint64_t data = step * kHeaderRecord + 1;
      std::vector<uint8_t> record{kMarker, 0x02};
      const std::string text = "LONGNAME.TXT";
      record.insert(record.end(), text.begin(), text.end());
      record.push_back(0);
      for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(data >> (8 * i)));
      record.resize(kHeaderRecord, 0x20);
      out.insert(out.end(), record.begin(), record.begin() + static_cast<long>(std::min(record.size(), size - at)));
    }
  } else {
    out.clear();
  }
  return out;
}

}  // namespace brimle::bench
