// Speed of the span decoders alone, in MB/s of their output: CRC-16 over
// OutputBuffer-sized blocks, run-length expansion (of structured binary
// data, of text and of code-like bytes) and LZW method 9, each on about 20 MB
// of generated data.  Input comes in pieces of 20000 bytes (an
// InputBuffer chunk) and output goes to one 20000-byte slice that is reused
// (a WorkBuffer), so the figures hold the decoder and nothing else; the
// decoded length is checked against the input of the encoder on every
// iteration, and the bytes once before timing.
//
// The LZW streams come from `compress -b 13` when it is installed, otherwise
// from the test encoder (which never clears its table); the label says which.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "decoders/crc16.h"
#include "decoders/lzw.h"
#include "decoders/runlength.h"
#include "tests/models/compress_producer.h"
#include "tests/models/generated_data.h"
#include "tests/models/lzw_encoder.h"
#include "tests/models/run_length_code.h"

namespace {

namespace decoders = brimle::decoders;
namespace models = brimle::testing;
using models::Bytes;

constexpr size_t kInputSize = 20'000'000;  // bytes of each generated input
constexpr size_t kChunk = 20000;           // bytes of input per call
constexpr size_t kSlice = 20000;           // bytes of output room per call
constexpr size_t kCrcBlock = 39996;        // bytes: the large OutputBuffer's limit

// Runs one member through `decoder` (started by the caller), each output
// slice into the same `out`; gives the bytes produced, or nothing when
// `check` is given and the output differs from it.
template <typename D>
std::optional<size_t> drain(D& decoder, const Bytes& stream, std::vector<uint8_t>& out, const Bytes* check) {
  size_t at = 0, produced = 0;
  for (;;) {
    const size_t n = std::min(kChunk, stream.size() - at);
    const bool more = at + n < stream.size();
    std::span<const uint8_t> in(stream.data() + at, n);
    for (;;) {
      const decoders::Step s = decoder.run(in, more, out);
      if (check != nullptr &&
          (produced + s.produced > check->size() ||
           !std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(s.produced),
                       check->begin() + static_cast<std::ptrdiff_t>(produced)))) {
        return std::nullopt;
      }
      produced += s.produced;
      in = in.subspan(s.consumed);
      if (s.status != decoders::Status::outputFull) break;
    }
    at += n;
    if (!more) return produced;
  }
}

struct LzwFixture {
  Bytes plain;
  Bytes stream;
  bool fromCompress;
};

LzwFixture makeLzwFixture(Bytes plain) {
  LzwFixture f{std::move(plain), {}, false};
  if (models::haveCompress()) {
    if (auto s = models::compressStream(f.plain, 13)) {
      f.stream = std::move(*s);
      f.fromCompress = true;
    }
  }
  if (!f.fromCompress) f.stream = models::lzwEncodeStream(f.plain, 13);
  return f;
}

const LzwFixture& lzwText() {
  static const LzwFixture f = makeLzwFixture(models::makeText(kInputSize, 12345));
  return f;
}
const LzwFixture& lzwBinary() {
  static const LzwFixture f = makeLzwFixture(models::makeBinary(kInputSize, 54321));
  return f;
}

void runLzw(benchmark::State& state, const LzwFixture& f) {
  auto decoder = std::make_unique<decoders::LzwDecoder>();
  std::vector<uint8_t> out(kSlice);
  decoder->start(decoders::kMethod9Width);
  if (drain(*decoder, f.stream, out, &f.plain) != f.plain.size()) {
    state.SkipWithError("the decoder did not give the input back");
    return;
  }
  for (auto _ : state) {
    decoder->start(decoders::kMethod9Width);
    const std::optional<size_t> n = drain(*decoder, f.stream, out, nullptr);
    if (n != f.plain.size() || decoder->report().badCode) {
      state.SkipWithError("the decoder did not give the input back");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.plain.size()));
  state.counters["stream_bytes"] = static_cast<double>(f.stream.size());
  state.SetLabel(f.fromCompress ? "compress -b 13" : "test encoder");
}

void BM_LzwMethod9Text(benchmark::State& state) { runLzw(state, lzwText()); }
void BM_LzwMethod9Binary(benchmark::State& state) { runLzw(state, lzwBinary()); }

// Bytes shaped like the code and tables of shared libraries, as the
// run-length coding sees them: short stretches of literals broken by short
// runs of 0 (little-endian words and pointers), instruction stretches with
// an occasional 0x90, padding runs of 0x90 and a few long runs.  The mix
// follows what the coding makes of 20 MB of x86-64 shared libraries: an
// escape every 11 or 12 coded bytes, most runs 3 to 8 bytes long and of 0,
// and 0x90 about 0.2 % of the bytes.
Bytes makeCodeLike(size_t size, uint32_t seed) {
  models::Rng rng(seed);
  Bytes out;
  out.reserve(size + 1024);
  while (out.size() < size) {
    const uint32_t pick = rng() % 128;
    if (pick < 96) {  // a word: a few nonzero bytes, then its zero high bytes
      const unsigned n = 1 + rng() % 7;
      for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(1 + rng() % 0x8F));
      out.insert(out.end(), 3 + rng() % 6, 0);
    } else if (pick < 124) {  // instructions, with a 0x90 now and then
      const unsigned n = 6 + rng() % 30;
      for (unsigned i = 0; i < n; ++i) {
        out.push_back(rng() % 400 == 0 ? uint8_t{0x90} : static_cast<uint8_t>(rng()));
      }
    } else if (pick == 124) {  // padding between functions
      out.insert(out.end(), 2 + rng() % 14, uint8_t{0x90});
    } else {  // a long run
      out.insert(out.end(), 16 + rng() % 100, rng() % 2 == 0 ? uint8_t{0} : uint8_t{0xFF});
    }
  }
  out.resize(size);
  return out;
}

struct RunLengthFixture {
  Bytes plain;
  Bytes coded;
};

RunLengthFixture makeRunLengthFixture(Bytes plain) {
  Bytes coded = models::runLengthEncode(plain);
  return {std::move(plain), std::move(coded)};
}

void runRunLength(benchmark::State& state, const RunLengthFixture& f) {
  const Bytes& plain = f.plain;
  const Bytes& coded = f.coded;
  decoders::RunLengthExpander expander;
  std::vector<uint8_t> out(kSlice);
  expander.start();
  if (drain(expander, coded, out, &plain) != plain.size()) {
    state.SkipWithError("the expander did not give the input back");
    return;
  }
  for (auto _ : state) {
    expander.start();
    if (drain(expander, coded, out, nullptr) != plain.size()) {
      state.SkipWithError("the expander did not give the input back");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
  state.counters["coded_bytes"] = static_cast<double>(coded.size());
  size_t escapes = 0;
  for (const uint8_t b : coded) escapes += b == decoders::kRunEscape;
  state.counters["escapes"] = static_cast<double>(escapes);
}

// Structured binary data (tables, runs, noise, repeats).
void BM_RunLength(benchmark::State& state) {
  static const RunLengthFixture f = makeRunLengthFixture(models::makeBinary(kInputSize, 777));
  runRunLength(state, f);
}
// Text: long stretches, an escape only at an indent.
void BM_RunLengthText(benchmark::State& state) {
  static const RunLengthFixture f = makeRunLengthFixture(models::makeText(kInputSize, 778));
  runRunLength(state, f);
}
// Code-like bytes: an escape every few bytes.
void BM_RunLengthCodeLike(benchmark::State& state) {
  static const RunLengthFixture f = makeRunLengthFixture(makeCodeLike(kInputSize, 779));
  runRunLength(state, f);
}

void BM_Crc16(benchmark::State& state) {
  static const Bytes data = models::makeBinary(kInputSize, 99);
  decoders::Crc16 crc;
  for (auto _ : state) {
    crc.start();
    for (size_t at = 0; at < data.size(); at += kCrcBlock) {
      crc.update(std::span<const uint8_t>(data.data() + at, std::min(kCrcBlock, data.size() - at)));
    }
    benchmark::DoNotOptimize(crc.value());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_Crc16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLengthText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLengthCodeLike)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwMethod9Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwMethod9Binary)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
