// The C API target's harness: an archive in memory, with no disk.  The first
// input byte picks the buffer plan and the password and seeds the slice
// sizes; the rest is the archive.  The handles are started over on each
// input (brimle_reopen_memory), so an input costs no allocation.  Every member is read twice, in one large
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
  CapiHarness() = default;
  CapiHarness(const CapiHarness&) = delete;
  CapiHarness& operator=(const CapiHarness&) = delete;
  ~CapiHarness() {
    for (auto& plan : handles_) {
      brimle_close(plan[0]);
      brimle_close(plan[1]);
    }
  }

  Verdict run(const uint8_t* data, size_t size) {
    Verdict v;
    if (size < 1) return v;
    const uint8_t control = data[0];
    uint32_t rng = control * 2654435761u + 1;

    // One pair of handles for each buffer plan and password, made at the
    // first input that asks for it and started over on every later one, as
    // a caller reading many archives from memory does.
    auto& pair = handles_[control & kPlanBits];
    for (brimle_archive*& h : pair) {
      const int opened = h == nullptr ? openFor(control, data + 1, size - 1, h)
                                      : brimle_reopen_memory(h, data + 1, size - 1);
      if (opened != BRIMLE_OK) {
        v.fail("open of memory fails");
        return v;
      }
    }
    brimle_archive* whole = pair[0];
    brimle_archive* sliced = pair[1];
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

  // Bits of the control byte that choose the plan: the input and output
  // capacities and the password.
  static constexpr unsigned kPlanBits = 7;

  static int openFor(uint8_t control, const uint8_t* data, size_t size, brimle_archive*& h) {
    brimle_options options;
    brimle_options_init(&options);
    if (control & 1) options.input_capacity = 5500;
    if (control & 2) options.output_capacity = 5500;
    options.password = (control & 4) ? "KEY" : nullptr;
    return brimle_open_memory(&h, data, size, &options);
  }

  brimle_archive* handles_[kPlanBits + 1][2] = {};
  std::vector<uint8_t> a_ = std::vector<uint8_t>(size_t{1} << 16);
  std::vector<uint8_t> b_ = std::vector<uint8_t>(size_t{1} << 16);
};

}  // namespace brimle::fuzz
