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
// Measured with the global-state decoder this one comes from, on 8 MB of
// text and of binary data: the walk with a pointer-wide node number is
// about 4% faster than with an int; an update that merges the three cases
// of its block step into one path was no faster than the step as written.
// Measured on this decoder (8 MB benchmark, median of 3; 20 MB of header
// text whole-process under callgrind), both slower and not kept:
//   - a walk two levels a load through a per-node table of the four
//     two-bit steps, brought up to date on every exchange (the nodes, their
//     parents and grandparents): the walk lost 432 -> 362 M instructions,
//     the upkeep added 160 M; text 71.6 -> 71.8 ms, binary 54.8 -> 60.3 ms;
//   - an update whose three block cases are chosen by selects instead of
//     branches: text 71.6 -> 96.9 ms, binary 54.8 -> 71.7 ms (every level
//     then waits for the loads and stores of the one before);
//   - the update's case read from the weights (n leads its block when the
//     node in front weighs more: one load instead of record and leader):
//     no change beyond the noise (text 68-70 ms either way).
// Measured with the table below in place (medians of 6, text / binary):
//   - each node's weight, child, parent and block side by side in one array
//     of 8-byte records, for the walk and the update alike: 61.4 / 49.0 ms
//     against 62.7 / 49.2 ms, within the noise; under callgrind the same
//     instructions to the last few thousand (456 M in the fast loop, 423 M
//     in the update): the tree's arrays fit the first-level cache either
//     way, and the update's record-then-leader chain stays as long.
// Kept first: the walk's top levels in one step through a table in the
// coder, rebuilt whole at the next symbol after an exchange touched one of
// the nodes it was read from (or a rescale or a restart).  8 MB benchmark,
// median of 3, text / binary, against 68.7 / 53.0 ms without the table; the
// fast loop's instructions on the text benchmark under callgrind, against
// 549 M (plus 423 M in the update, which the table leaves as it was):
//   - 4 bits: 63.3 / 52.0 ms;
//   - 5 bits: 60.9 / 48.4 ms, 456 M plus 13 M rebuilding (kept);
//   - 6 bits: 62.5 / 49.8 ms, 448 M plus 69 M rebuilding;
//   - 7 bits: 72.4 / 52.3 ms;
//   - 8 bits: 78.2 / 230 ms, 441 M plus 431 M rebuilding: on binary data
//     nearly every symbol moves a node of the top eight levels.
// The table is now brought up to date at each exchange instead of rebuilt:
// the nodes of the top levels know their depths and codes, and an exchange
// at one of them refills only the entries below it.  brimle-tool test on
// 20 MB members (C headers / shared libraries), median of 11, text / binary,
// against 156 / 201 ms with the 5-bit table rebuilt whole:
//   - 6 bits: 147 / 193 ms;
//   - 7 bits: 144 / 190 ms, 49 M instructions refilling on binary (kept);
//   - 8 bits: 147 / 195 ms, 127 M refilling;
//   - 9 bits: 154 / 206 ms; 10 bits: 159 / 218 ms.
// The update, measured the same way (medians of 9 to 21 runs; the machine
// is shared, so only differences beyond a few ms count), text / binary,
// against 164 / 215 ms with block records and a free-record stack:
//   - block leaders by weight and every level without a branch (the
//     exchange always done, a node with itself when it leads its block;
//     leaf and internal children through one owner table; the leader's
//     record by a select): 226 / 287 ms.  Each level then waits for weight,
//     leader and the leader's parent in turn, where a predicted "alone" lets
//     the parent's load start at once;
//   - a node whose neighbours both weigh otherwise stepped over without its
//     leader, the merge into the block in front by a store to the unused
//     entry of weight 0 instead of a branch: 159 / 208 ms; with the parent
//     kept per node again instead of the owner table (one step fewer on each
//     level's way to the next): 156 / 206 ms (kept);
//   - on top of that, the leaf's level before the loop as the general step:
//     165 / 213 ms against 159 / 207 (the leaf then always waits for its
//     leader).
// With the 7-bit table, against 150 to 156 / 195 to 209 ms measured
// alongside each:
//   - the leaf's level split on "leader or not" instead of "alone or not":
//     150 / 195 ms against 149 / 197 ms;
//   - the first three levels each with branches of their own: 153 / 203 ms
//     against 152 / 201 ms;
//   - only "alone, and no block of weight w + 1 in front" stepped over, by
//     one sign test: 156 / 202 ms against 154 / 206 ms;
//   - the walk's path kept (the nodes of the table's levels by their codes,
//     those below as walked), so the update climbs without parent loads
//     until an exchange leaves the path: 160 / 220 ms against 156 / 209 ms,
//     891 M instructions in the update against 770 M on binary: the parent
//     loads were not what the update waited for.
// The fast loop, the decoder alone on the 20 MB members' data in one span
// (best of 7, text / binary), against 130 / 162 ms:
//   - literals and matches without a branch between them (a literal as a
//     one-byte match whose position takes no bits, every match of up to 16
//     bytes at least 8 back by two 8-byte moves, the rest by copyMatch):
//     137 / 178 ms; with a literal's unused source 4096 bytes back, away
//     from the bytes just stored: no better.  Every symbol then waits for
//     the position code's length before the next walk begins, which the
//     predicted branch spares the literals;
//   - the update before the literal-or-match branch, one call for both:
//     132 / 163 ms;
//   - the walk's row pointer (child - bit) formed off the chain of loads:
//     129 / 167 ms;
//   - -O2 instead of -O3, or -O3 without vectorising: within the noise.
// Kept: the exact reader's bookkeeping in the fast loop (fetches during the
// walk, and for a match's position) by masks instead of branches: it is
// needed only when the loop ends, and its branches guessed where byte
// boundaries fall.  brimle-tool test, medians of 15: 147 / 198 -> 145 / 188
// ms; simulated mispredictions on binary 13.9 M -> 13.0 M.  A leaf's table
// entries refilled in place instead of through fillBelow: 147 / 193 ms
// against 147 / 195 ms, 0.3 % fewer instructions, not kept; 8 bits with it:
// 151 / 196 ms.
// Matches of up to 16 bytes at least 8 back, without a wrap, by two 8-byte
// moves behind one sign test instead of copyMatch's loop: 141 / 188 ms
// against 141 / 188 ms, not kept.
// The update once more, measured with the decoder alone on the 20 MB
// members' data (m10_decoders_bench with BRIMLE_M10_BENCH_FILE, chunks of
// 20000 bytes; variants interleaved, medians of 4 to 10, text / binary) and
// brimle-tool test (interleaved, medians of 11), with counts from cachegrind
// on the binary member: 1280 M instructions, 146.0 M conditional branches,
// 12.46 M simulated mispredictions.  By line, the climb's exit takes 4.63 M
// of these, the "alone" test 2.56 M, the walk below the table 1.93 M,
// literal or match 0.74 M, the match copy's loop 0.59 M, fillBelow 0.48 M,
// the exchange's "leaf or pair" of what comes from the leader 0.45 M and its
// depth test of the climbing node 0.32 M.  None kept:
//   - "alone" as one branch, by one sign test of the two neighbours'
//     differences less one (the & of the two comparisons compiles to the
//     same two branches as &&): 121.6 M branches, but 12.51 M
//     mispredictions and 1371 M instructions; alone 129.5 / 167 -> 141.5 /
//     174 ms, brimle-tool 141 / 185 -> 145 / 183 ms.  The one branch waits
//     for both loads and the arithmetic, so a wrong guess is found later;
//   - the parents and the symbols' leaves in one owner array, what moved in
//     an exchange recorded by the same two stores (a leaf's entry twice) at
//     indices from masks (selects by ?: were compiled to branches again):
//     11.82 M mispredictions, 1308 M instructions; alone 129 / 165.5 ->
//     130.5 / 168.5 ms, brimle-tool 141 / 185 -> 140.5 / 179.5 ms.  Indexed
//     by child value (a leaf's entry at ~symbol, no arithmetic for the first
//     store): 11.81 M, 1321 M instructions, brimle-tool 148 / 188 ms.  Only
//     the leader's side by masks (the climbing node's side follows the
//     climb, a leaf at the first level and pairs above, and is guessed
//     well): 11.99 M, 1297 M instructions, alone 136.5 / 169.5 ms;
//   - the exchange's two depth tests behind one (both nodes deep, the AND of
//     their depths kDeep): 144.7 M branches, 12.53 M mispredictions; alone
//     127 / 164 -> 129 / 166 ms, brimle-tool 141 / 185 -> 140 / 181 ms (a
//     second series on a busier machine: 156 / 201 -> 163 / 198 ms).  With
//     the owner array: 12.05 M, brimle-tool 142 / 180 ms;
//   - the climb's exit moved into the "alone" test (a copy of the root's
//     weight in front of it, so the root is never alone, and the root test
//     only on the other path): 126.6 M branches, 12.57 M mispredictions,
//     1321 M instructions; alone 138.5 / 177 -> 148.5 / 205.5 ms;
//   - fillBelow marking a boundary node's children without a branch (a
//     leaf's two stores to spare entries): 12.69 M mispredictions;
//   - updateTree inline in the header, at all four callers: 1260 M
//     instructions, 12.03 M mispredictions; alone 134 / 172 -> 137 / 178 ms.
// The mispredictions the arithmetic saves cost about as much time as the
// instructions it adds; the climb's exit and the "alone" test stay the limit.
// Kept since, measured the same way (the decoder alone, interleaved, medians
// of 6 to 12, text / binary; the machine shared, so a few ms are noise):
//   - the climb's steps counted from the walk's length, with the sink above
//     the root: 138 / 177 -> 130 / 180.5 ms; brimle whole-process pairs,
//     medians of the ratios of 15: text 0.944, binary 0.975.  Its exit is
//     as often guessed wrong, but found at once instead of at the end of the
//     chain of parent loads;
//   - the alone step's leader slot by a select on the front weight already
//     loaded, instead of a mask from a second load: 124.5 / 168.5 -> 117.5 /
//     155.5 ms (the same select after an exchange: no better);
//   - no exact-reader bookkeeping at all: the hand-over with the fewest bits
//     held (above), 119.5 / 162.5 -> 113.5 / 154 ms, after keeping only its
//     count (116 / 156.5 -> 115.5 / 152 ms);
//   - the leaf's node from the walk (the table's entry names the node it
//     reaches, the walk below keeps the last node it stepped to) instead of
//     a lookup by symbol before the climb's first loads: 121.5 / 162 -> 115
//     / 155 ms.
// Not kept:
//   - the climb along the walked path (the nodes below the table recorded by
//     the walk, those of the table's levels looked up by depth and code), by
//     parents only after an exchange left the path: 123 / 168 -> 132 / 172
//     ms, and 118 / 163.5 -> 125.5 / 162.5 ms with the select above;
//   - the leaf's level before the counted loop: 117.5 / 155.5 against 116 /
//     155 ms;
//   - the counted update inline in the fast loop: at its three calls 113 /
//     149 -> 111 / 149 ms, at one call before the literal-or-match branch
//     118 / 156 -> 118.5 / 156.5 ms;
//   - the weights of n - 1 to n + 2 in one 8-byte load: 116 / 151 -> 125.5 /
//     166 ms (a load over a weight just stored waits for the store);
//   - the exchange's step out of line, for a climb loop without saved
//     registers: 119 / 161 -> 121.5 / 168.5 ms;
//   - 6 or 8 table bits again: 124.5 / 170.5 and 134 / 172 ms against 125 /
//     164.5 ms;
//   - matches copied 16 bytes at a time, the position code's two tables in
//     one, the climb's first count test dropped, together: 121 / 158 ms
//     against 121 / 164 ms;
//   - the walk's first level below the table before its loop, a branch of
//     its own: 117 / 157 ms against 118 / 154.5 ms.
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
