// Speed of the LZW decoder alone: about 20 MB of text and of binary data,
// coded at 13 bits, decoded from InputBuffer chunks of 20000 bytes into the
// WorkBuffer, whose loads go to a stage that only empties it.  Reports the
// decoded bytes per second.
//
// The code streams come from `compress -b 13` when it is installed, otherwise
// from the small encoder below (which never clears its table).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/archive.h"
#include "lzw/lzw.h"
#include "pipeline/pipeline.h"

namespace {

namespace lzw = brimle::lzw;
namespace pipeline = brimle::pipeline;

using Bytes = std::vector<uint8_t>;

constexpr size_t kInputSize = 20'000'000;  // bytes of each input

struct Rng {
  uint32_t state;
  uint32_t operator()() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// English-like text: words of a skewed vocabulary, numbers, lines, indents.
Bytes makeText(size_t size) {
  Rng rng{12345};
  std::vector<std::string> words;
  for (unsigned i = 0; i < 3000; ++i) {
    std::string w;
    const unsigned n = 2 + rng() % 9;
    for (unsigned k = 0; k < n; ++k) w.push_back(static_cast<char>('a' + (rng() % 26 + rng() % 26) / 2));
    words.push_back(w);
  }
  Bytes out;
  out.reserve(size + 64);
  while (out.size() < size) {
    const unsigned count = 5 + rng() % 10;
    for (unsigned i = 0; i < count; ++i) {
      const uint32_t r = rng();
      // Small indices far more often than large ones.
      const size_t pick = (r % words.size()) * ((r >> 16) % 64) / 64;
      out.insert(out.end(), words[pick].begin(), words[pick].end());
      if (rng() % 20 == 0) {
        const std::string number = std::to_string(rng() % 100000);
        out.insert(out.end(), number.begin(), number.end());
      }
      out.push_back(i + 1 == count ? '.' : ' ');
    }
    out.push_back('\n');
    if (rng() % 16 == 0) out.insert(out.end(), 4 + rng() % 24, ' ');
  }
  out.resize(size);
  return out;
}

// Binary data: word tables, runs, small-alphabet code, noise and repeats.
Bytes makeBinary(size_t size) {
  Rng rng{54321};
  Bytes out;
  out.reserve(size + 1024);
  uint32_t counter = 0;
  while (out.size() < size) {
    switch (rng() % 5) {
      case 0:
        for (unsigned i = 0, n = 16 + rng() % 64; i < n; ++i) {
          counter += 1 + rng() % 8;
          const uint8_t word[4] = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8), 0, 0};
          out.insert(out.end(), word, word + 4);
        }
        break;
      case 1:
        out.insert(out.end(), 1 + rng() % 300, static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng()));
        break;
      case 2:
        for (unsigned i = 0, n = 32 + rng() % 256; i < n; ++i) out.push_back(static_cast<uint8_t>(0x40 + rng() % 24));
        break;
      case 3:
        for (unsigned i = 0, n = 8 + rng() % 128; i < n; ++i) out.push_back(static_cast<uint8_t>(rng()));
        break;
      default:
        if (out.size() > 1024) {
          const size_t from = rng() % (out.size() - 512);
          for (size_t i = 0, n = 16 + rng() % 400; i < n; ++i) out.push_back(out[from + i]);
        }
        break;
    }
  }
  out.resize(size);
  return out;
}

// A 13-bit LZW encoder writing the decoder's groups and widths, used only
// when compress is not there.
Bytes encode13(const Bytes& data) {
  Bytes out;
  uint64_t acc = 0;
  unsigned accBits = 0;
  unsigned width = lzw::kMinCodeWidth;
  unsigned groupCount = 0;
  uint32_t decoderNext = lzw::kFirstFreeCode;  // nextCode as the decoder sees it
  bool first = true;
  auto put = [&](uint32_t code) {
    const uint32_t limit = width == 13 ? (1u << width) : (1u << width) - 1;
    if (decoderNext > limit) {  // growth: pad the group
      for (; groupCount < lzw::kGroupCodes; ++groupCount) accBits += width;
      while (accBits >= 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc >>= 8;
        accBits -= 8;
      }
      ++width;
    }
    if (groupCount == lzw::kGroupCodes) groupCount = 0;
    acc |= uint64_t{code} << accBits;
    accBits += width;
    ++groupCount;
    while (accBits >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      accBits -= 8;
    }
    if (!first && decoderNext < (1u << 13)) ++decoderNext;
    first = false;
  };
  std::unordered_map<uint32_t, uint16_t> table;
  uint32_t next = lzw::kFirstFreeCode;
  uint32_t current = data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    const uint32_t key = (current << 8) | data[i];
    const auto found = table.find(key);
    if (found != table.end()) {
      current = found->second;
      continue;
    }
    put(current);
    if (next < (1u << 13)) table.emplace(key, static_cast<uint16_t>(next++));
    current = data[i];
  }
  put(current);
  if (accBits > 0) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

// The stream `compress -b 13` writes behind its header, or an empty one.
Bytes compressStream(const Bytes& data) {
  if (std::system("command -v compress >/dev/null 2>&1") != 0) return {};
  char dir[] = "/tmp/lzwbenchXXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string in = std::string(dir) + "/in";
  const std::string z = in + ".Z";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  const int status = std::system(("compress -b 13 -c " + in + " > " + z).c_str());
  Bytes stream;
  {
    std::ifstream f(z, std::ios::binary);
    stream.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::remove(in.c_str());
  std::remove(z.c_str());
  rmdir(dir);
  if (status == -1 || stream.size() < 3 || stream[0] != 0x1F || stream[1] != 0x9D || stream[2] != (0x80 | 13)) {
    return {};
  }
  return Bytes(stream.begin() + 3, stream.end());
}

struct Fixture {
  Bytes plain;
  Bytes stream;
  bool fromCompress;
};

Fixture makeFixture(Bytes plain) {
  Fixture f{std::move(plain), {}, true};
  f.stream = compressStream(f.plain);
  if (f.stream.empty()) {
    f.stream = encode13(f.plain);
    f.fromCompress = false;
  }
  return f;
}

const Fixture& textFixture() {
  static const Fixture f = makeFixture(makeText(kInputSize));
  return f;
}
const Fixture& binaryFixture() {
  static const Fixture f = makeFixture(makeBinary(kInputSize));
  return f;
}

// The Expand stage of the benchmark: counts and drops the WorkBuffer load.
uint64_t handedBytes = 0;
void sinkExpand() {
  handedBytes += pipeline::work.fill;
  pipeline::work.fill = 0;
}

constexpr pipeline::StageSet kBenchSet{
    pipeline::passTo<pipeline::kStartDecode>, lzw::lzwStart, pipeline::endOfRow, nullptr, nullptr,
    pipeline::passTo<pipeline::kRunDecode>, lzw::lzwRun, sinkExpand, nullptr, nullptr,
    pipeline::passTo<pipeline::kFinishDecode>, lzw::lzwFinish, pipeline::endOfRow, nullptr, nullptr};

// Decodes one method-9 entry, its stream copied into the InputBuffer chunk
// by chunk as refills would bring it.
void decodeEntry(const Bytes& stream) {
  pipeline::activeSet = kBenchSet;
  lzw::presetMaxWidth = lzw::kMethod9Width;
  brimle::driver::currentEntry.compressedSize = static_cast<uint32_t>(stream.size());
  pipeline::callStage(pipeline::kStartUnscramble);
  size_t done = 0;
  while (done < stream.size()) {
    const size_t n = std::min<size_t>(pipeline::input.capacity, stream.size() - done);
    std::memcpy(pipeline::input.storage, stream.data() + done, n);
    pipeline::input.fill = static_cast<uint16_t>(n);
    pipeline::input.readPos = 0;
    pipeline::input.unscrambleMark = 0;
    pipeline::callStage(pipeline::kRunUnscramble);
    brimle::driver::currentEntry.compressedSize -= static_cast<uint32_t>(n);
    done += n;
  }
  pipeline::callStage(pipeline::kFinishUnscramble);
}

void runDecoder(benchmark::State& state, const Fixture& fixture, bool generalReader) {
  pipeline::resetPipeline();
  pipeline::setupBuffers(pipeline::kInputCapacityLarge, pipeline::kOutputCapacityLarge);
  for (auto _ : state) {
    lzw::resetLzw();
    lzw::forceGeneralReader = generalReader;
    handedBytes = 0;
    decodeEntry(fixture.stream);
    if (handedBytes != fixture.plain.size() || lzw::lzwState.badCode != 0) {
      state.SkipWithError("the decoder did not give the input back");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture.plain.size()));
  state.counters["stream_bytes"] = static_cast<double>(fixture.stream.size());
  state.SetLabel(fixture.fromCompress ? "compress -b 13" : "own encoder");
  lzw::resetLzw();
}

void BM_LzwText(benchmark::State& state) { runDecoder(state, textFixture(), false); }
void BM_LzwBinary(benchmark::State& state) { runDecoder(state, binaryFixture(), false); }
void BM_LzwTextGeneralReader(benchmark::State& state) { runDecoder(state, textFixture(), true); }
void BM_LzwBinaryGeneralReader(benchmark::State& state) { runDecoder(state, binaryFixture(), true); }

BENCHMARK(BM_LzwText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwTextGeneralReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwBinaryGeneralReader)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
