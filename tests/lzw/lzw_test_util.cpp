/*
 * Builds LZW test streams, works out what they should decode to, and runs them through the real
 * decoder. encodeCodes turns bytes into codes, and CodeWriter packs them while tracking the same
 * next-code counter and width changes as the decoder. modelDecode replays the codes on plain
 * strings for comparison, and listCodes unpacks a stream independently of the writer. feedEntry
 * installs recording stages, loads the shared pipeline buffers one span at a time and gathers what
 * comes out. It works on global pipeline, decoder and driver state, so a test that needs a fresh
 * start calls resetAll first.
 */
#include "lzw_test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "driver/archive.h"
#include "driver/driver.h"
#include "host/host.h"
#include "lzw/runlength.h"
#include "pipeline/pipeline.h"

namespace lzwtest {

namespace lzw = brimle::lzw;
namespace pipeline = brimle::pipeline;
namespace driver = brimle::driver;

// ---- CodeWriter -----------------------------------------------------------------

namespace {

// Gives the largest next code that still leaves the width alone. With a maximum of 13, width 9
// gives 511, so a next code of 512 moves to width 10. At width 13 the limit is 8192, the value at
// which the next code stops counting, so the width cannot grow past the maximum.
uint16_t widthLimitFor(uint16_t width, uint16_t maxWidth) {
  const auto codes = static_cast<uint16_t>(1u << width);
  return width == maxWidth ? codes : static_cast<uint16_t>(codes - 1);
}

}  // namespace

CodeWriter::CodeWriter(uint16_t maxWidth) : maxWidth_(maxWidth) {}

// Adds the value above the bits still waiting in acc_ and moves out whole bytes, low byte first.
// Value must have no bits set at or above count, or they would run into the next code. Fewer than
// 8 bits wait between calls, so a 16-bit code needs at most 23 bits of acc_. The 9-bit code 0x101
// on an empty accumulator writes 0x01 and leaves a single 1 bit.
void CodeWriter::putBits(uint32_t value, uint16_t count) {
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
void CodeWriter::startCodeIfNeeded() {
  if (clearPending_ || nextCode_ > widthLimitFor(width_, maxWidth_)) {
    // A group of eight codes takes exactly width_ bytes, so filling it up puts the next group on a
    // byte boundary. After three 9-bit codes, five padding codes bring it to 72 bits, or 9 bytes.
    // A group that is already full gets no padding.
    while (groupCount_ < lzw::kGroupCodes) {
      putBits((1u << width_) - 1, width_);
      ++groupCount_;
    }
    width_ = clearPending_ ? lzw::kMinCodeWidth : static_cast<uint16_t>(width_ + 1);
    clearPending_ = false;
    groupCount_ = 0;
  }
  // A full group keeps its count of 8 until this point. If put() set it back to 0 at once, a width
  // change right after a full group would pad out a whole extra group.
  if (groupCount_ == lzw::kGroupCodes) groupCount_ = 0;
}

// Not const, because asking may already write the padding and switch the width. Asking again, or
// calling put() next, adds no second padding, but bytes() will include the first.
uint16_t CodeWriter::nextWidth() {
  startCodeIfNeeded();
  return width_;
}

uint16_t CodeWriter::nextGroupPosition() {
  startCodeIfNeeded();
  return groupCount_;
}

void CodeWriter::put(uint16_t code) {
  startCodeIfNeeded();
  // The failure does not stop the test. The mask below keeps the excess bits out of the
  // neighbouring codes, while codes_ records the code as it was given.
  if (code >= (1u << width_)) ADD_FAILURE() << "code " << code << " does not fit " << width_ << " bits";
  putBits(code & ((1u << width_) - 1), width_);
  codes_.push_back(code);
  ++groupCount_;
  // Only noted here; the padding and the return to the minimum width wait for the next code. A
  // stream that ends in a clear code therefore gets no group padding.
  clearPending_ = code == lzw::kClearCode;
  if (code == lzw::kClearCode) {
    nextCode_ = lzw::kFirstFreeCode;
    havePrevious_ = false;
    return;
  }
  // Every code but the first after a reset defines an entry (a bad code
  // leaves 0 as the previous code, so it counts too).
  if (havePrevious_ && nextCode_ < (1u << maxWidth_)) ++nextCode_;
  havePrevious_ = true;
}

void CodeWriter::put(const Codes& codes) {
  for (uint16_t c : codes) put(c);
}

// Works on a copy and leaves acc_ as it is, so it can be called in mid-stream. With 3 bits
// waiting, the upper 5 bits of the last byte are set to ones. The rest of the group is not padded.
Bytes CodeWriter::bytes() const {
  Bytes result = out_;
  if (accBits_ > 0) result.push_back(static_cast<uint8_t>(acc_ | (0xFFu << accBits_)));
  return result;
}

// ---- Encoder ----------------------------------------------------------------------

Codes encodeCodes(const Bytes& data, uint16_t maxWidth, size_t clearEvery) {
  // Greedy matching: current is the code of the longest known string so far, and the table maps
  // that code plus one more byte to a longer string. With F as the first free code, "aaaa" gives
  // 97, F, 97. The F is sent before the decoder has defined it, which is the case modelDecode
  // handles with code == nextCode.
  Codes codes;
  if (data.empty()) return codes;
  const uint32_t tableLimit = 1u << maxWidth;
  std::unordered_map<uint32_t, uint16_t> table;
  uint32_t next = lzw::kFirstFreeCode;
  size_t sinceClear = 0;
  uint16_t current = data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    const uint8_t byte = data[i];
    // The byte fills the low 8 bits and the code sits above them, so two different pairs cannot
    // share a key.
    const uint32_t key = (uint32_t{current} << 8) | byte;
    const auto found = table.find(key);
    if (found != table.end()) {
      current = found->second;
      continue;
    }
    codes.push_back(current);
    // A full table stays in use but takes no more entries, so no code reaches 1 << maxWidth.
    if (next < tableLimit) table.emplace(key, static_cast<uint16_t>(next++));
    // The entry just added is dropped with the others, and matching restarts from the single byte
    // in current. The last code is pushed after the loop, so the result does not end in a clear
    // code.
    if (clearEvery > 0 && ++sinceClear == clearEvery) {
      codes.push_back(lzw::kClearCode);
      table.clear();
      next = lzw::kFirstFreeCode;
      sinceClear = 0;
    }
    current = byte;
  }
  codes.push_back(current);
  return codes;
}

// Advances the caller's rngState, so equal starting states give equal code sequences. The state
// must not start at 0, because xorshift maps 0 to itself.
void putRandomValidCode(CodeWriter& writer, uint32_t& rngState) {
  // xorshift32: cheap and the same on every platform.
  rngState ^= rngState << 13;
  rngState ^= rngState >> 17;
  rngState ^= rngState << 5;
  const uint16_t next = writer.nextCode();
  // The low four bits choose this case about once in 16 draws. The width check matters once the
  // table is full: with a maximum width of 12, next stays at 4096, which does not fit 12 bits.
  if (writer.hasPrevious() && rngState % 16 == 0 && next < (1u << 13) &&
      next < (1u << writer.nextWidth())) {
    writer.put(next);
    return;
  }
  uint16_t code = static_cast<uint16_t>((rngState >> 4) % next);
  if (code == lzw::kClearCode) code = static_cast<uint16_t>(rngState & 0xFF);
  writer.put(code);
}

Bytes encodeStream(const Bytes& data, uint16_t maxWidth, size_t clearEvery) {
  CodeWriter writer(maxWidth);
  writer.put(encodeCodes(data, maxWidth, clearEvery));
  return writer.bytes();
}

// ---- Model ---------------------------------------------------------------------------

ModelResult modelDecode(const Codes& codes, uint16_t maxWidth, uint8_t firstByte) {
  ModelResult result;
  const size_t tableLimit = size_t{1} << maxWidth;
  // The index is the code, so table.size() is also the next code to be defined. That is why
  // reset() fills the table up to kFirstFreeCode and not just the 256 single bytes.
  std::vector<Bytes> table;
  auto reset = [&] {
    table.assign(lzw::kFirstFreeCode, Bytes{});
    for (unsigned b = 0; b < 256; ++b) table[b] = Bytes{static_cast<uint8_t>(b)};
  };
  reset();
  bool havePrevious = false;
  size_t previous = 0;
  for (uint16_t code : codes) {
    if (code == lzw::kClearCode) {
      reset();
      havePrevious = false;
      continue;
    }
    const size_t nextCode = table.size();
    size_t current = code;
    if (code < nextCode) {
      const Bytes& s = table[code];
      result.bytes.insert(result.bytes.end(), s.begin(), s.end());
      firstByte = s.front();
    } else if (code == nextCode && havePrevious) {
      // The code names the entry that this very step will define: the previous string plus its own
      // first byte. After 97, the first free code therefore writes "aa", and the push below stores
      // the same string under that code.
      Bytes s = table[previous];
      s.push_back(s.front());
      result.bytes.insert(result.bytes.end(), s.begin(), s.end());
      firstByte = s.front();
    } else {
      // A bad code writes no bytes and leaves firstByte alone, but it still counts as the previous
      // code, with value 0. Two bad codes at the start thus define an entry made of byte 0 and the
      // firstByte passed in.
      result.badCode = true;
      current = 0;
    }
    // Must run before previous is updated: the new entry is the string of the code before this one
    // plus the first byte of the current string.
    if (havePrevious && nextCode < tableLimit) {
      Bytes s = table[previous];
      s.push_back(firstByte);
      table.push_back(std::move(s));
    }
    previous = current;
    havePrevious = true;
  }
  return result;
}

Codes listCodes(const Bytes& stream, uint16_t maxWidth) {
  Codes codes;
  uint16_t width = lzw::kMinCodeWidth;
  uint32_t nextCode = lzw::kFirstFreeCode;
  bool havePrevious = false;
  size_t groupStart = 0;  // byte offset of the current group
  unsigned inGroup = 0;   // codes read from it
  for (;;) {
    // Positions are counted from the start of the group, since a width change skips to the next
    // group and not to the next bit. The loop stops when fewer than width bits remain, so the
    // padding of a partial last byte is not taken for a code.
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
    if (code == lzw::kClearCode) {
      nextCode = lzw::kFirstFreeCode;
      havePrevious = false;
      newWidth = lzw::kMinCodeWidth;
    } else {
      if (havePrevious && nextCode < (1u << maxWidth)) ++nextCode;
      havePrevious = true;
      if (nextCode > widthLimitFor(width, maxWidth)) newWidth = static_cast<uint16_t>(width + 1);
    }
    // A width change skips the rest of the group; a full group ends anyway.
    if (newWidth != width || code == lzw::kClearCode || inGroup == lzw::kGroupCodes) {
      // A group spans width bytes even when cut short. If the third 9-bit code of the first group
      // is a clear code, the next code is read from byte 9.
      groupStart += width;
      inGroup = 0;
      width = newWidth;
    }
  }
  return codes;
}

// ---- Data ----------------------------------------------------------------------------

namespace {

// xorshift32: small, fast and the same everywhere.
struct Rng {
  uint32_t state;
  // The added 1 makes seed 0 start from state 1, since xorshift cannot leave state 0.
  explicit Rng(uint32_t seed) : state(seed * 2654435761u + 1) {}
  uint32_t operator()() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

}  // namespace

Bytes withWidthByte(uint8_t width, const Bytes& stream) {
  // Sized at once and copied: inserting behind a one-byte vector draws a
  // false out-of-bounds warning from GCC 12 at -O3.
  Bytes data(1 + stream.size());
  data[0] = width;
  std::copy(stream.begin(), stream.end(), data.begin() + 1);
  return data;
}

Bytes makeText(size_t size, uint32_t seed) {
  Rng rng(seed);
  static const char* const kWords[] = {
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
      const char* word = kWords[pick];
      while (*word != '\0') out.push_back(static_cast<uint8_t>(*word++));
      if (rng() % 17 == 0) {
        const unsigned n = rng() % 100000;
        for (char c : std::to_string(n)) out.push_back(static_cast<uint8_t>(c));
      }
      out.push_back(w + 1 == words ? '.' : ' ');
    }
    out.push_back('\n');
    if (rng() % 29 == 0) {
      // An indented block, for runs of spaces.
      for (unsigned s = 0; s < 8 + rng() % 40; ++s) out.push_back(' ');
    }
  }
  // The loop can overshoot by part of a word, a number, the line end or an indent, so the text is
  // cut to the exact size.
  out.resize(size);
  return out;
}

Bytes makeBinary(size_t size, uint32_t seed) {
  Rng rng(seed);
  Bytes out;
  out.reserve(size + 512);
  // Carries over from one table to the next, so the words keep rising across the whole output
  // until the stored low 16 bits wrap.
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
        const uint8_t b = rng() % 4 == 0 ? lzw::kRunEscape : static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
        // Lengths run from 1 to 600, so some exceed the 255 that one run-length sequence can
        // express.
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
        // At most 415 bytes are copied from a start more than 512 bytes before the end, so the
        // source lies wholly in earlier data. While the output is still short, this case adds
        // nothing and the loop draws again.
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

Bytes makeRandom(size_t size, uint32_t seed) {
  Rng rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// ---- compress -------------------------------------------------------------------------

bool haveCompress() {
  // The static runs the shell lookup once per process; later calls reuse the answer.
  static const bool present = std::system("command -v compress >/dev/null 2>&1") == 0;
  return present;
}

std::optional<Bytes> compressStream(const Bytes& data, unsigned bits) {
  // Must be a writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/lzwtestXXXXXX";
  if (mkdtemp(dir) == nullptr) return std::nullopt;
  const std::string in = std::string(dir) + "/in";
  const std::string out = std::string(dir) + "/in.Z";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  const std::string command = "compress -b " + std::to_string(bits) + " -c " + in + " > " + out;
  const int status = std::system(command.c_str());
  Bytes z;
  {
    std::ifstream f(out, std::ios::binary);
    z.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  // Cleaning up comes before the checks, so a failed run leaves no files behind. rmdir needs an
  // empty directory and therefore goes last.
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  // compress exits with 2 when the output is larger than the input (it
  // still writes it with -c).
  if (status == -1 || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2)) return std::nullopt;
  // Header: 1F 9D, then the flags: block mode (0x80) and the maximum width.
  if (z.size() < 3 || z[0] != 0x1F || z[1] != 0x9D || z[2] != (0x80 | bits)) return std::nullopt;
  return Bytes(z.begin() + 3, z.end());
}

// ---- Harness ---------------------------------------------------------------------------

namespace {

// Stage functions take no arguments, so they find their result through this pointer. feedEntry
// sets it for the length of one call, which rules out nested calls.
DecodeResult* recording = nullptr;

void recordExpand() {
  recording->handOvers.push_back(pipeline::work.fill);
  recording->bytes.insert(recording->bytes.end(), pipeline::work.storage,
                          pipeline::work.storage + pipeline::work.fill);
  // Marks the load as taken, so that its bytes are not recorded again at the next hand-over.
  pipeline::work.fill = 0;
}

void recordFinishExpand() { ++recording->finishExpandCalls; }

// Slots go by position: start, run and finish rows, each with Unscramble, Decode and Expand first.
// Unscramble passes straight on to Decode. The two recording functions call no further stage, so
// the null slots behind them are not reached.
constexpr pipeline::StageSet kRecordingSet{
    pipeline::passTo<pipeline::kStartDecode>, lzw::lzwStart, pipeline::endOfRow, nullptr, nullptr,
    pipeline::passTo<pipeline::kRunDecode>, lzw::lzwRun, recordExpand, nullptr, nullptr,
    pipeline::passTo<pipeline::kFinishDecode>, lzw::lzwFinish, recordFinishExpand, nullptr, nullptr};

}  // namespace

void resetAll() {
  pipeline::resetPipeline();
  pipeline::setupBuffers(pipeline::kInputCapacityLarge, pipeline::kOutputCapacityLarge);
  lzw::resetLzw();
  driver::exitCode = 0;
  driver::adviseFullProgram = 0;
  driver::quietFlag = 0;
  // Sends out any waiting text now, so that it does not end up in the output captured by a later
  // feedEntry.
  brimle::host::flushConsole();
}

// Needs a spanSize of at least 1 and a readPosOffset below the input capacity; with a zero span, a
// non-empty entry would loop forever.
DecodeResult feedEntry(const Bytes& data, const FeedOptions& options) {
  DecodeResult result;
  recording = &result;
  lzw::presetMaxWidth = options.presetMaxWidth;
  lzw::forceGeneralReader = options.generalReader;
  pipeline::activeSet = kRecordingSet;
  pipeline::work.fill = 0;
  driver::currentEntry.compressedSize = static_cast<uint32_t>(data.size());

  testing::internal::CaptureStdout();
  pipeline::callStage(pipeline::kStartUnscramble);
  const size_t room = pipeline::input.capacity - options.readPosOffset;
  const size_t spanSize = std::min(options.spanSize, room);
  size_t done = 0;
  // The body runs at least once, so an empty entry still gets one run call, with a span of 0
  // bytes.
  do {
    // One chunk: bytes of something before the span, the span, and behind
    // the entry's last span a few bytes of what follows it in the archive.
    const size_t n = std::min(spanSize, data.size() - done);
    uint8_t* const storage = pipeline::input.storage;
    std::fill(storage, storage + options.readPosOffset, uint8_t{0xA5});
    std::copy(data.begin() + static_cast<ptrdiff_t>(done),
              data.begin() + static_cast<ptrdiff_t>(done + n), storage + options.readPosOffset);
    size_t fill = options.readPosOffset + n;
    // With the default options, a 100-byte entry gives readPos 7 and fill 112. The entry's end at
    // 107 follows only from compressedSize, so a decoder that read up to fill would take in the
    // 0xFF bytes.
    if (done + n == data.size()) {
      const size_t extra = std::min(options.trailingBytes, pipeline::input.capacity - fill);
      std::fill(storage + fill, storage + fill + extra, uint8_t{0xFF});
      fill += extra;
    }
    pipeline::input.readPos = options.readPosOffset;
    pipeline::input.fill = static_cast<uint16_t>(fill);
    pipeline::input.unscrambleMark = 0;
    pipeline::input.keptCount = 0;
    const pipeline::InputBuffer before = pipeline::input;
    pipeline::callStage(pipeline::kRunUnscramble);
    // The decoder reads the span and changes no field of the InputBuffer.
    EXPECT_EQ(pipeline::input.readPos, before.readPos);
    EXPECT_EQ(pipeline::input.fill, before.fill);
    EXPECT_EQ(pipeline::input.keptCount, before.keptCount);
    // Lowered only after the run call, so during the call compressedSize still counts the current
    // span. It is 0 by the time of the finish.
    driver::currentEntry.compressedSize -= static_cast<uint32_t>(n);
    done += n;
  } while (done < data.size());
  pipeline::callStage(pipeline::kFinishUnscramble);
  // Must come before the capture ends, or text still held by the console would be missing from
  // printed.
  brimle::host::flushConsole();
  result.printed = testing::internal::GetCapturedStdout();
  result.state = lzw::lzwState;
  recording = nullptr;
  return result;
}

}  // namespace lzwtest
