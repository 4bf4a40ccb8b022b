// Sliding-window decoder of method 10.
//
// A call decodes in two loops.  The fast loop handles every symbol that
// begins well before the end of the span; the exact loop handles the last
// few, where the bit reader's fetches decide where the call ends.
//
// The exact loop drives BitReader, AdaptiveCoder and PositionCode as they
// are: getBit for the tree walk, peekByte and getBits for the position.
//
// The fast loop reads the same bits from a 64-bit accumulator, filled
// with 8 bytes at a time before each symbol.  When it ends it hands the bits
// it has not consumed to the bit reader, holding as few as it can (0 to 7,
// or those it had from the span before): its cursor goes back over the
// accumulator's other whole bytes.  The exact reader fetches a byte in
// getBit when no bit is left, in peekByte and getBits when fewer than 8 are
// left; so a reader that holds 8 bits more than another, over the same next
// bits, skips the other's next fetch and from then on holds what the other
// holds, and the other's fetch finds the byte in the span, as the first one
// had it.  The exact loop thus decodes and stops as it would have after
// reading the fast loop's symbols itself.  (After an end symbol decoded in
// the fast loop the call may report a byte fewer consumed than the exact
// reader would: one it would have fetched ahead, without a bit of the
// symbol.)
// The exact reader's limits, from a symbol's start: the walk is at most 21
// bits (kMaxCodeBits) and the position 8 + 6, so a symbol takes at most 35
// bits, and the exact reader fetches at most 3 + 1 + 1 = 5 bytes for it.
// The accumulator holds at least 56 bits after the fill, so one fill per
// symbol is enough, and while load cursor + 8 <= the end of the span a
// symbol's bits all lie in the span: no stop can fall inside it, and the
// fast loop needs no check but the one per symbol.
//
// A symbol in the exact loop that runs out of bytes while the entry goes on
// beyond the span is taken back whole: the reader's state goes back to the
// symbol's start, the tree has not yet been adapted (the position is decoded
// before the update, which the position does not depend on), and the bytes
// from the symbol's first one stay unconsumed, at most 4 (it fetched fewer
// than the 5 a symbol can take).  The next call decodes it with the next
// span behind them.
//
// The global-state decoder this one replaces stopped three bytes before the
// end of a chunk and finished the symbol in progress from them, also when
// the entry ended exactly there; the bits it had fetched and not yet used
// were then lost (an entry without an end symbol came out short).  Here a
// call decodes every symbol that lies whole in the span instead, so the
// output of an entry cut short (closed with finish while more was
// announced) is the same wherever the chunks ended, and an entry whose data
// ends exactly at the end of a span is decoded to its end like any other.
//
// What the decoder keeps, each for its measured speed (the measurements,
// and the variants tried and dropped, are in
// bench/results/m10-measurements.md):
//   - the walk on a pointer-wide node number (about 4% faster than an int);
//   - the walk's top 7 levels in one step through a table in the coder,
//     brought up to date at each exchange (only the entries below the moved
//     node) rather than rebuilt: 7 bits were the fastest of 4 to 10;
//   - in the update, a node whose neighbours both weigh otherwise stepped
//     over without its leader, the merge into the block in front by a store
//     to the unused entry of weight 0, the parent kept per node; the climb's
//     steps counted from the walk's length, with a sink above the root; the
//     leader slot of an "alone" step by a select on the front weight already
//     loaded; the leaf's node taken from the walk, not looked up by symbol.
//     A branch-free update was far slower: each level then waits for the
//     loads of the one before, where a predicted "alone" lets them start;
//   - in the fast loop, a branch between literals and matches (a predicted
//     one spares literals the wait for a position's length), and no
//     exact-reader bookkeeping: the hand-over to the bit reader above, with
//     the fewest bits held.
#include "decoders/m10/sliding_window_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace brimle::decoders::m10 {

namespace {

constexpr unsigned kRingMask = kWindowSize - 1;
// Bytes at the symbol's start from which the fast loop reads the next 8.
constexpr size_t kFillBytes = 8;
static_assert(kWindowSize - 1 + kMaxMatch - 1 + kCopyOverrun < kWindowArea,
              "a match from the ring's last position, with its copy overrun, stays in the window");

// The 8 bytes at p, the first one in the top bits.
[[nodiscard]] inline uint64_t loadBigEndian(const uint8_t* p) {
#if defined(__GNUC__)
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
#else
  uint64_t value = 0;
  for (unsigned i = 0; i < 8; ++i) value = (value << 8) | p[i];
  return value;
#endif
}

// Copies `length` bytes from src to dst (dst = src + distance, forward), each
// byte equal to the one `distance` before it, so a copy may repeat its own
// output.  For distances of 8 and more it moves 8 bytes at a time and may
// write up to 7 bytes behind dst + length: every byte it reads lies before
// the one being written.
inline void repeatBytes(uint8_t* dst, const uint8_t* src, unsigned length, unsigned distance) {
  if (distance >= 8) {
    for (unsigned i = 0; i < length; i += 8) std::memcpy(dst + i, src + i, 8);
  } else {
    for (unsigned i = 0; i < length; ++i) dst[i] = src[i];
  }
}

// Copies a match into the ring at d and gives the position behind it, which
// may lie in the overhang.  The source starts at (d - distance) mod 8192.
//
// Source behind the destination (s < d): one forward copy, which may read
// the overhang bytes that it has just written.  Source ahead (s > d): the
// source wraps from 8191 to 0; it lies at least 4096 bytes ahead of d, so its
// first part up to the ring's end does not overlap the destination, and the
// part from 0 on is again a forward copy at the same distance.
//
// Bytes written behind the match (the 8-byte copy's overrun) land on ring
// positions ahead of the new d that are rewritten before they are read (a
// wrapping source starts at least 4096 - 59 positions ahead of d) and that
// were handed on before (only positions below d wait to be handed on).
inline unsigned copyMatch(uint8_t* w, unsigned d, unsigned distance, unsigned length) {
  const unsigned s = (d - distance) & kRingMask;
  if (s < d) {
    repeatBytes(w + d, w + s, length, distance);
  } else {
    const unsigned toEnd = kWindowSize - s;
    if (length <= toEnd) {
      repeatBytes(w + d, w + s, length, kMaxDistance);
    } else {
      repeatBytes(w + d, w + s, toEnd, kMaxDistance);
      repeatBytes(w + d + toEnd, w, length - toEnd, distance);
    }
  }
  return d + length;
}

}  // namespace

void SlidingWindowDecoder::start() {
  bits.resetBits();
  coder.initTree();
  // The position tables are constant (PositionCode::tables).
  std::memset(window, 0, sizeof window);
  std::memset(window + kWindowSize - kPrefilled, kPrefillByte, kPrefilled);
  windowPos = 0;
  flushPos = 0;
  mode = Mode::waiting;
}

bool SlidingWindowDecoder::handOnRing(std::span<uint8_t> out, size_t& produced) {
  const size_t piece = std::min<size_t>(kWindowSize - flushPos, out.size() - produced);
  std::memcpy(out.data() + produced, window + flushPos, piece);
  produced += piece;
  flushPos = static_cast<uint16_t>(flushPos + piece);
  if (flushPos < kWindowSize) return false;
  // What ran into the overhang goes to the ring's start.
  const unsigned over = windowPos - kWindowSize;
  std::memmove(window, window + kWindowSize, over);
  windowPos = static_cast<uint16_t>(over);
  flushPos = 0;
  return true;
}

Step SlidingWindowDecoder::run(std::span<const uint8_t> in, bool moreFollows, std::span<uint8_t> out) {
  size_t produced = 0;
  if (mode == Mode::ended) return {Status::end, 0, 0};
  // A full ring left from the previous call goes first.
  if (windowPos >= kWindowSize && !handOnRing(out, produced)) return {Status::outputFull, 0, produced};
  if (mode == Mode::dataEnded) return {Status::needInput, in.size(), produced};
  // An entry without any data decodes to nothing (no symbol from zero bits).
  if (mode == Mode::waiting && in.empty() && !moreFollows) return {Status::needInput, 0, produced};

  bits.openSpan(in, moreFollows);
  for (;;) {
    unsigned d = windowPos;
    if (!bits.stopped()) d = decodeFast(d);
    if (d < kWindowSize && mode != Mode::ended) d = decodeExact(d);
    windowPos = static_cast<uint16_t>(d);
    if (mode == Mode::waiting && bits.consumed() > 0) mode = Mode::decoding;
    if (bits.exhausted()) mode = Mode::dataEnded;
    if (d < kWindowSize) break;
    if (!handOnRing(out, produced)) return {Status::outputFull, bits.consumed(), produced};
  }
  if (mode == Mode::ended) return {Status::end, bits.consumed(), produced};
  // Without more data the span is used up: at dataEnd, or (when the last
  // symbol needed no further fetch) with its last bits still in the buffer,
  // which a call with no input goes on to decode.
  return {Status::needInput, bits.consumed(), produced};
}

Step SlidingWindowDecoder::finish(std::span<uint8_t> out) {
  size_t produced = 0;
  if (windowPos >= kWindowSize && !handOnRing(out, produced)) return {Status::outputFull, 0, produced};
  const size_t piece = std::min<size_t>(windowPos - flushPos, out.size() - produced);
  std::memcpy(out.data() + produced, window + flushPos, piece);
  produced += piece;
  flushPos = static_cast<uint16_t>(flushPos + piece);
  mode = Mode::ended;
  if (flushPos < windowPos) return {Status::outputFull, 0, produced};
  return {Status::end, 0, produced};
}

unsigned SlidingWindowDecoder::decodeFast(unsigned d) {
  BitReader& r = bits;
  if (r.stopFlag || mode == Mode::ended) return d;
  const size_t limit = r.dataEnd;
  const uint8_t* const base = r.data;
  const int16_t* const child = coder.state().nodeChild;
  const auto& prefixUpper = PositionCode::tables.prefixUpper;
  const auto& prefixLength = PositionCode::tables.prefixLength;
  uint8_t* const w = window;

  uint64_t acc = static_cast<uint64_t>(r.bitBuffer) << 48;  // next bit is bit 63
  unsigned accBits = r.bitCount;     // valid bits in acc
  size_t loadCursor = r.cursor;      // first byte not yet in acc

  while (loadCursor + kFillBytes <= limit && d < kWindowSize) {
    // Fill to 56 to 63 bits.  Bits below the valid ones are the next bytes'
    // own bits, so OR-ing them in again changes nothing.
    acc |= loadBigEndian(base + loadCursor) >> accBits;
    loadCursor += (63 - accBits) >> 3;
    accBits |= 56;

    // A pointer-wide node number saves a sign extension per level of this
    // load-latency-bound walk.
    // The top levels in one step through the coder's table, then bit by bit.
    const uint32_t top = coder.topStep(static_cast<unsigned>(acc >> (64 - kTopBits)));
    std::ptrdiff_t node = static_cast<int16_t>(top & 0xFFFF);
    unsigned walked = (top >> kStepBitsShift) & kStepBitsMask;
    std::ptrdiff_t leaf = top >> kStepNodeShift;  // the node reached, in the end the leaf
    acc <<= walked;
    while (node > 0) {
      leaf = node - static_cast<std::ptrdiff_t>(acc >> 63);
      node = child[leaf];
      acc <<= 1;
      ++walked;
    }
    accBits -= walked;
    const unsigned symbol = static_cast<unsigned>(~node);

    if (symbol < kEndSymbol) {
      coder.updateTree(symbol, static_cast<unsigned>(leaf), walked);
      w[d++] = static_cast<uint8_t>(symbol);
      continue;
    }
    if (symbol == kEndSymbol) {
      coder.updateTree(symbol, static_cast<unsigned>(leaf), walked);
      mode = Mode::ended;
      break;
    }

    const unsigned next8 = static_cast<unsigned>(acc >> 56);
    const unsigned codeBits = prefixLength[next8];
    const unsigned low = static_cast<unsigned>((acc << codeBits) >> (64 - kLowBits));
    const unsigned position = (static_cast<unsigned>(prefixUpper[next8]) << kLowBits) | low;
    acc <<= codeBits + kLowBits;
    accBits -= codeBits + kLowBits;

    coder.updateTree(symbol, static_cast<unsigned>(leaf), walked);
    d = copyMatch(w, d, position + 1, symbol - kLengthOffset);
  }

  // Hand over with the fewest bits held: the accumulator's whole bytes
  // beyond its last 0 to 7 unconsumed bits go back to the span, as far as
  // they came from it (bits held from the span before stay held).
  const size_t back = std::min<size_t>(accBits / 8, loadCursor);
  const unsigned held = accBits - 8 * static_cast<unsigned>(back);
  r.cursor = loadCursor - back;
  r.bitCount = static_cast<uint8_t>(held);
  const uint32_t top = static_cast<uint32_t>(acc >> 48);
  r.bitBuffer = static_cast<uint16_t>(top & (0xFFFF0000u >> held));
  return d;
}

unsigned SlidingWindowDecoder::decodeExact(unsigned d) {
  BitReader& r = bits;
  uint8_t* const w = window;
  while (!r.stopFlag && d < kWindowSize) {
    const BitReader::Mark start = r.mark();
    const unsigned symbol = coder.walkTree([&r] { return r.getBit(); });
    const unsigned position = symbol > kEndSymbol ? positions.decodePosition(r) : 0;
    if (r.starvedFlag) {
      // Out of bytes while the entry goes on: the symbol is decoded again,
      // whole, from the next span.
      r.takeBack(start);
      break;
    }
    coder.updateTree(symbol);
    if (symbol < kEndSymbol) {
      w[d++] = static_cast<uint8_t>(symbol);
    } else if (symbol == kEndSymbol) {
      mode = Mode::ended;
      break;
    } else {
      d = copyMatch(w, d, position + 1, symbol - kLengthOffset);
    }
  }
  return d;
}

}  // namespace brimle::decoders::m10
