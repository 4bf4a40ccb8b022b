// Deterministic inputs for decoder tests, fuzz seeds and benchmarks: text
// with words, numbers and indents; structured binary data with word tables,
// runs (some of the run-length escape byte 0x90), small-alphabet stretches,
// noise and repeats; random bytes.  The same seed gives the same bytes on
// every platform.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace brimle::testing {

using Bytes = std::vector<uint8_t>;

// xorshift32: small, fast and the same everywhere.
struct Rng {
  uint32_t state;
  explicit Rng(uint32_t seed) : state(seed * 2654435761u + 1) {}
  uint32_t operator()() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

inline Bytes makeText(size_t size, uint32_t seed) {
  Rng rng(seed);
  static constexpr const char* kWords[] = {
      "the", "of", "and", "archive", "member", "file", "decoder", "string", "table", "code",
      "width", "group", "buffer", "stage", "entry", "header", "byte", "bits", "clear", "run",
      "length", "output", "input", "span", "state", "machine", "resumable", "prefix", "chain",
      "written", "backwards", "along", "into", "from", "with", "every", "which", "when", "that"};
  constexpr size_t kWordCount = std::size(kWords);
  Bytes out;
  out.reserve(size + 32);
  while (out.size() < size) {
    const unsigned words = 4 + rng() % 12;
    for (unsigned w = 0; w < words && out.size() < size; ++w) {
      // Skewed choice: short common words much more often.
      const size_t pick = std::min(kWordCount - 1, static_cast<size_t>(rng() % kWordCount * (rng() % 3 + 1) / 3));
      for (const char* word = kWords[pick]; *word != '\0'; ++word) out.push_back(static_cast<uint8_t>(*word));
      if (rng() % 17 == 0) {
        for (char c : std::to_string(rng() % 100000)) out.push_back(static_cast<uint8_t>(c));
      }
      out.push_back(w + 1 == words ? '.' : ' ');
    }
    out.push_back('\n');
    if (rng() % 29 == 0) out.insert(out.end(), 8 + rng() % 40, ' ');  // an indent: a run of spaces
  }
  out.resize(size);
  return out;
}

inline Bytes makeBinary(size_t size, uint32_t seed) {
  Rng rng(seed);
  Bytes out;
  out.reserve(size + 1024);
  uint32_t counter = 0;
  while (out.size() < size) {
    switch (rng() % 5) {
      case 0: {  // a table of little-endian words
        const unsigned n = 16 + rng() % 64;
        for (unsigned i = 0; i < n; ++i) {
          counter += 1 + rng() % 8;
          out.push_back(static_cast<uint8_t>(counter));
          out.push_back(static_cast<uint8_t>(counter >> 8));
          out.push_back(0);
          out.push_back(0);
        }
        break;
      }
      case 1: {  // a run, sometimes of the escape byte
        const uint8_t b = rng() % 4 == 0 ? uint8_t{0x90} : static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
        out.insert(out.end(), 1 + rng() % 600, b);
        break;
      }
      case 2: {  // opcodes from a small alphabet
        const unsigned n = 32 + rng() % 256;
        for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(0x40 + rng() % 24));
        break;
      }
      case 3: {  // noise
        const unsigned n = 8 + rng() % 128;
        for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(rng()));
        break;
      }
      default: {  // a repeat of something earlier
        if (out.size() > 1024) {
          const size_t from = rng() % (out.size() - 512);
          const size_t n = 16 + rng() % 400;
          for (size_t i = 0; i < n; ++i) out.push_back(out[from + i]);
        }
        break;
      }
    }
  }
  out.resize(size);
  return out;
}

inline Bytes makeRandom(size_t size, uint32_t seed) {
  Rng rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

inline Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace brimle::testing
