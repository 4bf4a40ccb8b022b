// Speed of the recovery scan on hostile bytes (bench/scan_patterns.h), in
// MB/s of input looked through: 100 MB of each pattern in memory, walked to
// its first problem and scanned to its end by a Reader over a MemorySource.
// Every iteration checks that the scan found nothing and passed over the
// whole input.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/scan_patterns.h"
#include "reader/reader.h"

namespace {

namespace reader = brimle::reader;

constexpr size_t kPatternSize = 100'000'000;

void scanPattern(benchmark::State& state, const std::string& name) {
  const std::vector<uint8_t> bytes = brimle::bench::hostilePattern(name, kPatternSize);
  for (auto _ : state) {
    reader::MemorySource source(bytes);
    auto r = std::make_unique<reader::Reader>(source, reader::Options{});
    const reader::Event& e = r->next();
    if (e.type != reader::EventType::problem || e.problem != reader::Problem::badMarker) {
      state.SkipWithError("the walk did not fail at the first byte");
      return;
    }
    const reader::ScanResult result = r->scanAfterProblem(bytes.size());
    if (result.found || result.from != 0 || result.to != bytes.size()) {
      state.SkipWithError("the scan found an entry in hostile bytes");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* name : brimle::bench::kHostilePatterns)
    benchmark::RegisterBenchmark((std::string("Scan/") + name).c_str(), scanPattern, std::string(name))
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
