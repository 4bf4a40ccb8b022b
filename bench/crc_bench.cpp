// CRC-16 of the Checksum stage over OutputBuffer-sized blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "pipeline/pipeline.h"

namespace {

void BM_Crc16(benchmark::State& state) {
  std::vector<uint8_t> block(static_cast<size_t>(state.range(0)));
  // 131 is odd, so the bytes run through all 256 values before repeating: 7, 138, 13 and so on.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 131 + 7);
  uint16_t crc = 0;
  for (auto _ : state) {
    // The previous result seeds the next call, which chains the iterations into one running CRC.
    crc = brimle::pipeline::crc16(crc, block.data(), static_cast<uint32_t>(block.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(39996)->Arg(5496);

}  // namespace

BENCHMARK_MAIN();
