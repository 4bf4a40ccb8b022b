// A method-10 encoder for tests and benchmarks, written from the format
// alone and independent of the decoder's code:
//   - the adaptive tree is kept as a plain FGK tree that finds the leader of
//     a weight by scanning, not with blocks, and rebuilds out of place;
//   - the position code comes from the table of first codes per length;
//   - matches are found with hash chains over the last 4096 bytes.
// The encoder emits each symbol as the path from the root to its leaf in the
// current tree, then adapts the tree, exactly as the decoder will.
//
// Shared by the decoder tests, the fuzz targets and the benchmarks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/models/run_length_code.h"

namespace brimle::testing::method10 {

using Bytes = std::vector<uint8_t>;

inline constexpr unsigned kSymbols = 314;
inline constexpr unsigned kNodes = 2 * kSymbols - 1;
inline constexpr unsigned kEndSymbol = 256;
inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 59;
inline constexpr unsigned kMaxDistance = 4096;
inline constexpr unsigned kRing = 8192;
inline constexpr unsigned kPrefilledSpaces = 58;

// The adaptive tree, kept the simple way.
class ReferenceTree {
 public:
  std::array<uint16_t, kNodes> weight{};
  std::array<int16_t, kNodes> child{};   // internal: bit-0 child; leaf: ~symbol
  std::array<uint16_t, kNodes> parent{};
  std::array<uint16_t, kSymbols> leaf{};

  ReferenceTree() { reset(); }

  void reset() {
    for (unsigned s = 0; s < kSymbols; ++s) {
      const unsigned node = kNodes - 1 - s;
      weight[node] = 1;
      child[node] = static_cast<int16_t>(~s);
      leaf[s] = static_cast<uint16_t>(node);
    }
    for (int k = static_cast<int>(kSymbols) - 2; k >= 0; --k) {
      const unsigned c = 2 * static_cast<unsigned>(k) + 2;
      child[k] = static_cast<int16_t>(c);
      weight[k] = static_cast<uint16_t>(weight[c] + weight[c - 1]);
      parent[c] = parent[c - 1] = static_cast<uint16_t>(k);
    }
  }

  // The code of `symbol` in the current tree, first bit first.
  [[nodiscard]] std::vector<uint8_t> code(unsigned symbol) const {
    std::vector<uint8_t> bits;
    for (unsigned n = leaf[symbol]; n != 0; n = parent[n]) {
      bits.push_back(static_cast<unsigned>(child[parent[n]]) == n ? 0 : 1);
    }
    std::reverse(bits.begin(), bits.end());
    return bits;
  }

  void update(unsigned symbol) {
    if (weight[0] == 0x8000) rescale();
    unsigned n = leaf[symbol];
    while (n != 0) {
      // The first node of n's weight; the root is heavier than all others.
      unsigned first = n;
      while (weight[first - 1] == weight[n]) --first;
      if (first != n) {
        swapContents(n, first);
        n = first;
      }
      ++weight[n];
      n = parent[n];
    }
    ++weight[0];
  }

  // Halve the leaf weights (rounding up) and rebuild, pairing the two last
  // nodes and putting every leaf of the pair's weight or less behind the
  // new node.
  void rescale() {
    struct Leaf {
      int16_t entry;
      uint16_t weight;
    };
    std::vector<Leaf> leaves;
    for (unsigned k = 0; k < kNodes; ++k) {
      if (child[k] < 0) leaves.push_back({child[k], static_cast<uint16_t>((weight[k] + 1) / 2)});
    }
    std::array<uint16_t, kNodes> w{};
    std::array<int16_t, kNodes> c{};
    int d = kNodes - 1;
    int p = kNodes - 2;
    int l = static_cast<int>(leaves.size()) - 1;
    auto place = [&] {
      w[d] = leaves[l].weight;
      c[d] = leaves[l].entry;
      --d;
      --l;
    };
    while (d >= 0) {
      while (d >= p) place();
      const uint16_t sum = static_cast<uint16_t>(w[p] + w[p + 1]);
      int f = 0;
      while (f <= l && leaves[f].weight > sum) ++f;
      while (l >= f) place();
      w[d] = sum;
      c[d] = static_cast<int16_t>(p + 1);
      --d;
      p -= 2;
    }
    weight = w;
    child = c;
    for (unsigned k = 0; k < kNodes; ++k) {
      if (child[k] > 0) {
        parent[child[k]] = parent[child[k] - 1] = static_cast<uint16_t>(k);
      } else {
        leaf[~child[k]] = static_cast<uint16_t>(k);
      }
    }
  }

 private:
  void swapContents(unsigned a, unsigned b) {
    std::swap(child[a], child[b]);
    for (unsigned n : {a, b}) {
      if (child[n] > 0) {
        parent[child[n]] = parent[child[n] - 1] = static_cast<uint16_t>(n);
      } else {
        leaf[~child[n]] = static_cast<uint16_t>(n);
      }
    }
  }
};

// Bits, most significant first in each byte.
class BitWriter {
 public:
  void put(unsigned value, unsigned count) {
    for (unsigned i = count; i-- > 0;) bit((value >> i) & 1u);
  }
  void bit(unsigned b) {
    current_ = static_cast<uint8_t>((current_ << 1) | b);
    if (++used_ == 8) {
      bytes_.push_back(current_);
      current_ = 0;
      used_ = 0;
    }
  }
  // The bytes written, the last one padded with zero bits.
  Bytes finish() {
    Bytes out = bytes_;
    if (used_ != 0) out.push_back(static_cast<uint8_t>(current_ << (8 - used_)));
    return out;
  }
  size_t bitCount() const { return bytes_.size() * 8 + used_; }

 private:
  Bytes bytes_;
  uint8_t current_ = 0;
  unsigned used_ = 0;
};

// The position code: for each code length, its first upper value and its
// first code, as listed for the format.
struct PositionGroup {
  unsigned firstUpper;
  unsigned firstCode;
  unsigned length;
};
inline constexpr std::array<PositionGroup, 6> kPositionGroups{{
    {0, 0b000, 3},
    {1, 0b0010, 4},
    {4, 0b01010, 5},
    {12, 0b100100, 6},
    {24, 0b1100000, 7},
    {48, 0b11110000, 8},
}};

inline void putPosition(BitWriter& out, unsigned position) {
  const unsigned upper = position >> 6;
  const PositionGroup* group = &kPositionGroups[0];
  for (const PositionGroup& g : kPositionGroups) {
    if (upper >= g.firstUpper) group = &g;
  }
  out.put(group->firstCode + (upper - group->firstUpper), group->length);
  out.put(position & 63u, 6);
}

// One step of the decoded stream.
struct Token {
  enum class Kind : uint8_t { Literal, Match, End };
  Kind kind;
  uint8_t byte = 0;       // Literal
  uint16_t length = 0;    // Match: 3 to 59
  uint16_t distance = 0;  // Match: 1 to 4096
};

inline Token literal(uint8_t b) { return {Token::Kind::Literal, b, 0, 0}; }
inline Token match(unsigned length, unsigned distance) {
  return {Token::Kind::Match, 0, static_cast<uint16_t>(length), static_cast<uint16_t>(distance)};
}
inline Token endToken() { return {Token::Kind::End, 0, 0, 0}; }

inline unsigned symbolOf(const Token& t) {
  switch (t.kind) {
    case Token::Kind::Literal: return t.byte;
    case Token::Kind::Match: return t.length + 254u;
    case Token::Kind::End: return kEndSymbol;
  }
  return kEndSymbol;
}

// Bits one token takes in the stream.
struct TokenBits {
  unsigned code;      // the literal-or-length code
  unsigned position;  // the position's prefix code (0 for no position)
};

// Codes the tokens (with a fresh tree) into the entry's data bytes.  Nothing
// is added: give an End token to end the data.  `bits`, when given, receives
// the bits of each token.
inline Bytes encodeTokens(const std::vector<Token>& tokens, std::vector<TokenBits>* bits = nullptr) {
  ReferenceTree tree;
  BitWriter out;
  for (const Token& t : tokens) {
    if (t.kind == Token::Kind::Match &&
        (t.length < kMinMatch || t.length > kMaxMatch || t.distance < 1 || t.distance > kMaxDistance)) {
      throw std::invalid_argument("match out of range");
    }
    const unsigned symbol = symbolOf(t);
    const std::vector<uint8_t> code = tree.code(symbol);
    for (uint8_t b : code) out.bit(b);
    tree.update(symbol);
    const size_t before = out.bitCount();
    if (t.kind == Token::Kind::Match) putPosition(out, t.distance - 1u);
    if (bits) {
      const unsigned positionBits = static_cast<unsigned>(out.bitCount() - before);
      bits->push_back({static_cast<unsigned>(code.size()), positionBits == 0 ? 0 : positionBits - 6});
    }
  }
  return out.finish();
}

// What the tokens decode to, up to the End token, with the ring as an entry
// starts: zeros, then 58 spaces right before the first output byte.
inline Bytes decodeTokens(const std::vector<Token>& tokens) {
  Bytes all(kRing, 0);
  std::fill(all.end() - kPrefilledSpaces, all.end(), uint8_t{0x20});
  for (const Token& t : tokens) {
    if (t.kind == Token::Kind::End) break;
    if (t.kind == Token::Kind::Literal) {
      all.push_back(t.byte);
    } else {
      for (unsigned i = 0; i < t.length; ++i) all.push_back(all[all.size() - t.distance]);
    }
  }
  return Bytes(all.begin() + kRing, all.end());
}

// Greedy LZSS parse with hash chains; matches only within `data`.  Ends with
// an End token.  `maxChain` bounds the candidates tried per position.
inline std::vector<Token> parse(const Bytes& data, unsigned maxChain = 48) {
  std::vector<Token> tokens;
  constexpr unsigned kHashBits = 15;
  std::vector<int32_t> head(1u << kHashBits, -1);
  std::vector<int32_t> prev(data.size(), -1);
  auto hashAt = [&](size_t i) {
    const uint32_t v = static_cast<uint32_t>(data[i]) | (static_cast<uint32_t>(data[i + 1]) << 8) |
                       (static_cast<uint32_t>(data[i + 2]) << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  };
  auto insert = [&](size_t i) {
    if (i + 2 >= data.size()) return;
    const uint32_t h = hashAt(i);
    prev[i] = head[h];
    head[h] = static_cast<int32_t>(i);
  };
  size_t i = 0;
  while (i < data.size()) {
    unsigned bestLength = 0;
    unsigned bestDistance = 0;
    if (i + kMinMatch <= data.size()) {
      const size_t maxLength = std::min<size_t>(kMaxMatch, data.size() - i);
      int32_t candidate = head[hashAt(i)];
      for (unsigned tries = 0; candidate >= 0 && tries < maxChain; ++tries) {
        const size_t distance = i - static_cast<size_t>(candidate);
        if (distance > kMaxDistance) break;
        unsigned length = 0;
        while (length < maxLength && data[candidate + length] == data[i + length]) ++length;
        if (length > bestLength) {
          bestLength = length;
          bestDistance = static_cast<unsigned>(distance);
          if (length == maxLength) break;
        }
        candidate = prev[candidate];
      }
    }
    if (bestLength >= kMinMatch) {
      tokens.push_back(match(bestLength, bestDistance));
      for (unsigned k = 0; k < bestLength; ++k) insert(i + k);
      i += bestLength;
    } else {
      tokens.push_back(literal(data[i]));
      insert(i);
      ++i;
    }
  }
  tokens.push_back(endToken());
  return tokens;
}

// The entry's data for `decoded`, the bytes the sliding window must produce.
inline Bytes compress(const Bytes& decoded, unsigned maxChain = 48) {
  return encodeTokens(parse(decoded, maxChain));
}

// A member file's method-10 data: run-length coded, then compressed.
inline Bytes packMember(const Bytes& file, unsigned maxChain = 48) {
  return compress(brimle::testing::runLengthEncode(file), maxChain);
}

// Deterministic test data.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ >> 11);
  }
  uint32_t below(uint32_t n) { return next() % n; }

 private:
  uint64_t state_;
};

// Text: lines of words drawn with a skewed (roughly Zipf) choice from a
// vocabulary of common English words and made-up words of 1 to 4 syllables,
// with capitals, commas and full stops.
inline Bytes makeText(size_t size, uint64_t seed) {
  static const char* const kCommon[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
      "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
      "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
      "there", "been", "if", "more", "when", "will", "would", "who", "so", "no"};
  static const char* const kSyllables[] = {
      "ar", "chi", "ve", "win", "dow", "mem", "ber", "de", "co", "der", "sli", "ding", "po", "si",
      "tion", "wei", "ght", "sym", "bol", "chu", "nk", "buf", "fer", "ex", "tra", "ct", "rec",
      "to", "ry", "hea", "me", "thod", "li", "te", "ral", "dis", "tan", "ce", "len", "gth",
      "pro", "gram", "sto", "red", "file", "na", "mes", "da", "ta", "ble", "in", "put", "out"};
  constexpr unsigned kCommonCount = sizeof(kCommon) / sizeof(kCommon[0]);
  constexpr unsigned kSyllableCount = sizeof(kSyllables) / sizeof(kSyllables[0]);
  constexpr unsigned kVocabulary = 6000;
  Random rng(seed);
  std::vector<std::string> words(kCommon, kCommon + kCommonCount);
  while (words.size() < kVocabulary) {
    std::string w;
    for (unsigned n = 1 + rng.below(4); n > 0; --n) w += kSyllables[rng.below(kSyllableCount)];
    words.push_back(w);
  }
  Bytes out;
  out.reserve(size + 64);
  unsigned column = 0;
  bool sentenceStart = true;
  while (out.size() < size) {
    // u^4 favours the first words strongly, as word frequencies in text do.
    const double u = static_cast<double>(rng.below(1u << 20)) / static_cast<double>(1u << 20);
    const size_t index = static_cast<size_t>(u * u * u * u * kVocabulary);
    const std::string& word = words[index];
    for (size_t k = 0; k < word.size(); ++k) {
      const char c = word[k];
      out.push_back(static_cast<uint8_t>(sentenceStart && k == 0 ? c - 32 : c));
    }
    column += static_cast<unsigned>(word.size());
    sentenceStart = false;
    const uint32_t mark = rng.below(16);
    if (mark == 0) {
      out.push_back('.');
      sentenceStart = true;
      ++column;
    } else if (mark == 1) {
      out.push_back(',');
      ++column;
    }
    if (column > 68) {
      out.push_back('\r');
      out.push_back('\n');
      column = 0;
    } else {
      out.push_back(' ');
      ++column;
    }
  }
  out.resize(size);
  return out;
}

// Binary data: records with counters, small integers, runs and noise.
inline Bytes makeBinary(size_t size, uint64_t seed) {
  Random rng(seed);
  Bytes out;
  out.reserve(size + 64);
  uint32_t counter = 0;
  while (out.size() < size) {
    switch (rng.below(5)) {
      case 0:  // a little-endian record
        for (unsigned k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(counter >> (8 * k)));
        out.push_back(static_cast<uint8_t>(rng.below(16)));
        out.push_back(0);
        ++counter;
        break;
      case 1: {  // a run, 0x90 included now and then
        const uint8_t b = rng.below(4) == 0 ? 0x90 : static_cast<uint8_t>(rng.below(256));
        const unsigned n = 1 + rng.below(300);
        out.insert(out.end(), n, b);
        break;
      }
      case 2:  // noise
        for (unsigned k = rng.below(24); k > 0; --k) out.push_back(static_cast<uint8_t>(rng.next()));
        break;
      default: {  // a repeat of something recent
        if (out.size() > 16) {
          const size_t back = 1 + rng.below(static_cast<uint32_t>(std::min<size_t>(out.size(), 6000)));
          const size_t n = 4 + rng.below(80);
          const size_t from = out.size() - back;
          for (size_t k = 0; k < n; ++k) out.push_back(out[from + k]);
        }
        break;
      }
    }
  }
  out.resize(size);
  return out;
}

// Tokens of a member in which a symbol's code takes 17 bits and, with its
// position, five bytes from its start.  Literal counts that grow like
// Fibonacci numbers (250, 400, 650, ...) make a deep tree in which the length
// symbols, still of weight 1, get codes of 17 bits; matches of such lengths
// at distance 4096 (an 8-bit position code), each behind a different number
// of literals so that some start on a byte boundary, need five bytes from
// their start.
inline std::vector<Token> straddlingCodeTokens() {
  Random rng(31);
  Bytes pool;
  size_t total = 0;
  uint8_t symbol = 'A';
  for (size_t a = 250, b = 400; total + a < 31000; ++symbol) {
    pool.insert(pool.end(), a, symbol);
    total += a;
    const size_t c = a + b;
    a = b;
    b = c;
  }
  for (size_t i = pool.size(); i > 1; --i) std::swap(pool[i - 1], pool[rng.below(static_cast<uint32_t>(i))]);
  std::vector<Token> tokens;
  for (uint8_t c : pool) tokens.push_back(literal(c));
  for (unsigned r = 0; r < 50; ++r) {
    for (unsigned i = 0; i < r % 11; ++i) tokens.push_back(literal('A'));
    tokens.push_back(match(59 - r % 57, 4096));
  }
  tokens.push_back(endToken());
  return tokens;
}

}  // namespace brimle::testing::method10
