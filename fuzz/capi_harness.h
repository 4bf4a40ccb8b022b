// The C API target's harness: one archive opened every way the library
// offers, walked and read every way a caller may, checking the rules that
// hold whatever the bytes are.
//
// An input is a control byte, a fault plan of two bytes when the control
// byte asks for one, and the archive:
//   control bits 0-2: the plan: 5500-byte input buffer (1), 5500-byte
//                     output buffer (2), the password KEY (4);
//   control bits 3-4: the way of opening compared with memory: read
//                     callbacks (0), a descriptor (1), a path (2), all three
//                     in turn (3);
//   control bit 7:    the two fault bytes follow (see FaultPlan);
// and the whole control byte seeds the slice sizes and what is done with
// each member.
//
// Memory first: two handles walk side by side, one reading each member in
// one large slice and one in slices of chosen sizes; the entries, the bytes
// and the verdicts must not depend on the slicing.  They are started over
// on each input (brimle_reopen_memory), so that path costs no allocation.
// Then each other way opens a handle of its own on the same bytes and walks
// them member by member in one of four ways: read whole, read in pieces of a
// few bytes, passed over unread, or read a little and dropped with
// brimle_skip_data.  Rules on every walk: statuses in range, a null entry
// with every status but BRIMLE_OK, the handle's error text matching the
// status, a walk that ends gives its status again, nothing read after
// brimle_skip_data.  Without faults the entries and statuses, and the bytes
// and verdict of every member read whole by both after members all read
// whole, match the memory walk;
// with them, the walk ends with BRIMLE_ERR_READ exactly when a read failed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "brimle.h"
#include "fuzz/support.h"

namespace brimle::fuzz {

inline constexpr uint8_t kCapiPlanBits = 0x07;
inline constexpr unsigned kCapiWayShift = 3;
inline constexpr uint8_t kCapiFaults = 0x80;
inline constexpr size_t kCapiFaultBytes = 2;

// What the read and seek callbacks do wrong, from the two fault bytes:
//   byte 1 bits 0-3: the read (counted from 1) that fails; 0: none;
//          bits 4-5: how: -1, a claim of one byte more than asked for, a
//                    claim of 45000 more, -7;
//          bits 6-7: read sizes: as asked, 1 to 7 bytes, 1 to 600, or as
//                    asked and one byte in turn;
//   byte 2 bits 0-3: the seek (from 1) that fails; 0: none;
//          bits 4-5: how: -1 without moving, -1 after moving, 0 after
//                    moving one byte short, 1 without moving;
//          bit 6:    every later seek fails the same way.
// Without fault bytes the reads come in sizes of 1 to 4096 bytes or as
// asked, and nothing fails.
struct FaultPlan {
  int failRead = 0;
  int readHow = 0;
  int readSizes = 0;
  int failSeek = 0;
  int seekHow = 0;
  bool seeksStayFailed = false;
  bool any() const { return failRead != 0 || failSeek != 0; }
};

inline FaultPlan faultPlanOf(const uint8_t* bytes) {
  FaultPlan p;
  p.failRead = bytes[0] & 0x0F;
  p.readHow = (bytes[0] >> 4) & 3;
  p.readSizes = bytes[0] >> 6;
  p.failSeek = bytes[1] & 0x0F;
  p.seekHow = (bytes[1] >> 4) & 3;
  p.seeksStayFailed = (bytes[1] & 0x40) != 0;
  return p;
}

// One step of a 32-bit linear congruential stream; gives its high bits.
inline uint32_t nextRandom(uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return state >> 8;
}

// The read and seek callbacks over the archive's bytes, with the plan's
// faults.  Counts what they were asked and what they gave.
struct FaultyCursor {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  size_t pos = 0;
  FaultPlan plan;
  bool planned = false;  // the input had fault bytes
  uint32_t rng = 1;
  int reads = 0;
  int seeks = 0;
  bool readFailed = false;  // a read gave -1 or claimed too much
  bool seekFailed = false;  // a seek failed or lied

  static long read(void* user, void* buffer, size_t want) {
    auto* c = static_cast<FaultyCursor*>(user);
    ++c->reads;
    if (c->plan.failRead != 0 && c->reads == c->plan.failRead) {
      c->readFailed = true;
      static constexpr long kHow[4] = {-1, 1, 45000, -7};
      const long how = kHow[c->plan.readHow];
      return how < 0 ? how : static_cast<long>(want) + how;
    }
    size_t n = std::min(want, c->size - c->pos);
    if (!c->planned) {
      if (nextRandom(c->rng) % 2 == 0) n = std::min<size_t>(n, 1 + nextRandom(c->rng) % 4096);
    } else if (c->plan.readSizes == 1) {
      n = std::min<size_t>(n, 1 + nextRandom(c->rng) % 7);
    } else if (c->plan.readSizes == 2) {
      n = std::min<size_t>(n, 1 + nextRandom(c->rng) % 600);
    } else if (c->plan.readSizes == 3 && c->reads % 2 == 0) {
      n = std::min<size_t>(n, 1);
    }
    if (n != 0) std::memcpy(buffer, c->bytes + c->pos, n);
    c->pos += n;
    return static_cast<long>(n);
  }

  static int seek(void* user, int64_t distance) {
    auto* c = static_cast<FaultyCursor*>(user);
    ++c->seeks;
    const int64_t to = static_cast<int64_t>(c->pos) + distance;
    const bool fails = c->plan.failSeek != 0 &&
                       (c->seeks == c->plan.failSeek || (c->plan.seeksStayFailed && c->seeks > c->plan.failSeek));
    if (fails) {
      c->seekFailed = true;
      switch (c->plan.seekHow) {
        case 0: return -1;
        case 1: c->moveTo(to); return -1;
        case 2: c->moveTo(to - (distance > 0 ? 1 : -1)); return 0;
        default: return 1;
      }
    }
    // A file cannot be moved before its start; past its end reads give 0.
    if (to < 0) return -1;
    c->moveTo(to);
    return 0;
  }

  void moveTo(int64_t to) { pos = static_cast<size_t>(std::clamp<int64_t>(to, 0, static_cast<int64_t>(size))); }
};

class CapiHarness {
 public:
  CapiHarness() : memfd_(::memfd_create("brimle-capi-fuzz", MFD_CLOEXEC)) {
    if (memfd_ >= 0) path_ = "/proc/self/fd/" + std::to_string(memfd_);
  }
  CapiHarness(const CapiHarness&) = delete;
  CapiHarness& operator=(const CapiHarness&) = delete;
  ~CapiHarness() {
    for (auto& plan : handles_) {
      brimle_close(plan[0]);
      brimle_close(plan[1]);
    }
    if (memfd_ >= 0) ::close(memfd_);
  }

  Verdict run(const uint8_t* data, size_t size) {
    Verdict v;
    checkStatusTexts(v);
    if (size < 1) return v;
    const uint8_t control = data[0];
    size_t skip = 1;
    FaultyCursor cursor;
    if ((control & kCapiFaults) != 0) {
      if (size < 1 + kCapiFaultBytes) return v;
      cursor.plan = faultPlanOf(data + 1);
      cursor.planned = true;
      skip += kCapiFaultBytes;
    }
    const uint8_t* archive = data + skip;
    const size_t archiveSize = size - skip;
    const uint32_t seed = control * 2654435761u + 1;

    Trace memory;
    walkMemory(v, control, archive, archiveSize, seed, memory);
    if (!v.ok) return v;

    const unsigned way = (control >> kCapiWayShift) & 3;
    for (unsigned w = 0; w < 3; ++w) {
      if (way != 3 && w != way) continue;
      brimle_archive* h = nullptr;
      FaultyCursor c = cursor;
      c.bytes = archive;
      c.size = archiveSize;
      c.rng = seed;
      const int opened = open(w, control, archive, archiveSize, c, h);
      if (opened == BRIMLE_ERR_NOT_ARCHIVE && memory.end == BRIMLE_ERR_NOT_ARCHIVE) continue;
      // The open asks the callbacks' seek whether the source can move; a
      // seek that fails or lies there may leave the open reading other
      // bytes than the archive's first, which no rule can tell apart.
      if (w == 0 && c.seekFailed && opened != BRIMLE_OK) continue;
      if (opened != BRIMLE_OK) {
        if (w != 0 && memfd_ < 0) continue;  // no memory file here: the descriptor ways are not tried
        v.fail("an open of way " + std::to_string(w) + " fails: " + std::to_string(opened));
        return v;
      }
      Trace t;
      walkAnyHow(v, h, seed ^ (w + 1), t);
      brimle_close(h);
      if (!v.ok) return v;
      const bool faults = w == 0 && (c.readFailed || c.seekFailed);
      if (!faults) {
        compare(v, memory, t);
      } else if (t.ended && c.readFailed && t.end != BRIMLE_ERR_READ) {
        v.fail("a failed read did not end the walk with BRIMLE_ERR_READ");
      } else if (t.ended && !c.readFailed && !c.seekFailed && t.end == BRIMLE_ERR_READ) {
        // A seek that fails ends the walk with BRIMLE_ERR_READ too (the
        // open's search for a self-extract block seeks on every source).
        v.fail("BRIMLE_ERR_READ without a failed read or seek");
      }
      if (!v.ok) return v;
    }
    return v;
  }

 private:
  static constexpr int kMostEntries = 100000;
  // A member whose header claims little but that decodes to a lot is cut
  // off after this many bytes, so the target stays fast; both handles stop
  // at the same byte.  256 KiB: more than the two buffers of the reader hold
  // several times over, so every hand-over of a block is reached.
  static constexpr size_t kMostBytes = size_t{1} << 18;
  static constexpr size_t kSlice = size_t{1} << 16;

  // What one walk gave: each entry's status and place, and of each member
  // read to its end the count and a hash of its bytes and its verdict.
  struct Seen {
    int type;
    uint64_t offset;
    std::string path;
    bool whole = false;  // read to its end
    // Every member before it was read to its end too: members of one archive
    // share decoder state (a run-length byte, a first byte of LZW), so only
    // then do its bytes not depend on what was done with those before.
    bool sameHistory = true;
    size_t count = 0;
    uint32_t hash = 2166136261u;
    int verdict = BRIMLE_ERR_STATE;
  };
  struct Trace {
    std::vector<Seen> entries;
    bool ended = false;  // the walk ended (not cut off after kMostEntries)
    int end = BRIMLE_OK;
  };

  static void hashInto(Seen& s, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) s.hash = (s.hash ^ p[i]) * 16777619u;
    s.count += n;
  }

  static bool knownStatus(int s) { return s >= BRIMLE_ERR_WRITE && s <= BRIMLE_END; }

  static void checkStatusTexts(Verdict& v) {
    const std::string unknown = brimle_status_text(-1000);
    for (int s = BRIMLE_ERR_WRITE - 2; s <= BRIMLE_END + 2; ++s) {
      const char* text = brimle_status_text(s);
      if (text == nullptr || *text == '\0') v.fail("a status without a text: " + std::to_string(s));
      if (knownStatus(s) == (unknown == text)) v.fail("the text of status " + std::to_string(s) + ": " + text);
    }
    if (std::strcmp(brimle_error_string(nullptr), "") != 0) v.fail("an error text for no handle");
    if (std::strcmp(brimle_version(), BRIMLE_VERSION_STRING) != 0) v.fail("the version is not the header's");
  }

  // A status of brimle_next_entry: its entry, its error text, its range.
  static bool checkNext(Verdict& v, brimle_archive* h, int s, const brimle_entry* e) {
    if (s != BRIMLE_OK && s != BRIMLE_END && !(s < 0 && knownStatus(s)))
      v.fail("brimle_next_entry gave " + std::to_string(s));
    if ((s == BRIMLE_OK) != (e != nullptr)) v.fail("an entry with a status other than BRIMLE_OK, or none with it");
    if (s < 0 && std::strstr(brimle_error_string(h), brimle_status_text(s)) == nullptr)
      v.fail("the error text is not that of the status that ended the walk");
    if (e != nullptr && e->type != BRIMLE_ENTRY_MEMBER && e->type != BRIMLE_ENTRY_DIRECTORY &&
        e->type != BRIMLE_ENTRY_DIRECTORY_END && e->type != BRIMLE_ENTRY_DESCRIPTION)
      v.fail("an entry of no known type");
    return v.ok;
  }

  static void checkVerdict(Verdict& v, int s) {
    if (s != BRIMLE_OK && s != BRIMLE_ERR_CRC && s != BRIMLE_ERR_DATA && s != BRIMLE_ERR_CUT_SHORT &&
        s != BRIMLE_ERR_SIZE && s != BRIMLE_ERR_READ)
      v.fail("a member's verdict out of range: " + std::to_string(s));
  }

  // A walk that ended gives its status again, and reads nothing more: a
  // read gives the error that ended it, or a state error after the end.
  static void checkEnded(Verdict& v, brimle_archive* h, int end) {
    const brimle_entry* e = nullptr;
    for (int i = 0; i < 2; ++i)
      if (brimle_next_entry(h, &e) != end || e != nullptr) v.fail("a walk that ended did not repeat its status");
    uint8_t byte;
    if (brimle_read_data(h, &byte, 1) != (end < 0 ? end : BRIMLE_ERR_STATE))
      v.fail("a read after the walk's end did not give its error or a state error");
  }

  int open(unsigned way, uint8_t control, const uint8_t* archive, size_t size, FaultyCursor& cursor,
           brimle_archive*& h) {
    brimle_options options = optionsFor(control);
    if (way == 0) {
      const brimle_callbacks callbacks{FaultyCursor::read, FaultyCursor::seek, &cursor};
      return brimle_open_callbacks(&h, &callbacks, &options);
    }
    if (memfd_ < 0 || !fill(archive, size)) return BRIMLE_ERR_OPEN;
    return way == 1 ? brimle_open_fd(&h, memfd_, &options) : brimle_open_path(&h, path_.c_str(), &options);
  }

  // The memory file holds the archive, its position at the start.
  bool fill(const uint8_t* archive, size_t size) {
    if (::ftruncate(memfd_, 0) != 0 || ::lseek(memfd_, 0, SEEK_SET) != 0) return false;
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(memfd_, archive + done, size - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return ::lseek(memfd_, 0, SEEK_SET) == 0;
  }

  static brimle_options optionsFor(uint8_t control) {
    brimle_options options;
    brimle_options_init(&options);
    if (control & 1) options.input_capacity = 5500;
    if (control & 2) options.output_capacity = 5500;
    options.password = (control & 4) ? "KEY" : nullptr;
    return options;
  }

  void walkMemory(Verdict& v, uint8_t control, const uint8_t* archive, size_t size, uint32_t rng, Trace& t) {
    // One pair of handles for each buffer plan and password, made at the
    // first input that asks for it and started over on every later one, as
    // a caller reading many archives from memory does.
    auto& pair = handles_[control & kCapiPlanBits];
    for (brimle_archive*& h : pair) {
      const brimle_options options = optionsFor(control);
      const int opened =
          h == nullptr ? brimle_open_memory(&h, archive, size, &options) : brimle_reopen_memory(h, archive, size);
      // Bytes that do not start with the marker are refused; a handle
      // started over on them stays, its walk ended with that status.
      const bool notArchive = size != 0 && archive[0] != 0x1A;
      if (opened != (notArchive ? BRIMLE_ERR_NOT_ARCHIVE : BRIMLE_OK)) {
        v.fail("open of memory gives " + std::to_string(opened));
        return;
      }
      if (notArchive) t.end = BRIMLE_ERR_NOT_ARCHIVE;
    }
    if (t.end == BRIMLE_ERR_NOT_ARCHIVE) {
      t.ended = true;
      for (brimle_archive* h : pair)
        if (h != nullptr) checkEnded(v, h, BRIMLE_ERR_NOT_ARCHIVE);
      return;
    }
    brimle_archive* whole = pair[0];
    brimle_archive* sliced = pair[1];
    bool history = true;
    // An archive of a few bytes cannot give more than a few thousand entries.
    for (int entries = 0; entries < kMostEntries && v.ok; ++entries) {
      const brimle_entry* ew = nullptr;
      const brimle_entry* es = nullptr;
      const int sw = brimle_next_entry(whole, &ew);
      const int ss = brimle_next_entry(sliced, &es);
      if (sw != ss) v.fail("the walk depends on how members were read");
      if (!checkNext(v, whole, sw, ew)) return;
      if (sw != BRIMLE_OK) {
        t.ended = true;
        t.end = sw;
        checkEnded(v, whole, sw);
        return;
      }
      if (ew->type != es->type || ew->offset != es->offset || std::strcmp(ew->path, es->path) != 0)
        v.fail("entries differ between the two handles");
      Seen seen{ew->type, ew->offset, ew->path};
      seen.sameHistory = history;
      if (ew->type == BRIMLE_ENTRY_MEMBER) {
        readSideBySide(v, whole, sliced, rng, seen);
        history = history && seen.whole;
      }
      t.entries.push_back(seen);
    }
  }

  void readSideBySide(Verdict& v, brimle_archive* whole, brimle_archive* sliced, uint32_t& rng, Seen& seen) {
    for (;;) {
      const long nw = brimle_read_data(whole, a_.data(), a_.size());
      if (nw < 0) {
        v.fail("a read of memory failed with " + std::to_string(nw));
        return;
      }
      size_t got = 0;
      while (got < static_cast<size_t>(nw)) {
        const size_t want = 1 + nextRandom(rng) % 1024;
        const long ns = brimle_read_data(sliced, b_.data() + got, std::min(want, static_cast<size_t>(nw) - got));
        if (ns <= 0) {
          v.fail("the sliced read ends early");
          return;
        }
        got += static_cast<size_t>(ns);
      }
      if (std::memcmp(a_.data(), b_.data(), got) != 0) v.fail("the bytes depend on the slicing");
      hashInto(seen, a_.data(), got);
      if (nw == 0) {
        if (brimle_read_data(sliced, b_.data(), 1) != 0) v.fail("the sliced read goes on past the end");
        seen.whole = true;
        seen.verdict = brimle_member_status(whole);
        checkVerdict(v, seen.verdict);
        if (seen.verdict != brimle_member_status(sliced)) v.fail("the verdict depends on the slicing");
        return;
      }
      if (seen.count > kMostBytes) return;
    }
  }

  // Each member read whole, in pieces of a few bytes, passed over unread, or
  // read a little and dropped with brimle_skip_data, as `rng` picks.
  void walkAnyHow(Verdict& v, brimle_archive* h, uint32_t rng, Trace& t) {
    bool history = true;
    for (int entries = 0; entries < kMostEntries && v.ok; ++entries) {
      const brimle_entry* e = nullptr;
      const int s = brimle_next_entry(h, &e);
      if (!checkNext(v, h, s, e)) return;
      if (s != BRIMLE_OK) {
        t.ended = true;
        t.end = s;
        checkEnded(v, h, s);
        return;
      }
      Seen seen{e->type, e->offset, e->path};
      seen.sameHistory = history;
      if (e->type == BRIMLE_ENTRY_MEMBER) {
        const uint32_t how = nextRandom(rng) % 4;
        if (how == 0 || how == 1) readAll(v, h, how == 0 ? kSlice : 1 + nextRandom(rng) % 16, rng, seen);
        if (how == 3) {
          const size_t want = 1 + nextRandom(rng) % 64;
          const long n = brimle_read_data(h, a_.data(), want);
          if ((n < 0 && n != BRIMLE_ERR_READ) || n > static_cast<long>(want))
            v.fail("a read out of range: " + std::to_string(n));
          // A failed read ends the walk: the skip and the reads behind it
          // give that error again, and the verdict stays.
          const bool failed = n == BRIMLE_ERR_READ;
          if (brimle_skip_data(h) != (failed ? BRIMLE_ERR_READ : BRIMLE_OK)) v.fail("brimle_skip_data of a member fails");
          if (brimle_read_data(h, a_.data(), 1) != (failed ? BRIMLE_ERR_READ : 0)) v.fail("bytes after brimle_skip_data");
          if (brimle_member_status(h) != (failed ? BRIMLE_ERR_READ : BRIMLE_ERR_STATE))
            v.fail("a verdict after brimle_skip_data");
        }
        history = history && seen.whole;
      } else if (brimle_skip_data(h) != BRIMLE_ERR_STATE) {
        v.fail("brimle_skip_data of an entry that is no member");
      }
      t.entries.push_back(seen);
    }
  }

  void readAll(Verdict& v, brimle_archive* h, size_t piece, uint32_t& rng, Seen& seen) {
    for (;;) {
      const size_t want = piece == kSlice ? piece : 1 + nextRandom(rng) % piece;
      const long n = brimle_read_data(h, a_.data(), want);
      if (n < 0) {
        if (n != BRIMLE_ERR_READ) v.fail("a read failed with " + std::to_string(n));
        if (brimle_member_status(h) != BRIMLE_ERR_READ) v.fail("a failed read's verdict is not BRIMLE_ERR_READ");
        return;
      }
      if (static_cast<size_t>(n) > want) v.fail("a read gave more than asked for");
      hashInto(seen, a_.data(), static_cast<size_t>(n));
      if (n == 0) {
        seen.whole = true;
        seen.verdict = brimle_member_status(h);
        checkVerdict(v, seen.verdict);
        return;
      }
      if (seen.count > kMostBytes) return;
    }
  }

  // The same bytes opened another way give the same walk.
  static void compare(Verdict& v, const Trace& memory, const Trace& other) {
    if (memory.ended != other.ended || memory.end != other.end) v.fail("the walk's end depends on the way of opening");
    if (memory.entries.size() != other.entries.size()) {
      v.fail("the number of entries depends on the way of opening");
      return;
    }
    for (size_t i = 0; i < memory.entries.size() && v.ok; ++i) {
      const Seen& m = memory.entries[i];
      const Seen& o = other.entries[i];
      if (m.type != o.type || m.offset != o.offset || m.path != o.path)
        v.fail("entry " + std::to_string(i) + " depends on the way of opening");
      if (m.whole && o.whole && m.sameHistory && o.sameHistory && (m.count != o.count || m.hash != o.hash || m.verdict != o.verdict))
        v.fail("member " + std::to_string(i) + " reads differently by the way of opening");
    }
  }

  brimle_archive* handles_[kCapiPlanBits + 1][2] = {};
  int memfd_ = -1;
  std::string path_;  // names the memory file
  std::vector<uint8_t> a_ = std::vector<uint8_t>(kSlice);
  std::vector<uint8_t> b_ = std::vector<uint8_t>(kSlice);
};

}  // namespace brimle::fuzz
