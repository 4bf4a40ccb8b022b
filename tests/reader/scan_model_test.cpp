// The scan's answer on large inputs full of candidates, against a model of
// its rule written here byte by byte over the whole input: the first
// candidate behind the failed entry that is plausible (its marker, a known
// type, a name, a size within the input) and whose entry behind is
// plausible too.  The scan reads in windows and keeps the entries behind in
// slots of its own; the inputs put candidates and the entries they point
// to on every side of those edges, at both buffer plans.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "support/archive_builder.h"

namespace {

using brimle::reader::EventType;
using brimle::reader::MemorySource;
using brimle::reader::Options;
using brimle::reader::Problem;
using brimle::reader::Reader;
using brimle::testing::Bytes;

// ---- The model ----------------------------------------------------------------

struct Model {
  const Bytes& b;
  uint32_t depth;  // directories open where the walk failed

  static bool nameByte(uint8_t c) { return (c >= 0x20 && c <= 0x7E) || c >= 0x80; }
  // Members and directories: their names may not be empty.
  static bool extracted(uint8_t t) { return t == 2 || t == 3 || t == 8 || t == 9 || t == 10 || t == 30; }

  // A header of its own at p holds up; `next` is where the entry behind is due.
  bool header(size_t p, size_t& next) const {
    if (p + 29 > b.size()) return false;
    const uint8_t t = b[p + 1];
    const bool named = extracted(t);
    const bool unnamed = (t >= 20 && t <= 29) || t == 34;
    if (!named && !unnamed) return false;
    size_t n = 0;
    while (n < 13 && b[p + 2 + n] != 0) {
      if (!nameByte(b[p + 2 + n])) return false;
      ++n;
    }
    if (n == 13 || (named && n == 0)) return false;
    const uint64_t size = b[p + 15] | (b[p + 16] << 8) | (b[p + 17] << 16) | (uint64_t{b[p + 18]} << 24);
    if (p + 29 + size > b.size()) return false;
    next = t == 30 ? p + 29 : static_cast<size_t>(p + 29 + size);
    return true;
  }
  bool behind(size_t q) const {
    if (q + 2 > b.size() || b[q] != 0x1A) return false;
    if (b[q + 1] == 0) return q + 2 == b.size();
    if (b[q + 1] == 31) return true;
    size_t next = 0;
    return header(q, next);
  }
  bool candidate(size_t p) const {
    if (p + 2 > b.size() || b[p] != 0x1A) return false;
    size_t next = 0;
    if (b[p + 1] == 0) return p + 2 == b.size();
    if (b[p + 1] == 31) {
      if (depth == 0) return false;
      next = p + 2;
    } else if (!header(p, next)) {
      return false;
    }
    return next == b.size() || behind(next);
  }
  // The first plausible entry behind `failed`, or the input's size.
  size_t scan(size_t failed) const {
    for (size_t p = failed + 1; p < b.size(); ++p)
      if (candidate(p)) return p;
    return b.size();
  }
};

// ---- The inputs ---------------------------------------------------------------

struct Noise {
  uint32_t x;
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
  size_t below(size_t n) { return n == 0 ? 0 : next() % n; }
};

// `size` bytes: noise without markers, then headers (and a few directory
// ends and end entries) put at random places.  A header's size sends the
// entry behind it mostly onto the noise, else past the end of the input,
// to the end itself or to another of those places; `good` in 1000 of them
// point at a place where a plausible entry is put, so that the first one
// the scan must take lies far in.  Many point close behind where the one
// before pointed.  With `inDirectory` the input starts with a
// directory header, so the walk fails behind it with one directory open.
Bytes makeInput(Noise& r, size_t size, unsigned good, bool inDirectory) {
  Bytes b(size);
  for (auto& c : b) {
    c = static_cast<uint8_t>(r.next() >> 24);
    if (c == 0x1A) c = 0x1B;
  }
  const size_t start = inDirectory ? 29 : 0;
  b[start] = 0x00;  // no marker where the first entry is due
  const size_t count = size / 60;
  std::vector<size_t> places(count);
  for (auto& p : places) p = start + 1 + r.below(size - start - 1);
  auto put = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    for (const uint8_t c : bytes) {
      if (at >= size) return;
      b[at++] = c;
    }
  };
  static constexpr uint8_t kTypes[] = {2, 3, 8, 9, 10, 20, 21, 29, 30, 34, 5, 40};
  auto putHeader = [&](size_t at, uint32_t dataSize) {
    const uint8_t type = kTypes[r.below(sizeof kTypes)];
    put(at, {0x1A, type});
    const unsigned nameKind = static_cast<unsigned>(r.below(8));
    for (unsigned i = 0; i < 13; ++i) {
      uint8_t c = static_cast<uint8_t>('A' + i);
      if (nameKind == 0) c = 0;                                   // empty
      if (nameKind >= 1 && nameKind <= 4 && i == nameKind * 3) c = 0;  // 3 to 12 characters
      if (nameKind == 5 && i == 2) c = 0x07;                      // a control byte
      if (nameKind == 6 && i == 1) c = ' ';                       // a space, then the NUL at 4
      if (nameKind == 6 && i == 4) c = 0;
      if (nameKind == 7) c = static_cast<uint8_t>(0x80 + i);      // 13 bytes, no NUL
      put(at + 2 + i, {c});
    }
    put(at + 15, {static_cast<uint8_t>(dataSize), static_cast<uint8_t>(dataSize >> 8),
                  static_cast<uint8_t>(dataSize >> 16), static_cast<uint8_t>(dataSize >> 24)});
  };
  size_t lastTarget = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = places[i];
    const unsigned kind = static_cast<unsigned>(r.below(100));
    if (kind == 0) {
      put(at, {0x1A, 31});
    } else if (kind == 1) {
      put(at, {0x1A, 0});
    } else {
      const size_t dataStart = at + 29;
      const size_t room = size > dataStart ? size - dataStart : 0;
      size_t target = 0;
      const unsigned where = static_cast<unsigned>(r.below(1000));
      if (where < good) {
        target = dataStart + r.below(room);
        // A plausible entry there: a directory end, or a header that ends
        // at the end of the input.
        if (r.below(2) == 0) {
          put(target, {0x1A, 31});
        } else if (target + 29 <= size) {
          put(target, {0x1A, 20, 0});
          const uint32_t left = static_cast<uint32_t>(size - target - 29);
          put(target + 15, {static_cast<uint8_t>(left), static_cast<uint8_t>(left >> 8),
                            static_cast<uint8_t>(left >> 16), static_cast<uint8_t>(left >> 24)});
        }
      } else if (where < good + 300 && lastTarget > dataStart) {
        // Near the one before: runs of entries behind that lie close
        // together, as a slot would hold them.
        target = lastTarget + r.below(300);
        if (where < 2 * good + 300 && target + 29 <= size) {
          put(target, {0x1A, 20, 0});
          const uint32_t left = static_cast<uint32_t>(size - target - 29);
          put(target + 15, {static_cast<uint8_t>(left), static_cast<uint8_t>(left >> 8),
                            static_cast<uint8_t>(left >> 16), static_cast<uint8_t>(left >> 24)});
        }
      } else if (where < good + 2) {
        target = places[r.below(count)];
      } else if (where < good + 3) {
        target = size;
      } else if (where < 100) {
        target = size + 1 + r.below(3);
      } else {
        // Onto the noise, off the markers put so far.
        target = dataStart + r.below(room);
        while (target < size && b[target] == 0x1A) ++target;
      }
      putHeader(at, target >= dataStart ? static_cast<uint32_t>(target - dataStart) : 0);
      lastTarget = target;
    }
  }
  if (inDirectory) {
    brimle::testing::ArchiveBuilder d;
    d.beginDirectory("D");
    std::copy(d.bytes().begin(), d.bytes().begin() + 29, b.begin());
  }
  return b;
}

TEST(ScanModel, FindsWhatTheRuleFindsAcrossWindowsAndSlots) {
  Noise r{12345};
  const size_t sizes[] = {3000, 45000, 130000, 400000};
  const unsigned goods[] = {0, 1, 3, 20};
  for (int round = 0; round < 160; ++round) {
    const size_t size = sizes[round % 4];
    const unsigned good = goods[(round / 4) % 4];
    const bool inDirectory = (round / 16) % 2 == 1;
    const bool small = (round / 32) % 2 == 1;
    const Bytes input = makeInput(r, size, good, inDirectory);
    const std::string label = "round " + std::to_string(round);

    MemorySource source(input);
    Options options;
    if (small) options.inputCapacity = brimle::reader::kInputCapacitySmall;
    auto reader = std::make_unique<Reader>(source, options);
    if (inDirectory) {
      ASSERT_EQ(reader->next().type, EventType::directoryBegin) << label;
    }
    const auto& e = reader->next();
    ASSERT_EQ(e.type, EventType::problem) << label;
    ASSERT_EQ(e.problem, Problem::badMarker) << label;
    const size_t failed = inDirectory ? 29 : 0;
    const size_t expected = Model{input, inDirectory ? 1u : 0u}.scan(failed);
    const auto scan = reader->scanAfterProblem(input.size());
    EXPECT_EQ(scan.from, failed) << label;
    EXPECT_EQ(scan.to, expected) << label;
    EXPECT_EQ(scan.found, expected < input.size()) << label;
    const uint8_t type = scan.found ? input[expected + 1] : 0;
    if (type == 31 || Model::extracted(type)) {
      // The walk goes on at the entry found (an entry that gives no event
      // of its own is passed over by the walk).
      EXPECT_EQ(reader->next().offset, expected) << label;
    }
  }
}

// Bytes of noise without markers, the first byte no marker either.
Bytes quiet(size_t size) {
  Noise r{777};
  Bytes b(size);
  for (auto& c : b) c = static_cast<uint8_t>(0x20 + r.below(0x5F));
  b[0] = 0;
  return b;
}

// A header of `type` named `name` at `at` whose data ends at `end`.
void putHeader(Bytes& b, size_t at, uint8_t type, const std::string& name, size_t end) {
  b[at] = 0x1A;
  b[at + 1] = type;
  for (size_t i = 0; i < 13; ++i) b[at + 2 + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
  const uint64_t size = end - (at + 29);
  for (int i = 0; i < 4; ++i) b[at + 15 + i] = static_cast<uint8_t>(size >> (8 * i));
}

// The scan's find on `input` (the walk fails at 0), or the input's size.
size_t scanFrom0(const Bytes& input, bool small) {
  MemorySource source(input);
  Options options;
  if (small) options.inputCapacity = brimle::reader::kInputCapacitySmall;
  auto reader = std::make_unique<Reader>(source, options);
  EXPECT_EQ(reader->next().problem, Problem::badMarker);
  return reader->scanAfterProblem(input.size()).to;
}

TEST(ScanModel, JudgesEntriesAtTheEdgesOfWhatItHolds) {
  for (const bool small : {false, true}) {
    // The first window holds the bytes behind the failed entry at 0.
    const size_t windowEnd =
        1 + (small ? brimle::reader::kInputCapacitySmall : brimle::reader::kInputCapacityLarge) +
        brimle::reader::kWorkCapacity;
    for (size_t k = 1; k <= 40; ++k) {
      const std::string label = std::string(small ? "small" : "large") + " k " + std::to_string(k);
      const size_t p = windowEnd - k;
      // A member k bytes before the window's end, a directory end behind it.
      Bytes straddling = quiet(windowEnd + 200);
      putHeader(straddling, p, 2, "M.TXT", p + 29);
      straddling[p + 29] = 0x1A;
      straddling[p + 30] = 31;
      ASSERT_EQ((Model{straddling, 0}.scan(0)), p) << label;
      EXPECT_EQ(scanFrom0(straddling, small), p) << label;
      // A member at 10 whose entry behind starts k bytes before the
      // window's end, an informational entry that ends with the input.
      Bytes behind = quiet(windowEnd + 200);
      putHeader(behind, 10, 2, "C.TXT", p);
      putHeader(behind, p, 20, "", behind.size());
      ASSERT_EQ((Model{behind, 0}.scan(0)), 10u) << label;
      EXPECT_EQ(scanFrom0(behind, small), 10u) << label;
    }
    // Entries behind that end right at the end of the input, far beyond
    // the window: a directory end, a header with no data.
    const size_t size = 3 * windowEnd;
    Bytes lastTwo = quiet(size);
    putHeader(lastTwo, 10, 2, "C.TXT", size - 2);
    lastTwo[size - 2] = 0x1A;
    lastTwo[size - 1] = 31;
    EXPECT_EQ(scanFrom0(lastTwo, small), 10u) << small;
    Bytes lastHeader = quiet(size);
    putHeader(lastHeader, 10, 2, "C.TXT", size - 29);
    putHeader(lastHeader, size - 29, 20, "", size);
    EXPECT_EQ(scanFrom0(lastHeader, small), 10u) << small;
  }
}

TEST(ScanModel, JudgesAnEntryBehindNearOneReadBefore) {
  // A member at 10 sends the scan to noise at `far`; a member behind it
  // sends it `d` bytes further on, where an informational entry ends with
  // the input: the scan takes that member, whichever the distance.  With
  // `between`, another member sends it elsewhere in the meantime.
  constexpr size_t far = 60000, elsewhere = 80000, size = 90000;
  Bytes input = quiet(size);
  const Bytes clean = input;
  for (const bool between : {false, true}) {
    for (size_t d = 1; d <= 4300; ++d) {
      input = clean;
      putHeader(input, 10, 2, "A.TXT", far);
      if (between) putHeader(input, 39, 2, "B.TXT", elsewhere);
      const size_t member = between ? 68 : 39;
      putHeader(input, member, 2, "C.TXT", far + d);
      putHeader(input, far + d, 20, "", size);
      EXPECT_EQ(scanFrom0(input, false), member) << "d " << d << (between ? " with one between" : "");
    }
  }
}

// A MemorySource whose reads fail from offset `failFrom` on.
class FailingFarSource final : public brimle::reader::Source {
 public:
  FailingFarSource(const Bytes& bytes, size_t failFrom) : memory_(bytes), size_(bytes.size()), failFrom_(failFrom) {}
  long read(uint8_t* buffer, size_t size) override {
    if (position_ >= failFrom_) return -1;
    const long n = memory_.read(buffer, std::min(size, failFrom_ - position_));
    position_ += static_cast<size_t>(n);
    return n;
  }
  bool seekRelative(int64_t distance) override {
    position_ = static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(position_) + distance, 0,
                                                         static_cast<int64_t>(size_)));
    return memory_.seekRelative(distance);
  }

 private:
  MemorySource memory_;
  size_t size_;
  size_t position_ = 0;
  size_t failFrom_;
};

TEST(ScanModel, AFailedReadOfAnEntryBehindEndsTheScan) {
  // A.TXT's entry behind lies where the source cannot be read; B.TXT,
  // behind it, would be plausible.  A.TXT cannot be judged, so the scan
  // takes nothing behind it and the walk reports the failed read.
  constexpr size_t size = 200000, failFrom = 150000;
  Bytes input = quiet(size);
  putHeader(input, 10, 2, "A.TXT", failFrom + 100);
  putHeader(input, 39, 2, "B.TXT", 68);
  input[68] = 0x1A;
  input[69] = 31;
  FailingFarSource source(input, failFrom);
  auto reader = std::make_unique<Reader>(source, Options{});
  ASSERT_EQ(reader->next().problem, Problem::badMarker);
  const auto scan = reader->scanAfterProblem(input.size());
  EXPECT_FALSE(scan.found);
  EXPECT_EQ(reader->next().problem, Problem::readFailed);
}

}  // namespace
