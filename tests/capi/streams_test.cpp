// Archives read through every kind of source the C API takes: memory,
// callbacks that seek, callbacks without a seek or with one that always
// fails (read forward only), and a pipe fed by a writer thread.  Every one
// must give the entries and bytes the archive was built from; a seek that
// fails on a source that moves ends the walk with BRIMLE_ERR_READ.
#include "brimle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "models/lzw_encoder.h"
#include "models/m10_encoder.h"
#include "models/run_length_code.h"
#include "support/archive_builder.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::toBytes;

// Bytes that each method codes in its own way: runs, repeats and noise.
Bytes content(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    out[i] = state % 7 == 0 ? static_cast<uint8_t>(state >> 8) : static_cast<uint8_t>("stream of PUX bytes\x90\x90\r\n"[i % 23]);
    if (i % 997 < 40) out[i] = 'Z';  // a run for the run-length stage
  }
  return out;
}

Bytes encodeFor(uint8_t method, const Bytes& plain) {
  switch (method) {
    case 8: return brimle::testing::withWidthByte(12, brimle::testing::lzwEncodeStream(brimle::testing::runLengthEncode(plain), 12));
    case 9: return brimle::testing::lzwEncodeStream(plain, 13);
    case 10: return brimle::testing::method10::packMember(plain);
    default: return {};
  }
}

// What is done with a member's bytes, by its place among the members.
enum class Take { whole, skip, unread, prefix };
constexpr Take kTakes[] = {Take::whole, Take::skip, Take::whole, Take::unread, Take::prefix};
constexpr size_t kPrefix = 5;  // bytes read of a member taken by its prefix
Take takeOf(unsigned ordinal) { return kTakes[ordinal % std::size(kTakes)]; }

// What one entry looked like through the API.
struct Seen {
  int type;
  unsigned method;
  std::string path;
  Bytes bytes;
  int status;  // brimle_member_status, or BRIMLE_OK for other entries
  std::string description;
  uint64_t offset;

  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{at " << s.offset << ", type " << s.type << ", method " << s.method << ", '" << s.path << "', " << s.bytes.size()
            << " bytes, status " << s.status << ", '" << s.description << "'}";
}

// An archive and the entries it must give, built side by side.
struct Plan {
  ArchiveBuilder b;
  std::vector<Seen> want;
  std::vector<std::string> open;  // directory paths
  unsigned members = 0;
  std::string password;

  std::string pathOf(const std::string& name) const { return open.empty() ? name : open.back() + "/" + name; }
  Plan& member(uint8_t method, const std::string& name, const Bytes& plain) {
    const uint64_t at = b.bytes().size();
    if (method == 2) {
      b.stored(name, plain, password);
    } else if (method == 3) {
      b.runLength(name, plain, password);
    } else {
      b.member(method, name, encodeFor(method, plain), plain, password);
    }
    Seen s{BRIMLE_ENTRY_MEMBER, method, pathOf(name), {}, BRIMLE_ERR_STATE, "", at};
    switch (takeOf(members++)) {
      case Take::whole:
        s.bytes = plain;
        s.status = BRIMLE_OK;
        break;
      case Take::prefix: s.bytes.assign(plain.begin(), plain.begin() + std::min(kPrefix, plain.size())); break;
      case Take::skip:
      case Take::unread: break;
    }
    want.push_back(s);
    return *this;
  }
  Plan& dir(const std::string& name) {
    want.push_back(Seen{BRIMLE_ENTRY_DIRECTORY, 30, pathOf(name), {}, BRIMLE_OK, "", b.bytes().size()});
    b.beginDirectory(name);
    open.push_back(pathOf(name));
    return *this;
  }
  Plan& endDir() {
    want.push_back(Seen{BRIMLE_ENTRY_DIRECTORY_END, 31, open.back(), {}, BRIMLE_OK, "", b.bytes().size()});
    b.endDirectory();
    open.pop_back();
    return *this;
  }
  Plan& description(const std::string& text, size_t padding = 0) {
    Bytes withNul = toBytes(text);
    withNul.push_back(0);
    std::vector<ArchiveBuilder::InfoRecord> records;
    if (padding != 0) records.push_back({1, Bytes(padding, 'p')});  // a record that is not shown
    records.push_back({0, withNul});
    want.push_back(Seen{BRIMLE_ENTRY_DESCRIPTION, 20, "", {}, BRIMLE_OK, text, b.bytes().size()});
    b.info(20, records);
    return *this;
  }
};

// The result of a whole walk.
struct Walk {
  std::vector<Seen> entries;
  int end = BRIMLE_OK;
  std::string reason;
};

// Walks `a` to its end.  `smallReads`: brimle_read_data asks for 1 to 7
// bytes at a time.
Walk walk(brimle_archive* a, bool smallReads) {
  Walk w;
  unsigned ordinal = 0;
  size_t turn = 0;
  uint8_t buffer[65536];
  auto readSize = [&] { return smallReads ? 1 + turn++ % 7 : sizeof buffer; };
  for (;;) {
    const brimle_entry* e = nullptr;
    const int s = brimle_next_entry(a, &e);
    if (s != BRIMLE_OK) {
      w.end = s;
      w.reason = brimle_error_string(a);
      return w;
    }
    Seen seen{e->type, e->method, e->path, {}, BRIMLE_OK, e->description != nullptr ? e->description : "", e->offset};
    if (e->type == BRIMLE_ENTRY_MEMBER) {
      const Take take = takeOf(ordinal++);
      long n = 0;
      if (take == Take::whole) {
        while ((n = brimle_read_data(a, buffer, readSize())) > 0) seen.bytes.insert(seen.bytes.end(), buffer, buffer + n);
      } else if (take == Take::prefix) {
        while (seen.bytes.size() < kPrefix &&
               (n = brimle_read_data(a, buffer, std::min(readSize(), kPrefix - seen.bytes.size()))) > 0)
          seen.bytes.insert(seen.bytes.end(), buffer, buffer + n);
      } else if (take == Take::skip) {
        n = brimle_skip_data(a);
      }
      if (n < 0) {
        w.end = static_cast<int>(n);
        w.reason = brimle_error_string(a);
        return w;
      }
      seen.status = brimle_member_status(a);
    }
    w.entries.push_back(seen);
  }
}

// ---- Callback sources ------------------------------------------------------------

enum class SeekKind {
  works,         // moves anywhere from 0 on, past the end too
  none,          // seek is null
  refuses,       // every seek gives -1, the one made at open too
  failsMoving,   // stays (distance 0) but fails every real move
  failsBack,     // fails every move back
  refusesPastEnd,  // fails a move past the end of the bytes
};

// Callbacks over bytes in memory.  `small`: each read gives 1 to 7 bytes.
struct Feed {
  const Bytes* bytes;
  SeekKind kind;
  bool small = false;
  uint64_t pos = 0;
  unsigned turn = 0;

  static long read(void* user, void* buffer, size_t size) {
    auto* f = static_cast<Feed*>(user);
    if (f->pos >= f->bytes->size()) return 0;
    size_t n = std::min<uint64_t>(size, f->bytes->size() - f->pos);
    if (f->small) n = std::min<size_t>(n, 1 + f->turn++ % 7);
    std::memcpy(buffer, f->bytes->data() + f->pos, n);
    f->pos += n;
    return static_cast<long>(n);
  }
  static int seek(void* user, int64_t distance) {
    auto* f = static_cast<Feed*>(user);
    const int64_t to = static_cast<int64_t>(f->pos) + distance;
    const bool refused = to < 0 || f->kind == SeekKind::refuses ||
                         (f->kind == SeekKind::failsMoving && distance != 0) ||
                         (f->kind == SeekKind::failsBack && distance < 0) ||
                         (f->kind == SeekKind::refusesPastEnd && to > static_cast<int64_t>(f->bytes->size()));
    if (refused) return -1;
    f->pos = static_cast<uint64_t>(to);
    return 0;
  }
};

Walk walkCallbacks(const Bytes& archive, SeekKind kind, bool small, const std::string& password = "") {
  Feed feed{&archive, kind, small};
  const brimle_callbacks callbacks{Feed::read, kind == SeekKind::none ? nullptr : Feed::seek, &feed};
  brimle_options options;
  brimle_options_init(&options);
  options.password = password.c_str();
  brimle_archive* a = nullptr;
  EXPECT_EQ(brimle_open_callbacks(&a, &callbacks, &options), BRIMLE_OK);
  if (a == nullptr) return {};
  Walk w = walk(a, small);
  brimle_close(a);
  return w;
}

Walk walkMemory(const Bytes& archive, bool small, const std::string& password = "") {
  brimle_options options;
  brimle_options_init(&options);
  options.password = password.c_str();
  brimle_archive* a = nullptr;
  EXPECT_EQ(brimle_open_memory(&a, archive.data(), archive.size(), &options), BRIMLE_OK);
  if (a == nullptr) return {};
  Walk w = walk(a, small);
  brimle_close(a);
  return w;
}

// Feeds `archive` into a pipe from a thread of its own and walks it through
// brimle_open_fd.  The rest of the pipe is drained after the walk, so the
// writer always finishes.
Walk walkPipe(const Bytes& archive, bool small, const std::string& password = "") {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  std::thread writer([&archive, small, fd = ends[1]] {
    size_t at = 0;
    unsigned turn = 0;
    while (at < archive.size()) {
      const size_t piece = small ? 1 + turn++ % 7 : archive.size() - at;
      const ssize_t n = ::write(fd, archive.data() + at, std::min(piece, archive.size() - at));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  brimle_options options;
  brimle_options_init(&options);
  options.password = password.c_str();
  brimle_archive* a = nullptr;
  Walk w;
  EXPECT_EQ(brimle_open_fd(&a, ends[0], &options), BRIMLE_OK);
  if (a != nullptr) {
    w = walk(a, small);
    brimle_close(a);
  }
  uint8_t drain[4096];
  while (::read(ends[0], drain, sizeof drain) > 0) {
  }
  writer.join();
  ::close(ends[0]);
  return w;
}

// ---- The archives ------------------------------------------------------------------

struct Archive {
  const char* name;
  Bytes bytes;
  std::vector<Seen> want;
  int end;  // the status that ends the walk
  std::string password;
};

Archive fromPlan(const char* name, Plan& p, int end = BRIMLE_END) {
  if (end == BRIMLE_END) p.b.end();
  return Archive{name, p.b.bytes(), p.want, end, p.password};
}

std::vector<Archive> archives() {
  std::vector<Archive> all;
  {
    // The second entry's header starts 10 bytes before the edge of the
    // first 20000-byte chunk: the reader reads it again from its start.
    Plan p;
    const size_t first = 20000 - 10 - 2 - 27 - 2;
    p.member(2, "FIRST.TXT", content(first, 1)).member(10, "SECOND.TXT", content(3000, 2));
    p.member(2, "THIRD.TXT", content(700, 3));
    all.push_back(fromPlan("HeaderTenBytesBeforeTheChunkEdge", p));
  }
  {
    // Every method, each member several chunks long, and the member
    // ordinals reaching every way of taking a member twice.
    Plan p;
    uint32_t seed = 10;
    for (const uint8_t method : std::initializer_list<uint8_t>{2, 3, 8, 9, 10, 10, 9, 8, 3, 2}) {
      p.member(method, "M" + std::to_string(method) + "_" + std::to_string(seed) + ".BIN", content(45000, seed));
      ++seed;
    }
    all.push_back(fromPlan("EveryMethodAcrossChunks", p));
  }
  {
    Plan p;
    p.description("Top of the archive").member(3, "README.TXT", content(900, 20)).dir("DOCS");
    p.member(10, "A.TXT", content(25000, 21)).member(2, "B.TXT", content(30000, 22)).dir("DEEP");
    p.member(8, "C.TXT", content(5000, 23)).description("Inside DEEP").endDir().endDir();
    // An informational entry longer than what is left of its chunk.
    p.member(2, "PAD.BIN", content(15000, 24)).description("A long description entry", 9000);
    p.member(9, "LAST.TXT", content(50, 25));
    all.push_back(fromPlan("DirectoriesAndDescriptions", p));
  }
  {
    Plan p;
    p.password = "Secret";
    p.member(2, "G1.TXT", content(30000, 30)).member(3, "G2.TXT", content(22000, 31)).member(2, "G3.TXT", content(41000, 32));
    p.member(2, "G4.TXT", content(100, 33)).member(2, "G5.TXT", content(26000, 34));
    all.push_back(fromPlan("GarbledMembers", p));
  }
  {
    // Cut inside a member that is passed over: the source ends first.
    Plan p;
    p.member(2, "A.TXT", content(100, 40)).member(2, "SKIPPED.BIN", content(60000, 41));
    Archive a = fromPlan("CutInsideAMemberPassedOver", p, BRIMLE_ERR_NO_END);
    a.bytes.resize(a.bytes.size() - 25000);
    all.push_back(a);
  }
  return all;
}

struct Way {
  const char* name;
  Walk (*run)(const Bytes&, const std::string&);
};

const Way kWays[] = {
    {"memory", [](const Bytes& b, const std::string& pw) { return walkMemory(b, false, pw); }},
    {"memory, small reads", [](const Bytes& b, const std::string& pw) { return walkMemory(b, true, pw); }},
    {"seek", [](const Bytes& b, const std::string& pw) { return walkCallbacks(b, SeekKind::works, false, pw); }},
    {"seek, small reads", [](const Bytes& b, const std::string& pw) { return walkCallbacks(b, SeekKind::works, true, pw); }},
    {"no seek", [](const Bytes& b, const std::string& pw) { return walkCallbacks(b, SeekKind::none, false, pw); }},
    {"no seek, small reads", [](const Bytes& b, const std::string& pw) { return walkCallbacks(b, SeekKind::none, true, pw); }},
    {"seek gives -1", [](const Bytes& b, const std::string& pw) { return walkCallbacks(b, SeekKind::refuses, false, pw); }},
    {"seek gives -1, small reads",
     [](const Bytes& b, const std::string& pw) { return walkCallbacks(b, SeekKind::refuses, true, pw); }},
};

TEST(Streams, EverySourceGivesTheEntriesAndBytesTheArchiveHolds) {
  for (const Archive& archive : archives()) {
    for (const Way& way : kWays) {
      SCOPED_TRACE(std::string(archive.name) + " through " + way.name);
      const Walk w = way.run(archive.bytes, archive.password);
      EXPECT_EQ(w.end, archive.end) << w.reason;
      EXPECT_EQ(w.entries, archive.want);
    }
  }
}

// The pipe is fed by a thread of its own (run under ThreadSanitizer too).
TEST(Streams, APipeFedByAWriterThreadGivesTheSameEntries) {
  for (const Archive& archive : archives()) {
    for (const bool small : {false, true}) {
      SCOPED_TRACE(std::string(archive.name) + (small ? ", small pieces" : ""));
      const Walk w = walkPipe(archive.bytes, small, archive.password);
      EXPECT_EQ(w.end, archive.end) << w.reason;
      EXPECT_EQ(w.entries, archive.want);
    }
  }
}

// A source that moves, opened so, whose seek then fails: the walk ends
// with BRIMLE_ERR_READ and says why, where before it read on from the wrong
// place.
TEST(Streams, ASeekThatFailsOnASourceThatMovesEndsTheWalkWithAReadError) {
  Plan edge;
  edge.member(2, "FIRST.TXT", content(20000 - 41, 1)).member(2, "SECOND.TXT", content(300, 2));
  edge.b.end();
  Plan passed;
  passed.member(2, "READ.TXT", content(50, 3)).member(2, "SKIPPED.BIN", content(50000, 4)).member(2, "C.TXT", content(9, 5));
  passed.b.end();
  // A member whose stored size runs past the end of the archive.
  brimle::testing::EntryFields tooLong = brimle::testing::fields(2, "B.TXT", content(10, 7));
  tooLong.compressedSize = 100000;
  const Bytes mutated = ArchiveBuilder().stored("A.TXT", content(10, 6)).entry(tooLong).end().bytes();
  // Read from memory it ends where an end-of-archive entry is due.
  EXPECT_EQ(walkMemory(mutated, false).end, BRIMLE_ERR_NO_END);
  struct Case {
    const char* name;
    Bytes archive;
    SeekKind kind;
    size_t entries;  // entries given before the walk ends
  };
  const Case cases[] = {
      {"the move back to a header across the chunk edge", edge.b.bytes(), SeekKind::failsBack, 1},
      {"the move over a member passed over", passed.b.bytes(), SeekKind::failsMoving, 2},
      {"a move past the end refused", mutated, SeekKind::refusesPastEnd, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Walk w = walkCallbacks(c.archive, c.kind, false);
    EXPECT_EQ(w.end, BRIMLE_ERR_READ);
    EXPECT_NE(w.reason.find("seek"), std::string::npos) << w.reason;
    EXPECT_EQ(w.entries.size(), c.entries);
    // Read forward only, the same archive ends as from memory.
    EXPECT_EQ(walkCallbacks(c.archive, SeekKind::none, false).end, walkMemory(c.archive, false).end);
  }
}

}  // namespace
