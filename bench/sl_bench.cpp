// Speed of the method-10 decoder alone: bytes of decoded output per second
// for text and binary data, with the InputBuffer refilled from a file in
// the page cache and a run.Expand that only takes the bytes away.
//
// The same program makes the inputs of bench/m10_compare.sh:
//   sl_bench --make-text SIZE FILE       deterministic text of SIZE bytes
//   sl_bench --make-archive FILE ARCHIVE an archive with FILE as a method-10 member
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "driver/archive.h"
#include "pipeline/pipeline.h"
#include "sl/sl.h"
#include "tests/sl/m10_encoder.h"

namespace {

namespace m10 = brimle::testing::m10;
namespace pipeline = brimle::pipeline;

constexpr size_t kDataSize = 8u << 20;  // bytes of decoded output per iteration

uint64_t sinkSum = 0;

void takeWork() {
  // Touch the bytes, as the run-length stage would.
  uint64_t sum = 0;
  const uint8_t* p = pipeline::work.storage;
  for (unsigned i = 0; i < pipeline::work.fill; i += 64) sum += p[i];
  sinkSum += sum;
  pipeline::work.fill = 0;
}

void noStage() {}

struct Prepared {
  size_t decodedSize;
  size_t compressedSize;
  int fd;
};

Prepared prepare(const m10::Bytes& decoded) {
  const m10::Bytes data = m10::compress(decoded);
  char path[] = "/tmp/brimle-sl-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) std::abort();
  ::unlink(path);
  m10::Bytes file = data;
  file.push_back(0x1A);
  file.push_back(0x00);
  if (::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) std::abort();
  return {decoded.size(), data.size(), fd};
}

// One whole entry through the start, run and finish rows.
void decodeOnce(const Prepared& p, uint16_t inputCapacity) {
  ::lseek(p.fd, 0, SEEK_SET);
  pipeline::setupBuffers(inputCapacity, pipeline::kOutputCapacityLarge);
  pipeline::archiveHandle = p.fd;
  if (!pipeline::refillInput()) std::abort();
  brimle::driver::currentEntry.compressedSize = static_cast<uint32_t>(p.compressedSize);
  pipeline::StageSet set{};
  set.fill(noStage);
  set[pipeline::kRunExpand] = takeWork;
  pipeline::activeSet = set;
  brimle::sl::slidingStart();
  do {
    brimle::sl::slidingRun();
  } while (pipeline::advanceAfterRun());
  brimle::sl::slidingFinish();
}

void runDecode(benchmark::State& state, const m10::Bytes& decoded, uint16_t inputCapacity) {
  const Prepared p = prepare(decoded);
  for (auto _ : state) decodeOnce(p, inputCapacity);
  benchmark::DoNotOptimize(sinkSum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.decodedSize));
  state.counters["ratio"] = static_cast<double>(p.compressedSize) / static_cast<double>(p.decodedSize);
  ::close(p.fd);
}

const m10::Bytes& text() {
  static const m10::Bytes data = m10::makeText(kDataSize, 1);
  return data;
}

const m10::Bytes& binary() {
  static const m10::Bytes data = m10::makeBinary(kDataSize, 2);
  return data;
}

void BM_DecodeText(benchmark::State& state) { runDecode(state, text(), pipeline::kInputCapacityLarge); }
void BM_DecodeBinary(benchmark::State& state) { runDecode(state, binary(), pipeline::kInputCapacityLarge); }
void BM_DecodeTextSmallChunks(benchmark::State& state) {
  runDecode(state, text(), pipeline::kInputCapacitySmall);
}

BENCHMARK(BM_DecodeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTextSmallChunks)->Unit(benchmark::kMillisecond);

m10::Bytes readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return m10::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeAll(const char* path, const m10::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void put16(m10::Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// An archive with one method-10 member named after the file (upper case,
// 8.3), the end-of-archive entry behind it.
int makeArchive(const char* input, const char* archive) {
  const m10::Bytes plain = readAll(input);
  const m10::Bytes data = m10::packMember(plain);
  std::string name = input;
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  name = name.substr(0, 12);
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  m10::Bytes out{brimle::driver::kEntryMarker, 10};
  for (unsigned i = 0; i < brimle::driver::kNameSize; ++i) {
    out.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
  }
  put16(out, static_cast<uint32_t>(data.size()));
  put16(out, static_cast<uint32_t>(data.size() >> 16));
  put16(out, 0x5A21);  // 2025-01-01
  put16(out, 0x6000);  // 12:00:00
  put16(out, pipeline::crc16(0, plain.data(), static_cast<uint32_t>(plain.size())));
  put16(out, static_cast<uint32_t>(plain.size()));
  put16(out, static_cast<uint32_t>(plain.size() >> 16));
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(brimle::driver::kEntryMarker);
  out.push_back(brimle::driver::kTypeEndOfArchive);
  if (!writeAll(archive, out)) return 1;
  std::printf("%s: member %s, %zu bytes compressed to %zu\n", archive, name.c_str(), plain.size(), data.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--make-text") == 0) {
    return writeAll(argv[3], m10::makeText(std::strtoull(argv[2], nullptr, 10), 1)) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--make-archive") == 0) return makeArchive(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
