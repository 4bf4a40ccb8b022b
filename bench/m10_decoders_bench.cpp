// Speed of the method-10 span decoder alone: bytes of decoded output per
// second for text and binary data, the compressed data fed in chunks of the
// reader's capacities with the kept bytes moved in front of the next chunk,
// the output taken in 20000-byte slices that are only touched.
//
// With BRIMLE_M10_BENCH_FILE naming plain files (separated by ':'), each is
// compressed once and also decoded the same way, as BM_SpanDecodeFile/<name>:
// real data, for measurements steadier than a whole process's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "decoders/m10/sliding_window_decoder.h"
#include "tests/models/m10_encoder.h"

namespace {

namespace m10 = brimle::testing::method10;
using brimle::decoders::Status;
using brimle::decoders::Step;
using brimle::decoders::m10::SlidingWindowDecoder;

constexpr size_t kDataSize = 8u << 20;  // bytes of decoded output per iteration
constexpr size_t kOutputSlice = 20000;  // bytes

struct Prepared {
  m10::Bytes compressed;
  size_t decodedSize;
};

uint64_t sinkSum = 0;

void takeOutput(const uint8_t* p, size_t n) {
  // Touch the bytes, as the run-length stage would.
  uint64_t sum = 0;
  for (size_t i = 0; i < n; i += 64) sum += p[i];
  sinkSum += sum;
}

// One whole entry: chunks of `capacity` bytes, each beginning with the bytes
// the previous call left unconsumed.
size_t decodeOnce(SlidingWindowDecoder& d, const m10::Bytes& data, size_t capacity, std::vector<uint8_t>& chunk,
                  std::vector<uint8_t>& out) {
  d.start();
  size_t delivered = 0, kept = 0, produced = 0;
  for (;;) {
    const size_t n = std::min(capacity - kept, data.size() - delivered);
    std::memcpy(chunk.data() + kept, data.data() + delivered, n);
    delivered += n;
    const bool more = delivered < data.size();
    size_t fill = kept + n, used = 0;
    Step s{};
    do {
      s = d.run(std::span<const uint8_t>(chunk.data() + used, fill - used), more, out);
      used += s.consumed;
      takeOutput(out.data(), s.produced);
      produced += s.produced;
    } while (s.status == Status::outputFull);
    if (s.status == Status::end || !more) break;
    kept = fill - used;
    std::memmove(chunk.data(), chunk.data() + used, kept);
  }
  Step f{};
  do {
    f = d.finish(out);
    takeOutput(out.data(), f.produced);
    produced += f.produced;
  } while (f.status == Status::outputFull);
  return produced;
}

void runDecode(benchmark::State& state, const Prepared& p, size_t capacity) {
  auto decoder = std::make_unique<SlidingWindowDecoder>();
  std::vector<uint8_t> chunk(capacity), out(kOutputSlice);
  for (auto _ : state) {
    if (decodeOnce(*decoder, p.compressed, capacity, chunk, out) != p.decodedSize) std::abort();
  }
  benchmark::DoNotOptimize(sinkSum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.decodedSize));
  state.counters["ratio"] = static_cast<double>(p.compressed.size()) / static_cast<double>(p.decodedSize);
}

const Prepared& text() {
  static const Prepared p = [] {
    const m10::Bytes plain = m10::makeText(kDataSize, 1);
    return Prepared{m10::compress(plain), plain.size()};
  }();
  return p;
}

const Prepared& binary() {
  static const Prepared p = [] {
    const m10::Bytes plain = m10::makeBinary(kDataSize, 2);
    return Prepared{m10::compress(plain), plain.size()};
  }();
  return p;
}

void BM_SpanDecodeText(benchmark::State& state) { runDecode(state, text(), 20000); }
void BM_SpanDecodeBinary(benchmark::State& state) { runDecode(state, binary(), 20000); }
void BM_SpanDecodeTextSmallChunks(benchmark::State& state) { runDecode(state, text(), 5500); }

BENCHMARK(BM_SpanDecodeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpanDecodeBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpanDecodeTextSmallChunks)->Unit(benchmark::kMillisecond);

// The files named by BRIMLE_M10_BENCH_FILE, read and compressed; they live
// until the program ends, as the benchmarks registered for them need.
std::vector<Prepared> namedFiles;

// Registers BM_SpanDecodeFile/<file name> for each path in `list`; false when a
// file cannot be read.
bool registerFiles(const std::string& list) {
  std::vector<std::string> paths;
  for (size_t from = 0; from <= list.size();) {
    const size_t to = std::min(list.find(':', from), list.size());
    if (to > from) paths.push_back(list.substr(from, to - from));
    from = to + 1;
  }
  namedFiles.reserve(paths.size());
  for (const std::string& path : paths) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const m10::Bytes plain{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    namedFiles.push_back(Prepared{m10::compress(plain), plain.size()});
    const Prepared& p = namedFiles.back();
    const std::string name = path.substr(path.find_last_of('/') + 1);  // npos + 1 = 0
    benchmark::RegisterBenchmark(("BM_SpanDecodeFile/" + name).c_str(),
                                 [&p](benchmark::State& state) { runDecode(state, p, 20000); })
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (const char* list = std::getenv("BRIMLE_M10_BENCH_FILE"); list != nullptr && !registerFiles(list)) {
    std::fprintf(stderr, "m10_decoders_bench: cannot read a file of BRIMLE_M10_BENCH_FILE (%s)\n", list);
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
