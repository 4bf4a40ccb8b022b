// A model of the LZW code streams of methods 8 and 9, written from the
// format's rules on its own (it takes nothing from the decoder): a code
// writer that packs codes in groups of eight at the width the decoder will
// read each one with, a greedy encoder, a plain decoder that works on whole
// strings, and a second simple reader that lists the codes of a stream.
// Header-only, shared by the unit tests, the fuzz targets and the benchmarks.
//
// The rules: codes are packed least significant bit first; a group of eight
// codes of width w is w bytes and starts on a byte boundary; the width starts
// at 9 and grows when nextCode exceeds 2^w - 1 (2^w at the maximum width);
// code 256 clears the table and sets the width back to 9; every width change
// skips the rest of the group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brimle::testing {

using Codes = std::vector<uint16_t>;

namespace lzw_rules {
inline constexpr uint16_t kMinWidth = 9;        // bits after a reset
inline constexpr uint16_t kGroup = 8;           // codes per group
inline constexpr uint16_t kClear = 256;         // the clear code
inline constexpr uint16_t kFirstFree = 257;     // first code defined after a reset

inline uint16_t widthLimit(uint16_t width, uint16_t maxWidth) {
  const auto codes = static_cast<uint16_t>(1u << width);
  return width == maxWidth ? codes : static_cast<uint16_t>(codes - 1);
}
}  // namespace lzw_rules

// Packs codes at the width the decoder reads each one with.  Padding bits
// are ones, so a decoder that failed to skip them would read codes that do
// not exist.
class LzwCodeWriter {
 public:
  explicit LzwCodeWriter(uint16_t maxWidth) : maxWidth_(maxWidth) {}

  // Packs one code; a code that does not fit the current width makes ok()
  // false (and is cut to the width).
  void put(uint16_t code) {
    startCodeIfNeeded();
    if (code >= (1u << width_)) ok_ = false;
    putBits(code & ((1u << width_) - 1), width_);
    codes_.push_back(code);
    ++groupCount_;
    clearPending_ = code == lzw_rules::kClear;
    if (clearPending_) {
      nextCode_ = lzw_rules::kFirstFree;
      havePrevious_ = false;
      return;
    }
    // Every code but the first after a reset defines an entry (a bad code
    // leaves 0 as the previous code, so it counts too).
    if (havePrevious_ && nextCode_ < (1u << maxWidth_)) ++nextCode_;
    havePrevious_ = true;
  }
  void put(const Codes& codes) {
    for (uint16_t c : codes) put(c);
  }

  // The width the next code will be written with.
  [[nodiscard]] uint16_t nextWidth() {
    startCodeIfNeeded();
    return width_;
  }
  // Where the next code will stand in its group (0 to 7).
  [[nodiscard]] uint16_t nextGroupPosition() {
    startCodeIfNeeded();
    return groupCount_;
  }
  // The decoder's nextCode after the codes so far.
  [[nodiscard]] uint16_t nextCode() const { return nextCode_; }
  // Whether the next code has a previous code (false right after a reset).
  [[nodiscard]] bool hasPrevious() const { return havePrevious_; }
  // Every code fitted its width.
  [[nodiscard]] bool ok() const { return ok_; }
  // The codes put so far.
  [[nodiscard]] const Codes& codes() const { return codes_; }
  // The bytes so far; a partial last byte is padded with ones.
  [[nodiscard]] std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> result = out_;
    if (accBits_ > 0) result.push_back(static_cast<uint8_t>(acc_ | (0xFFu << accBits_)));
    return result;
  }

 private:
  void putBits(uint32_t value, uint16_t count) {
    acc_ |= value << accBits_;
    accBits_ = static_cast<uint16_t>(accBits_ + count);
    while (accBits_ >= 8) {
      out_.push_back(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      accBits_ = static_cast<uint16_t>(accBits_ - 8);
    }
  }
  // The decoder's "before each code" step: a clear code or a table that
  // outgrew the width ends the group, whose rest becomes padding.
  void startCodeIfNeeded() {
    if (clearPending_ || nextCode_ > lzw_rules::widthLimit(width_, maxWidth_)) {
      while (groupCount_ < lzw_rules::kGroup) {
        putBits((1u << width_) - 1, width_);
        ++groupCount_;
      }
      width_ = clearPending_ ? lzw_rules::kMinWidth : static_cast<uint16_t>(width_ + 1);
      clearPending_ = false;
      groupCount_ = 0;
    }
    if (groupCount_ == lzw_rules::kGroup) groupCount_ = 0;
  }

  uint16_t maxWidth_;
  uint16_t width_ = lzw_rules::kMinWidth;
  uint16_t nextCode_ = lzw_rules::kFirstFree;
  bool havePrevious_ = false;
  bool clearPending_ = false;
  bool ok_ = true;
  uint16_t groupCount_ = 0;
  Codes codes_;
  std::vector<uint8_t> out_;
  uint32_t acc_ = 0;
  uint16_t accBits_ = 0;
};

// Greedy LZW over `data` with entries numbered as the decoder defines them.
// With clearEvery > 0 a clear code follows every clearEvery-th data code.
inline Codes lzwEncodeCodes(const std::vector<uint8_t>& data, uint16_t maxWidth, size_t clearEvery = 0) {
  Codes codes;
  if (data.empty()) return codes;
  const uint32_t tableLimit = 1u << maxWidth;
  std::unordered_map<uint32_t, uint16_t> table;
  uint32_t next = lzw_rules::kFirstFree;
  size_t sinceClear = 0;
  uint16_t current = data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    const uint8_t byte = data[i];
    const uint32_t key = (uint32_t{current} << 8) | byte;
    const auto found = table.find(key);
    if (found != table.end()) {
      current = found->second;
      continue;
    }
    codes.push_back(current);
    if (next < tableLimit) table.emplace(key, static_cast<uint16_t>(next++));
    if (clearEvery > 0 && ++sinceClear == clearEvery) {
      codes.push_back(lzw_rules::kClear);
      table.clear();
      next = lzw_rules::kFirstFree;
      sinceClear = 0;
    }
    current = byte;
  }
  codes.push_back(current);
  return codes;
}

// lzwEncodeCodes packed by an LzwCodeWriter.
inline std::vector<uint8_t> lzwEncodeStream(const std::vector<uint8_t>& data, uint16_t maxWidth,
                                            size_t clearEvery = 0) {
  LzwCodeWriter writer(maxWidth);
  writer.put(lzwEncodeCodes(data, maxWidth, clearEvery));
  return writer.bytes();
}

// Appends a random code that the decoder accepts: mostly a defined code
// (never the clear code), sometimes nextCode itself when there is a previous
// code.  `rngState` is an xorshift32 state.
inline void putRandomValidCode(LzwCodeWriter& writer, uint32_t& rngState) {
  rngState ^= rngState << 13;
  rngState ^= rngState >> 17;
  rngState ^= rngState << 5;
  const uint16_t next = writer.nextCode();
  if (writer.hasPrevious() && rngState % 16 == 0 && next < (1u << 13) && next < (1u << writer.nextWidth())) {
    writer.put(next);
    return;
  }
  auto code = static_cast<uint16_t>((rngState >> 4) % next);
  if (code == lzw_rules::kClear) code = static_cast<uint16_t>(rngState & 0xFF);
  writer.put(code);
}

// The decoder's output for a code sequence, worked out on whole strings from
// the rules of each code (no bit packing); also tells whether a bad code
// occurred.  `firstByte` is the byte in force before any string is written
// (the first byte of the last string of the member before).
struct LzwModelResult {
  std::vector<uint8_t> bytes;
  bool badCode = false;
};
inline LzwModelResult lzwModelDecode(const Codes& codes, uint16_t maxWidth, uint8_t firstByte = 0) {
  LzwModelResult result;
  const size_t tableLimit = size_t{1} << maxWidth;
  std::vector<std::vector<uint8_t>> table;
  auto reset = [&] {
    table.assign(lzw_rules::kFirstFree, {});
    for (unsigned b = 0; b < 256; ++b) table[b] = {static_cast<uint8_t>(b)};
  };
  reset();
  bool havePrevious = false;
  size_t previous = 0;
  for (uint16_t code : codes) {
    if (code == lzw_rules::kClear) {
      reset();
      havePrevious = false;
      continue;
    }
    const size_t nextCode = table.size();
    size_t current = code;
    if (code < nextCode) {
      const std::vector<uint8_t>& s = table[code];
      result.bytes.insert(result.bytes.end(), s.begin(), s.end());
      firstByte = s.front();
    } else if (code == nextCode && havePrevious) {
      // The string being defined by this very code: the previous string and
      // the first byte of the string written last (after a bad code that is
      // not the previous string's own first byte).
      std::vector<uint8_t> s = table[previous];
      s.push_back(firstByte);
      result.bytes.insert(result.bytes.end(), s.begin(), s.end());
      firstByte = s.front();
    } else {
      result.badCode = true;
      current = 0;
    }
    if (havePrevious && nextCode < tableLimit) {
      std::vector<uint8_t> s = table[previous];
      s.push_back(firstByte);
      table.push_back(std::move(s));
    }
    previous = current;
    havePrevious = true;
  }
  return result;
}

// Splits a code stream into its codes following the same group and width
// rules, reading bit by bit from the group's byte offset (a second, simple
// reader, used to look into streams of other producers).
inline Codes lzwListCodes(const std::vector<uint8_t>& stream, uint16_t maxWidth) {
  Codes codes;
  uint16_t width = lzw_rules::kMinWidth;
  uint32_t nextCode = lzw_rules::kFirstFree;
  bool havePrevious = false;
  size_t groupStart = 0;  // byte offset of the current group
  unsigned inGroup = 0;   // codes read from it
  for (;;) {
    const size_t bit = groupStart * 8 + size_t{inGroup} * width;
    if (bit + width > stream.size() * 8) break;
    uint32_t code = 0;
    for (uint16_t i = 0; i < width; ++i) {
      const size_t b = bit + i;
      code |= uint32_t{(stream[b / 8] >> (b % 8)) & 1u} << i;
    }
    codes.push_back(static_cast<uint16_t>(code));
    ++inGroup;
    uint16_t newWidth = width;
    if (code == lzw_rules::kClear) {
      nextCode = lzw_rules::kFirstFree;
      havePrevious = false;
      newWidth = lzw_rules::kMinWidth;
    } else {
      if (havePrevious && nextCode < (1u << maxWidth)) ++nextCode;
      havePrevious = true;
      if (nextCode > lzw_rules::widthLimit(width, maxWidth)) newWidth = static_cast<uint16_t>(width + 1);
    }
    // A width change skips the rest of the group; a full group ends anyway.
    if (newWidth != width || code == lzw_rules::kClear || inGroup == lzw_rules::kGroup) {
      groupStart += width;
      inGroup = 0;
      width = newWidth;
    }
  }
  return codes;
}

// Method-8 data: the width byte, then the code stream.
inline std::vector<uint8_t> withWidthByte(uint8_t width, const std::vector<uint8_t>& stream) {
  // Sized at once and copied: inserting behind a one-byte vector draws a
  // false out-of-bounds warning from GCC 12 at -O3.
  std::vector<uint8_t> data(1 + stream.size());
  data[0] = width;
  std::copy(stream.begin(), stream.end(), data.begin() + 1);
  return data;
}

}  // namespace brimle::testing
