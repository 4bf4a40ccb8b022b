// Speed of the C API decoding a mixed archive from memory, in MB/s of
// decoded bytes: one member of every method (stored, run-length, LZW 8 and
// 9, the sliding window), about 34 MB decoded in all, read whole by
// brimle_read_data into a 64 KiB buffer or by brimle_read_block, with 1 and
// 8 threads (each its own handle, each reading the whole archive once per
// iteration; the figure is all threads' bytes over the wall time).
//
// Besides, the time of a listing (the walk alone, no data read) of 100,000
// empty members, all of one date and time (as an archive made at once) or
// each of another date than the entries before it (the worst case for the
// conversion of dates into entries' moments), in one thread.
//
// The library is loaded with dlopen: by default this build's libbrimle.so,
// or the one BRIMLE_BENCH_LIBRARY names (a 1.0 library has no
// brimle_read_block; those runs then report that they were skipped).  The
// same calls thus measure any two builds.  Every member's decoded size,
// verdict and a hash of its bytes are checked once before timing, and the
// decoded size and verdicts on every iteration.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brimle.h"
#include "support/archive_builder.h"
#include "tests/models/generated_data.h"
#include "tests/models/lzw_encoder.h"
#include "tests/models/m10_encoder.h"
#include "tests/models/run_length_code.h"

namespace {

namespace models = brimle::testing;
using models::Bytes;

constexpr size_t kMemberSize = 7'000'000;  // decoded bytes of most members
constexpr size_t kReadBuffer = 64 * 1024;  // brimle_read_data's buffer

// The C API's functions, from the library loaded.
struct Api {
  std::string path;
  const char* (*version)() = nullptr;
  int (*openMemory)(brimle_archive**, const void*, size_t, const brimle_options*) = nullptr;
  int (*nextEntry)(brimle_archive*, const brimle_entry**) = nullptr;
  long (*readData)(brimle_archive*, void*, size_t) = nullptr;
  int (*readBlock)(brimle_archive*, const void**, size_t*) = nullptr;  // null in a 1.0 library
  int (*memberStatus)(brimle_archive*) = nullptr;
  void (*close)(brimle_archive*) = nullptr;
};

template <typename F>
void bind(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(library, name));
}

const Api& api() {
  static const Api loaded = [] {
    Api a;
    const char* chosen = std::getenv("BRIMLE_BENCH_LIBRARY");
    a.path = chosen != nullptr && *chosen != '\0' ? chosen : BRIMLE_BENCH_DEFAULT_LIBRARY;
    void* library = dlopen(a.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "capi_bench: cannot load %s: %s\n", a.path.c_str(), dlerror());
      std::exit(2);
    }
    bind(library, "brimle_version", a.version);
    bind(library, "brimle_open_memory", a.openMemory);
    bind(library, "brimle_next_entry", a.nextEntry);
    bind(library, "brimle_read_data", a.readData);
    bind(library, "brimle_read_block", a.readBlock);
    bind(library, "brimle_member_status", a.memberStatus);
    bind(library, "brimle_close", a.close);
    if (a.version == nullptr || a.openMemory == nullptr || a.nextEntry == nullptr || a.readData == nullptr ||
        a.memberStatus == nullptr || a.close == nullptr) {
      std::fprintf(stderr, "capi_bench: %s lacks a 1.0 function\n", a.path.c_str());
      std::exit(2);
    }
    return a;
  }();
  return loaded;
}

struct Mixed {
  Bytes archive;
  std::vector<Bytes> plains;  // each member's decoded bytes, in order
  uint64_t decoded = 0;
};

const Mixed& mixed() {
  static const Mixed m = [] {
    Mixed out;
    models::ArchiveBuilder b;
    const Bytes text = models::makeText(kMemberSize, 1);
    const Bytes binary = models::makeBinary(kMemberSize, 2);
    b.stored("STORED.TXT", text);
    b.runLength("RUNS.BIN", binary);
    const Bytes text8 = models::makeText(kMemberSize, 3);
    b.member(8, "LZW8.TXT", models::withWidthByte(12, models::lzwEncodeStream(models::runLengthEncode(text8), 12)),
             text8);
    const Bytes binary9 = models::makeBinary(kMemberSize, 4);
    b.member(9, "LZW9.BIN", models::lzwEncodeStream(binary9, 13), binary9);
    const Bytes text10 = models::makeText(kMemberSize / 2, 5);
    b.member(10, "SLIDE.TXT", models::method10::packMember(text10), text10);
    const Bytes binary10 = models::makeBinary(kMemberSize / 2, 6);
    b.member(10, "SLIDE.BIN", models::method10::packMember(binary10), binary10);
    out.archive = b.end().bytes();
    out.plains = {text, binary, text8, binary9, text10, binary10};
    for (const Bytes& p : out.plains) out.decoded += p.size();
    return out;
  }();
  return m;
}

constexpr size_t kListed = 100000;  // empty members of a listing

// 100,000 empty members: all of the builder's date and time, or (`distinct`)
// each of its own date.
const Bytes& listing(bool distinct) {
  static const auto make = [](bool each) {
    models::ArchiveBuilder b;
    for (size_t i = 0; i < kListed; ++i) {
      std::string name = "E";
      name += std::to_string(i);
      models::EntryFields f = models::fields(2, name, Bytes{}, 0);
      // Each entry the next date word: days, months and years in turn, from
      // 1996, the words starting over after 65,536 entries.
      if (each) f.date = static_cast<uint16_t>(0x2021 + i);
      b.entry(f);
    }
    return b.end().bytes();
  };
  static const Bytes same = make(false);
  static const Bytes each = make(true);
  return distinct ? each : same;
}

uint64_t hashOf(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Reads the whole archive once through a handle of its own; gives the
// decoded bytes, or 0 when a member's verdict was not BRIMLE_OK or the
// walk did not reach its end.  With `hashes`, each member's hash is added.
uint64_t readArchive(bool byBlock, std::vector<uint8_t>& buffer, std::vector<uint64_t>* hashes) {
  const Api& a = api();
  const Mixed& m = mixed();
  brimle_archive* h = nullptr;
  if (a.openMemory(&h, m.archive.data(), m.archive.size(), nullptr) != BRIMLE_OK) return 0;
  uint64_t total = 0;
  const brimle_entry* e = nullptr;
  int s;
  bool good = true;
  while ((s = a.nextEntry(h, &e)) == BRIMLE_OK) {
    if (e->type != BRIMLE_ENTRY_MEMBER) continue;
    uint64_t hash = 14695981039346656037ull;
    for (;;) {
      const uint8_t* data = nullptr;
      size_t n = 0;
      if (byBlock) {
        const void* block = nullptr;
        if (a.readBlock(h, &block, &n) != 1) break;
        data = static_cast<const uint8_t*>(block);
      } else {
        const long got = a.readData(h, buffer.data(), buffer.size());
        if (got <= 0) break;
        data = buffer.data();
        n = static_cast<size_t>(got);
      }
      if (hashes != nullptr) hash = hashOf(hash, data, n);
      total += n;
    }
    if (a.memberStatus(h) != BRIMLE_OK) good = false;
    if (hashes != nullptr) hashes->push_back(hash);
  }
  a.close(h);
  return good && s == BRIMLE_END ? total : 0;
}

// Once: the bytes of every member are the plain bytes it was made of.
bool checked(bool byBlock) {
  const Mixed& m = mixed();
  std::vector<uint8_t> buffer(kReadBuffer);
  std::vector<uint64_t> hashes;
  if (readArchive(byBlock, buffer, &hashes) != m.decoded || hashes.size() != m.plains.size()) return false;
  for (size_t i = 0; i < hashes.size(); ++i)
    if (hashes[i] != hashOf(14695981039346656037ull, m.plains[i].data(), m.plains[i].size())) return false;
  return true;
}

void run(benchmark::State& state, bool byBlock) {
  const Api& a = api();
  const Mixed& m = mixed();
  if (byBlock && a.readBlock == nullptr) {
    state.SkipWithError("the library has no brimle_read_block");
    return;
  }
  static const bool dataChecked = checked(false);
  static const bool blocksChecked = api().readBlock != nullptr && checked(true);
  if (!(byBlock ? blocksChecked : dataChecked)) {
    state.SkipWithError("the decoded bytes differ from the members' own");
    return;
  }
  std::vector<uint8_t> buffer(kReadBuffer);
  for (auto _ : state) {
    const uint64_t n = readArchive(byBlock, buffer, nullptr);
    if (n != m.decoded) {
      state.SkipWithError("a member failed or the walk stopped early");
      return;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.decoded));
  if (state.thread_index() == 0) state.SetLabel(std::string(a.version()) + " " + a.path);
}

void BM_List(benchmark::State& state) {
  const Api& a = api();
  const Bytes& archive = listing(state.range(0) != 0);
  for (auto _ : state) {
    brimle_archive* h = nullptr;
    if (a.openMemory(&h, archive.data(), archive.size(), nullptr) != BRIMLE_OK) {
      state.SkipWithError("the listing's archive did not open");
      return;
    }
    const brimle_entry* e = nullptr;
    size_t n = 0;
    int s;
    while ((s = a.nextEntry(h, &e)) == BRIMLE_OK) ++n;
    a.close(h);
    if (n != kListed || s != BRIMLE_END) {
      state.SkipWithError("the listing did not give every entry");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kListed));
  state.SetLabel(std::string(state.range(0) != 0 ? "a new date each, " : "one date, ") + a.version());
}

void BM_ReadData(benchmark::State& state) { run(state, false); }
void BM_ReadBlock(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_ReadData)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBlock)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_List)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Made before timing, and before the threads start.
  (void)api();
  std::fprintf(stderr, "capi_bench: %s, %llu decoded bytes in a %zu-byte archive\n", api().path.c_str(),
               static_cast<unsigned long long>(mixed().decoded), mixed().archive.size());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
