// Run-length expansion.  Literals move 16 bytes at a time: a block is
// loaded, its escape bytes found in one compare, and the whole block stored
// before it is known how much of it is literal, so one escape costs one
// block step and a stretch without escapes one step per 16 bytes.  When a
// block and the 64 bytes after it hold no escape, the stretch is long (text)
// and the library's search and copy, which are faster over long spans, take
// the rest of it.  A run is written as whole 16-byte stores of the repeat
// byte.  The blocks need 17 bytes of input (a block and the count of an
// escape at its end) and 16 bytes of room (a run: its length rounded up to
// 16 bytes); the last few bytes of a piece or a slice go one at a time.
//
// Measured (decoders_bench, MB/s of output): on code-like bytes, with an
// escape every 12 coded bytes, a memchr and a memcpy per stretch gave 870,
// the blocks 1600; text stays between 12000 and 15000, as before.  On
// method 10 of 20 MB of shared libraries the expander went from 148 M
// instructions (with its memchr and memcpy calls) to 65 M.  Tried and
// slower: 64-byte steps of our own over long stretches instead of the
// library's (text 11500), and a block step with no branch on the escape or
// the count (1450: each step then waits for the compare of the block before
// it).
#include "decoders/runlength.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define BRIMLE_RUNLENGTH_SSE2 1
#endif

namespace brimle::decoders {

namespace {

constexpr size_t kBlock = 16;      // bytes one step of the block loop reads and stores
constexpr size_t kLongestRun = 254;  // bytes of a run: a count of 255 after the literal
constexpr size_t kRunRoom = (kLongestRun + kBlock - 1) / kBlock * kBlock;  // bytes of room any run's stores fit
constexpr size_t kWide = 4 * kBlock;  // bytes with no escape after a block with none that make a stretch long

// Copies the kBlock bytes at p to o; gives a mask with bit i set when p[i]
// is the escape byte.
inline unsigned copyBlock(const uint8_t* p, uint8_t* o) {
#if defined(BRIMLE_RUNLENGTH_SSE2)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), block);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(kRunEscape)))));
#else
  std::memcpy(o, p, kBlock);
  unsigned mask = 0;
  for (size_t i = 0; i < kBlock; ++i) mask |= static_cast<unsigned>(p[i] == kRunEscape) << i;
  return mask;
#endif
}

// Whether any of the kWide bytes at p is the escape byte.
inline bool anyEscapeIn(const uint8_t* p) {
#if defined(BRIMLE_RUNLENGTH_SSE2)
  const __m128i escape = _mm_set1_epi8(static_cast<char>(kRunEscape));
  const __m128i* const q = reinterpret_cast<const __m128i*>(p);
  const __m128i a = _mm_or_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q), escape), _mm_cmpeq_epi8(_mm_loadu_si128(q + 1), escape));
  const __m128i b = _mm_or_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q + 2), escape), _mm_cmpeq_epi8(_mm_loadu_si128(q + 3), escape));
  return _mm_movemask_epi8(_mm_or_si128(a, b)) != 0;
#else
  return std::memchr(p, kRunEscape, kWide) != nullptr;
#endif
}

}  // namespace

void RunLengthExpander::start() {
  escapePending_ = false;
  runLeft_ = 0;
}

Step RunLengthExpander::run(std::span<const uint8_t> in, bool moreFollows, std::span<uint8_t> out) {
  const uint8_t* p = in.data();
  const uint8_t* const end = p + in.size();
  uint8_t* o = out.data();
  uint8_t* const oend = o + out.size();
  uint8_t repeat = repeatByte_;
  bool escape = escapePending_;
  unsigned runLeft = runLeft_;
  Status status;

  for (;;) {
    // What is left of a run, as far as the slice takes it.
    if (runLeft != 0) {
      const size_t n = std::min<size_t>(runLeft, static_cast<size_t>(oend - o));
      if (n != 0) std::memset(o, repeat, n);
      o += n;
      runLeft -= static_cast<unsigned>(n);
      if (runLeft != 0) {
        status = Status::outputFull;
        break;
      }
    }
    if (p == end) {
      // At the end an escape with no count writes nothing; start() drops it.
      status = moreFollows ? Status::needInput : Status::end;
      break;
    }
    if (escape) {
      // The count byte of an escape.
      const uint8_t count = *p++;
      escape = false;
      if (count == 0) {
        repeat = kRunEscape;  // an escaped 0x90: one 0x90, which a run may repeat
        runLeft = 1;
      } else {
        runLeft = count - 1u;  // one of the count copies is already out
      }
      continue;
    }
    if (o == oend) {
      status = Status::outputFull;
      break;
    }

    // Blocks while a block and the byte after it are in the input (so an
    // escape in the block has its count there too) and a block fits the
    // room.  A block is stored whole; only the bytes before its first escape
    // count, and the next step (or the caller's next slice) writes over the
    // rest.
    while (static_cast<size_t>(end - p) > kBlock && static_cast<size_t>(oend - o) >= kBlock) {
      const unsigned escapes = copyBlock(p, o);
      if (escapes == 0) {
        p += kBlock;
        o += kBlock;
        // Four more blocks with no escape make a long stretch: the library's
        // search and copy take the rest of it.
        if (static_cast<size_t>(end - p) >= kWide && static_cast<size_t>(oend - o) >= kWide && !anyEscapeIn(p)) {
          const size_t span = std::min(static_cast<size_t>(end - p), static_cast<size_t>(oend - o));
          const void* found = std::memchr(p + kWide, kRunEscape, span - kWide);
          const size_t n = found ? static_cast<size_t>(static_cast<const uint8_t*>(found) - p) : span;
          std::memcpy(o, p, n);
          p += n;
          o += n;
        }
        repeat = p[-1];
        continue;
      }
      const unsigned k = static_cast<unsigned>(std::countr_zero(escapes));
      if (k != 0) {
        p += k;
        o += k;
        repeat = p[-1];
      }
      // The escape and its count.  The block fit, so at least one byte of
      // room is left.
      const uint8_t count = p[1];
      p += 2;
      if (count == 0) {
        *o++ = kRunEscape;
        repeat = kRunEscape;
        continue;
      }
      // The run: one 16-byte store, which is all but the runs over 16 bytes
      // need, then a store for each further 16 bytes.
      const size_t n = count - 1u;
      const size_t room = static_cast<size_t>(oend - o);
      if (room < kRunRoom && room < std::max(kBlock, (n + kBlock - 1) / kBlock * kBlock)) {
        runLeft = static_cast<unsigned>(n);  // the loop above writes it as far as the room goes
        break;
      }
      std::memset(o, repeat, kBlock);
      for (size_t i = kBlock; i < n; i += kBlock) std::memset(o + i, repeat, kBlock);
      o += n;
    }
    if (runLeft != 0 || p == end || o == oend) continue;

    // At most kBlock bytes of input or fewer of room: the literals up to the
    // next escape one at a time.
    const uint8_t* const stop = p + std::min(static_cast<size_t>(end - p), static_cast<size_t>(oend - o));
    const uint8_t* const from = p;
    while (p != stop && *p != kRunEscape) *o++ = *p++;
    if (p != from) repeat = p[-1];
    if (p != stop) {
      ++p;  // the escape byte; its count may come with the next piece
      escape = true;
    }
  }

  repeatByte_ = repeat;
  escapePending_ = escape;
  runLeft_ = static_cast<uint8_t>(runLeft);
  return {status, static_cast<size_t>(p - in.data()), static_cast<size_t>(o - out.data())};
}

}  // namespace brimle::decoders
