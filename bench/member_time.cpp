// Times the C API decoding the first member of an archive held in memory,
// inside this process, the way the npm package's engine does it: open the
// bytes with brimle_open_memory, take the first entry, read it whole with
// brimle_read_block, take the verdict, close.  The file is read once before
// the timing; each repetition opens the same bytes again.
//   brimle-member-time ARCHIVE PLAIN REPETITIONS
// PLAIN is the member's expected decoded bytes: the first repetition's
// bytes are compared with it, every repetition's size and verdict checked.
// Prints one line per repetition: "seconds decoded_bytes".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "brimle.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes the first member of `archive`; gives its decoded size, or -1 on
// any failure.  With `copy`, the decoded bytes are appended to it.
long long decodeFirst(const Bytes& archive, Bytes* copy) {
  brimle_archive* h = nullptr;
  if (brimle_open_memory(&h, archive.data(), archive.size(), nullptr) != BRIMLE_OK) return -1;
  long long total = -1;
  const brimle_entry* e = nullptr;
  if (brimle_next_entry(h, &e) == BRIMLE_OK && e->type == BRIMLE_ENTRY_MEMBER) {
    total = 0;
    const void* block = nullptr;
    size_t n = 0;
    int got;
    while ((got = brimle_read_block(h, &block, &n)) == 1) {
      total += static_cast<long long>(n);
      if (copy != nullptr) {
        const auto* p = static_cast<const unsigned char*>(block);
        copy->insert(copy->end(), p, p + n);
      }
    }
    if (got != 0 || brimle_member_status(h) != BRIMLE_OK) total = -1;
  }
  brimle_close(h);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: brimle-member-time ARCHIVE PLAIN REPETITIONS\n");
    return 2;
  }
  const Bytes archive = readAll(argv[1]);
  const Bytes plain = readAll(argv[2]);
  const int repetitions = std::atoi(argv[3]);
  Bytes first;
  if (decodeFirst(archive, &first) != static_cast<long long>(plain.size()) || first != plain) {
    std::fprintf(stderr, "brimle-member-time: %s does not decode to %s\n", argv[1], argv[2]);
    return 1;
  }
  for (int r = 0; r < repetitions; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const long long got = decodeFirst(archive, nullptr);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (got != static_cast<long long>(plain.size())) {
      std::fprintf(stderr, "brimle-member-time: repetition %d decoded %lld bytes\n", r, got);
      return 1;
    }
    std::printf("%.6f %lld\n", took.count(), got);
  }
  return 0;
}
