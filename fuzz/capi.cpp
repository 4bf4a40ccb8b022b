// Fuzz target: the C API on an archive in memory, with no disk.  The first
// input byte picks the buffer plan and seeds the slice sizes; the rest is the
// archive.  Every member is read twice, in one large slice and in slices of
// chosen sizes, from two handles walking side by side: the entries, the
// bytes and the verdicts must not depend on the slicing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "brimle.h"

namespace {

[[noreturn]] void broken(const char* rule) {
  std::fprintf(stderr, "broken rule: %s\n", rule);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  brimle_options options;
  brimle_options_init(&options);
  if (control & 1) options.input_capacity = 5500;
  if (control & 2) options.output_capacity = 5500;
  options.password = (control & 4) ? "KEY" : nullptr;
  uint32_t rng = control * 2654435761u + 1;

  brimle_archive* whole = nullptr;
  brimle_archive* sliced = nullptr;
  if (brimle_open_memory(&whole, data + 1, size - 1, &options) != BRIMLE_OK) broken("open of memory fails");
  if (brimle_open_memory(&sliced, data + 1, size - 1, &options) != BRIMLE_OK) broken("open of memory fails");

  static std::vector<uint8_t> a(1 << 16), b(1 << 16);
  // An archive of a few bytes cannot give more than a few thousand entries.
  for (int entries = 0; entries < 100000; ++entries) {
    const brimle_entry* ew = nullptr;
    const brimle_entry* es = nullptr;
    const int sw = brimle_next_entry(whole, &ew);
    const int ss = brimle_next_entry(sliced, &es);
    if (sw != ss) broken("the walk depends on how members were read");
    if (sw != BRIMLE_OK) break;
    if (ew->type != es->type || ew->offset != es->offset || std::strcmp(ew->path, es->path) != 0)
      broken("entries differ between the two handles");
    if (ew->type != BRIMLE_ENTRY_MEMBER) continue;
    // A member whose header claims little but that decodes to a lot is cut
    // off here, so the target stays fast; both handles stop at the same byte.
    size_t total = 0;
    const size_t cap = 1u << 24;
    for (;;) {
      const long nw = brimle_read_data(whole, a.data(), a.size());
      if (nw < 0) {
        if (brimle_read_data(sliced, b.data(), 1) >= 0) broken("a read error depends on the slicing");
        break;
      }
      size_t got = 0;
      while (got < static_cast<size_t>(nw)) {
        rng = rng * 1103515245u + 12345u;
        const size_t want = 1 + (rng >> 16) % 1024;
        const long ns = brimle_read_data(sliced, b.data() + got, std::min(want, static_cast<size_t>(nw) - got));
        if (ns <= 0) broken("the sliced read ends early");
        got += static_cast<size_t>(ns);
      }
      if (std::memcmp(a.data(), b.data(), got) != 0) broken("the bytes depend on the slicing");
      if (nw == 0) {
        if (brimle_read_data(sliced, b.data(), 1) != 0) broken("the sliced read goes on past the end");
        if (brimle_member_status(whole) != brimle_member_status(sliced)) broken("the verdict depends on the slicing");
        break;
      }
      total += got;
      if (total > cap) break;
    }
  }
  brimle_close(whole);
  brimle_close(sliced);
  return 0;
}
