// The C API target's harness: an archive in memory, with no disk.  The first
// input byte picks the buffer plan and the password and seeds the slice
// sizes; the rest is the archive.  Every member is read twice, in one large
// slice and in slices of chosen sizes, from two handles walking side by
// side: the entries, the bytes and the verdicts must not depend on the
// slicing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "brimle.h"
#include "fuzz/support.h"

namespace brimle::fuzz {

class CapiHarness {
 public:
  Verdict run(const uint8_t* data, size_t size) {
    Verdict v;
    if (size < 1) return v;
    const uint8_t control = data[0];
    brimle_options options;
    brimle_options_init(&options);
    if (control & 1) options.input_capacity = 5500;
    if (control & 2) options.output_capacity = 5500;
    options.password = (control & 4) ? "KEY" : nullptr;
    uint32_t rng = control * 2654435761u + 1;

    brimle_archive* whole = nullptr;
    brimle_archive* sliced = nullptr;
    if (brimle_open_memory(&whole, data + 1, size - 1, &options) != BRIMLE_OK ||
        brimle_open_memory(&sliced, data + 1, size - 1, &options) != BRIMLE_OK) {
      v.fail("open of memory fails");
      brimle_close(whole);
      brimle_close(sliced);
      return v;
    }
    // An archive of a few bytes cannot give more than a few thousand entries.
    for (int entries = 0; entries < kMostEntries && v.ok; ++entries) {
      const brimle_entry* ew = nullptr;
      const brimle_entry* es = nullptr;
      const int sw = brimle_next_entry(whole, &ew);
      const int ss = brimle_next_entry(sliced, &es);
      if (sw != ss) v.fail("the walk depends on how members were read");
      if (sw != BRIMLE_OK) break;
      if (ew->type != es->type || ew->offset != es->offset || std::strcmp(ew->path, es->path) != 0)
        v.fail("entries differ between the two handles");
      if (ew->type == BRIMLE_ENTRY_MEMBER) readMember(v, whole, sliced, rng);
    }
    brimle_close(whole);
    brimle_close(sliced);
    return v;
  }

 private:
  static constexpr int kMostEntries = 100000;
  // A member whose header claims little but that decodes to a lot is cut
  // off after this many bytes, so the target stays fast; both handles stop
  // at the same byte.
  // 256 KiB: more than the two buffers of the reader hold several times
  // over, so every hand-over of a block is reached.
  static constexpr size_t kMostBytes = size_t{1} << 18;

  void readMember(Verdict& v, brimle_archive* whole, brimle_archive* sliced, uint32_t& rng) {
    size_t total = 0;
    for (;;) {
      const long nw = brimle_read_data(whole, a_.data(), a_.size());
      if (nw < 0) {
        if (brimle_read_data(sliced, b_.data(), 1) >= 0) v.fail("a read error depends on the slicing");
        return;
      }
      size_t got = 0;
      while (got < static_cast<size_t>(nw)) {
        rng = rng * 1103515245u + 12345u;
        const size_t want = 1 + (rng >> 16) % 1024;
        const long ns = brimle_read_data(sliced, b_.data() + got, std::min(want, static_cast<size_t>(nw) - got));
        if (ns <= 0) {
          v.fail("the sliced read ends early");
          return;
        }
        got += static_cast<size_t>(ns);
      }
      if (std::memcmp(a_.data(), b_.data(), got) != 0) v.fail("the bytes depend on the slicing");
      if (nw == 0) {
        if (brimle_read_data(sliced, b_.data(), 1) != 0) v.fail("the sliced read goes on past the end");
        if (brimle_member_status(whole) != brimle_member_status(sliced)) v.fail("the verdict depends on the slicing");
        return;
      }
      total += got;
      if (total > kMostBytes) return;
    }
  }

  std::vector<uint8_t> a_ = std::vector<uint8_t>(size_t{1} << 16);
  std::vector<uint8_t> b_ = std::vector<uint8_t>(size_t{1} << 16);
};

}  // namespace brimle::fuzz
