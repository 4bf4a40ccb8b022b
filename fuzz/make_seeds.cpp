// Writes the seed inputs of the fuzz targets from the test models: small
// archives made with the test-archive builder for the whole-program and the
// C API targets, and well-formed data behind the four control bytes
// (fuzz/support.h) for the decoder targets.  With a second directory it also
// writes the regression inputs that are made, not found: the method-10
// member without an end symbol whose data ends exactly at a chunk's end, and
// a valid member whose 17-bit code straddles a cut.
//
//   brimle-fuzz-seeds CORPUS [REGRESSIONS]
//       writes CORPUS/{archive,capi,runlength,lzw,sliding} (the tree keeps
//       them in fuzz/corpus) and REGRESSIONS/{archive,capi,sliding}
//       (fuzz/regressions)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "decoders/m10/bit_reader.h"
#include "support/archive_builder.h"
#include "tests/decoders/m10/reference_decoder.h"
#include "tests/models/generated_data.h"
#include "tests/models/lzw_encoder.h"
#include "tests/models/m10_encoder.h"
#include "tests/models/run_length_code.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::toBytes;
namespace m10 = brimle::testing::method10;

void save(const std::filesystem::path& root, const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::filesystem::path dir = root / target;
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

Bytes prefixed(uint8_t first, const Bytes& rest) {
  Bytes out{first};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Text with repeats, runs and the escape byte, so every decoder has work.
Bytes sampleText(size_t size, uint32_t seed) {
  Bytes b = brimle::testing::makeText(size, seed);
  for (size_t i = 7; i < b.size(); i += 97) b[i] = 0x90;
  for (size_t i = 31; i + 12 < b.size(); i += 301)
    for (size_t k = 0; k < 12; ++k) b[i + k] = 'Z';
  return b;
}

// Method 8 data: the width byte, then the codes of the run-length coded text.
Bytes method8(const Bytes& plain, uint8_t width, size_t clearEvery = 0) {
  return brimle::testing::withWidthByte(
      width, brimle::testing::lzwEncodeStream(brimle::testing::runLengthEncode(plain), width, clearEvery));
}

Bytes method9(const Bytes& plain, size_t clearEvery = 0) {
  return brimle::testing::lzwEncodeStream(plain, 13, clearEvery);
}

Bytes method10(const Bytes& plain) { return m10::packMember(plain); }

// Method 10 data of one literal repeated past the adaptive tree's first
// rescale (32455 symbols): the repeated symbol's code soon takes one bit, so
// the data stays small.
constexpr size_t kPastRescale = 33000;
Bytes method10PastRescale() {
  std::vector<m10::Token> tokens(kPastRescale, m10::literal('a'));
  tokens.push_back(m10::endToken());
  return m10::encodeTokens(tokens);
}

// One member of every method in nested directories, with descriptions and
// entries to pass over.
ArchiveBuilder everyKind(const std::string& password = "") {
  const Bytes text = sampleText(700, 1);
  ArchiveBuilder a;
  a.description("A small archive of every kind of entry", 20);
  a.stored("STORED.TXT", toBytes("stored bytes\r\n"), password);
  a.runLength("RUNS.BIN", sampleText(300, 2), password);
  a.beginDirectory("SUB");
  a.member(8, "LZW12.TXT", method8(text, 12), text, password);
  a.description("   indented description", 21);
  a.beginDirectory("DEEPER");
  a.member(9, "LZW13.TXT", method9(text), text, password);
  a.member(10, "SLIDE.TXT", method10(text), text, password);
  a.endDirectory();
  a.endDirectory();
  for (uint8_t type : {uint8_t{22}, uint8_t{25}, uint8_t{29}, uint8_t{34}}) {
    EntryFields skip;
    skip.type = type;
    skip.name = "SKIP";
    skip.data = Bytes(type, 0x33);
    a.entry(skip);
  }
  return a;
}

// Members that cross the 5500-byte chunks of the small plan, and a header
// that straddles a chunk's end.
Bytes acrossChunks() {
  const Bytes big = sampleText(6500, 3);
  ArchiveBuilder chunks;
  chunks.stored("FILLER.BIN", Bytes(5440, 0x41));
  chunks.runLength("RUNS.TXT", big);
  chunks.member(10, "SLIDE.TXT", method10(big), big);
  chunks.member(8, "LZW9.TXT", method8(big, 9), big);
  chunks.end();
  return chunks.bytes();
}

// The archive seeds by name, each as the archive target takes it (a first
// byte other than the marker selects options: see archive_harness.h).
std::vector<std::pair<std::string, Bytes>> archiveSeeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  auto add = [&](const std::string& name, const Bytes& bytes) { seeds.emplace_back(name, bytes); };
  add("empty", ArchiveBuilder().end().bytes());
  add("every-kind", everyKind().end().bytes());
  // The same archive garbled with each password the selector byte picks
  // (1: /gK, 2: /gPuxKey7), and quiet with the small memory plan.
  add("every-kind-key-k", prefixed(0x01, everyKind("K").end().bytes()));
  add("every-kind-key-long", prefixed(0x02, everyKind("PuxKey7").end().bytes()));
  add("every-kind-quiet-small", prefixed(0x14, everyKind().end().bytes()));
  add("chunks-small-plan", prefixed(0x10, acrossChunks()));
  add("chunks-middle-plan", prefixed(0x08, acrossChunks()));

  // Damaged archives: each ends a run in its own way.
  ArchiveBuilder noEnd;
  noEnd.stored("A.TXT", toBytes("no end entry"));
  add("no-end-entry", noEnd.bytes());
  ArchiveBuilder badCrc;
  EntryFields wrong;
  wrong.type = 2;
  wrong.name = "WRONG.CRC";
  wrong.data = toBytes("the CRC field does not match");
  wrong.crc = 0x1234;
  badCrc.entry(wrong).end();
  add("crc-mismatch", badCrc.bytes());
  ArchiveBuilder problem;
  problem.stored("OK.TXT", toBytes("before the problem"));
  problem.raw({0x1A, 11});
  problem.raw(Bytes(27, 0));
  problem.end();
  add("problem-type", problem.bytes());
  add("directory-end-at-base", ArchiveBuilder().raw({0x1A, 31}).end().bytes());
  const Bytes whole = ArchiveBuilder().stored("A.TXT", toBytes("x")).end().bytes();
  add("cut-in-header", Bytes(whole.begin(), whole.begin() + 20));
  ArchiveBuilder badWidth;
  badWidth.member(8, "WIDTH14.TXT", prefixed(14, method9(toBytes("abcabc"))), toBytes("abcabc")).end();
  add("lzw-width-14", badWidth.bytes());
  ArchiveBuilder hugeSize;
  EntryFields huge;
  huge.type = 2;
  huge.name = "HUGE.BIN";
  huge.data = toBytes("little data behind a size near 4 GiB");
  huge.compressedSize = 0xFFFFFFF0u;
  hugeSize.entry(huge);
  add("huge-compressed-size", hugeSize.bytes());
  ArchiveBuilder hugeSkip;
  EntryFields skip;
  skip.type = 24;
  skip.name = "SKIP";
  skip.compressedSize = 0xFFFFFFF0u;
  hugeSkip.stored("FIRST.TXT", toBytes("first")).entry(skip).end();
  add("huge-skip", hugeSkip.bytes());
  // Names that would reach outside the output path, or name no file: the
  // first one ends each run.
  ArchiveBuilder names;
  names.stored("..", toBytes("parent"));
  names.stored("A\\B", toBytes("separator"));
  names.end();
  add("unsafe-names", names.bytes());
  ArchiveBuilder upMember;
  upMember.stored("../ESCAPE.TX", toBytes("one level up")).end();
  add("unsafe-parent-member", upMember.bytes());
  ArchiveBuilder upDirectory;
  upDirectory.beginDirectory("..").stored("ESCAPE.TXT", toBytes("one level up")).endDirectory().end();
  add("unsafe-parent-directory", upDirectory.bytes());
  ArchiveBuilder clash;
  clash.beginDirectory("SAME").endDirectory().stored("SAME", toBytes("a file named like a directory")).end();
  add("name-clash", clash.bytes());
  // Deeper than the output step keeps levels for.
  ArchiveBuilder deep;
  for (int i = 0; i < 600; ++i) deep.beginDirectory("D");
  deep.stored("BOTTOM.TXT", toBytes("bottom"));
  add("deep-nesting", deep.end().bytes());
  ArchiveBuilder rescale;
  rescale.member(10, "RESCALE.TXT", method10PastRescale(), Bytes(kPastRescale, 'a')).end();
  add("sliding-past-rescale", rescale.bytes());
  ArchiveBuilder longText;
  longText.info(20, {{5, toBytes("passed over")}, {0, Bytes(100, 'd')}});
  longText.stored("AFTER.TXT", toBytes("after a long description"));
  longText.end();
  add("long-description", longText.bytes());
  // A damaged member followed by a good one: the C API walks on.
  ArchiveBuilder damaged;
  const Bytes text = sampleText(900, 6);
  Bytes broken = method9(text);
  for (size_t i = 40; i < broken.size(); i += 53) broken[i] = static_cast<uint8_t>(broken[i] ^ 0xA5);
  damaged.member(9, "BROKEN.TXT", broken, text).member(10, "GOOD.TXT", method10(text), text).end();
  add("damaged-then-good", damaged.bytes());
  return seeds;
}

// The archive target's selector byte as the C API target's control byte:
// the small plan becomes both 5500-byte buffers, a password KEY.
uint8_t capiControlOf(const Bytes& seed) {
  if (seed.empty() || seed[0] == 0x1A) return 0;
  const uint8_t plan = (seed[0] >> 3) & 3;
  return static_cast<uint8_t>((plan == 2 ? 3 : plan == 1 ? 2 : 0) | ((seed[0] & 3) != 0 ? 4 : 0));
}

// The C API target's control byte (fuzz/capi_harness.h): the plan, the way
// of opening compared with memory (0 callbacks, 1 descriptor, 2 path, 3
// all), and the fault bytes when there are any.
constexpr unsigned kCapiWayShift = 3;
constexpr uint8_t kCapiFaults = 0x80;
Bytes capiInput(uint8_t plan, unsigned way, const Bytes& archive) {
  return prefixed(static_cast<uint8_t>(plan | (way << kCapiWayShift)), archive);
}
// Fault bytes: the read that fails (1-15, 0 none), how (0 -1, 1 one byte
// too many, 2 45000 too many, 3 -7), the read sizes (0 as asked, 1 up to
// 7, 2 up to 600, 3 one byte every other read); the seek that fails, how
// (0 -1 unmoved, 1 -1 moved, 2 0 one byte short, 3 1 unmoved), and whether
// every later seek fails too.
Bytes capiFaultInput(uint8_t plan, unsigned failRead, unsigned readHow, unsigned readSizes, unsigned failSeek,
                     unsigned seekHow, bool seeksStayFailed, const Bytes& archive) {
  Bytes out{static_cast<uint8_t>(plan | kCapiFaults),
            static_cast<uint8_t>(failRead | readHow << 4 | readSizes << 6),
            static_cast<uint8_t>(failSeek | seekHow << 4 | (seeksStayFailed ? 0x40 : 0))};
  out.insert(out.end(), archive.begin(), archive.end());
  return out;
}

// Archives for the C API target alone: entries cut right behind their type
// byte, a description whose entry outgrows the buffer (read again after a
// move back), and members passed over by moves of the source.
std::vector<std::pair<std::string, Bytes>> capiArchives() {
  std::vector<std::pair<std::string, Bytes>> archives;
  const Bytes first = ArchiveBuilder().stored("A.TXT", toBytes("a")).bytes();
  auto behind = [&](uint8_t type) {
    Bytes b = first;
    b.push_back(0x1A);
    b.push_back(type);
    return b;
  };
  archives.emplace_back("ends-behind-member-type", behind(2));
  archives.emplace_back("ends-behind-info-type", behind(20));
  ArchiveBuilder cutInfo;
  cutInfo.stored("A.TXT", toBytes("a")).raw({0x1A, 20, 'I', 0, 0, 0});
  archives.emplace_back("info-cut-in-header", cutInfo.bytes());
  // The description's entry runs past the 5500-byte chunk, so it is read
  // again from its start; then a member larger than a chunk, passed over.
  ArchiveBuilder moves;
  moves.stored("FILLER.BIN", Bytes(5300, 'f'));
  moves.info(20, {{0, toBytes("a description read again from its start")}, {5, Bytes(400, 'r')}});
  moves.stored("BIG.BIN", sampleText(6000, 7)).stored("LAST.TXT", toBytes("last")).end();
  archives.emplace_back("moves-back-and-over", moves.bytes());
  // An informational entry that outgrows the chunk 10 bytes before the
  // archive's end: when the move back fails, what is read again is too
  // short for its header (with the fault bytes of "fault-describe-move").
  ArchiveBuilder lateInfo;
  lateInfo.stored("FILLER.BIN", Bytes(5400 - 29, 'f')).info(20, {{0, Bytes(78, 'd')}});
  archives.emplace_back("info-near-the-end", lateInfo.bytes());
  // A name without its NUL; a path longer than the handle's 8192 bytes.
  archives.emplace_back("name-without-nul",
                        ArchiveBuilder().raw({0x1A, 2}).raw(Bytes(13, 'N')).raw(Bytes(14, 0)).end().bytes());
  ArchiveBuilder longPath;
  for (int i = 0; i < 631; ++i) longPath.beginDirectory("DDDDDDDDDDDD");
  archives.emplace_back("path-too-long", longPath.end().bytes());
  // Members that decode to more than the 20000-byte work buffer (width 12
  // reads its groups in pairs), and one with clear codes; method-10 members across chunk ends; one
  // whose end symbol comes long before its data end, across a chunk end.
  Bytes periodic(45000);
  for (size_t i = 0; i < periodic.size(); ++i) periodic[i] = static_cast<uint8_t>("periodic text, 0123456789\r\n"[i % 27] + (i / 9000));
  ArchiveBuilder large;
  const Bytes cleared = sampleText(3000, 11);
  large.member(8, "W12.TXT", method8(periodic, 12), periodic).member(9, "W13.TXT", method9(periodic), periodic);
  large.member(8, "CLEARS.TXT", method8(cleared, 13, 150), cleared).end();
  archives.emplace_back("lzw-beyond-the-work-buffer", large.bytes());
  ArchiveBuilder slides;
  for (uint32_t i = 0; i < 12; ++i) {
    const Bytes t = sampleText(1700 + 97 * i, 20 + i);
    slides.member(10, "S" + std::to_string(i), method10(t), t);
  }
  archives.emplace_back("sliding-across-chunk-ends", slides.end().bytes());
  Bytes early = method10(sampleText(200, 9));
  early.resize(early.size() + 700, 0x5A);
  ArchiveBuilder trailing;
  trailing.stored("FILLER.BIN", Bytes(5000, 'f')).member(10, "EARLY.TXT", early, sampleText(200, 9)).end();
  archives.emplace_back("sliding-end-before-data-end", trailing.bytes());
  return archives;
}

void archiveAndCapiSeeds(const std::filesystem::path& corpus) {
  unsigned way = 0;
  for (const auto& [name, bytes] : archiveSeeds()) {
    save(corpus, "archive", name, bytes);
    if (name.starts_with("every-kind-key")) continue;  // garbled with other keys than the C API target's
    const bool selected = !bytes.empty() && bytes[0] != 0x1A;
    const Bytes archive(bytes.begin() + (selected ? 1 : 0), bytes.end());
    // Each seed compared with memory by another way, in turn.
    save(corpus, "capi", name, capiInput(capiControlOf(bytes), way++ % 4, archive));
  }
  // Garbled with the C API target's password.
  save(corpus, "capi", "every-kind-key", capiInput(0x04, 3, everyKind("KEY").end().bytes()));
  for (const auto& [name, archive] : capiArchives()) save(corpus, "capi", name, capiInput(0x01, 3, archive));

  // Faults of the callbacks: reads that fail or claim too much, at the
  // first header and inside data, short reads, and moves that fail.
  const Bytes every = everyKind().end().bytes();
  const Bytes chunks = acrossChunks();
  const std::vector<std::pair<std::string, Bytes>> own = capiArchives();
  auto archiveNamed = [&](const std::string& name) {
    for (const auto& [n, b] : own)
      if (n == name) return b;
    throw std::logic_error("no C API archive " + name);
  };
  const Bytes moves = archiveNamed("moves-back-and-over");
  save(corpus, "capi", "fault-describe-move", capiFaultInput(0x01, 0, 0, 0, 1, 0, false, archiveNamed("info-near-the-end")));
  save(corpus, "capi", "fault-first-read-fails", capiFaultInput(0, 1, 0, 0, 0, 0, false, every));
  save(corpus, "capi", "fault-read-claims-too-much-in-data", capiFaultInput(0x03, 2, 2, 0, 0, 0, false, chunks));
  save(corpus, "capi", "fault-read-claims-one-more", capiFaultInput(0x01, 3, 1, 0, 0, 0, false, chunks));
  save(corpus, "capi", "fault-tiny-reads", capiFaultInput(0x01, 0, 0, 1, 0, 0, false, moves));
  save(corpus, "capi", "fault-reads-alternate", capiFaultInput(0, 0, 0, 3, 0, 0, false, every));
  for (unsigned how = 0; how < 4; ++how)
    save(corpus, "capi", "fault-seek-" + std::to_string(how), capiFaultInput(0x01, 0, 0, 2, 1, how, how == 0, moves));
}

// Decoder inputs: four control bytes (see fuzz/support.h), then the data.
constexpr uint8_t kExactSplit = 0x01, kMethod9 = 0x04;
Bytes decoderInput(uint8_t flags, uint8_t slices, uint16_t pieces, const Bytes& data) {
  Bytes out{flags, slices, static_cast<uint8_t>(pieces >> 8), static_cast<uint8_t>(pieces)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void decoderSeeds(const std::filesystem::path& corpus) {
  const Bytes text = sampleText(1500, 4);
  const Bytes runs = brimle::testing::runLengthEncode(text);

  save(corpus, "runlength", "text", decoderInput(0, 0, 0, runs));
  save(corpus, "runlength", "text-short-pieces", decoderInput(0, 200, 7, runs));
  save(corpus, "runlength", "escapes",
       decoderInput(0, 1, 3, Bytes{0x41, 0x90, 0x05, 0x90, 0x00, 0x90, 0x03, 0x90, 0x01, 0x90}));
  save(corpus, "runlength", "long-runs",
       decoderInput(0, 9, 11, brimle::testing::runLengthEncode(Bytes(6000, 0x20))));
  save(corpus, "runlength", "escape-at-a-split", decoderInput(kExactSplit, 0, 2, Bytes{0x41, 0x90, 0xFF, 0x42}));

  save(corpus, "lzw", "width-12", decoderInput(0, 0, 0, method8(text, 12)));
  save(corpus, "lzw", "width-9-full-table", decoderInput(0, 3, 5, method8(text, 9)));
  save(corpus, "lzw", "width-13-clears", decoderInput(0, 100, 9, method8(text, 13, 200)));
  save(corpus, "lzw", "method-9", decoderInput(kMethod9, 0, 0, method9(text)));
  save(corpus, "lzw", "method-9-short-pieces", decoderInput(kMethod9, 1, 13, method9(text, 300)));
  const Bytes nine = method9(text);
  save(corpus, "lzw", "method-9-cut-off", decoderInput(kMethod9, 27, 2, Bytes(nine.begin(), nine.end() - 1)));
  save(corpus, "lzw", "method-9-split-in-a-code", decoderInput(kMethod9 | kExactSplit, 0, 5, nine));
  // Long enough to fill the 13-bit table (8192 codes) and go on with it full.
  save(corpus, "lzw", "method-9-table-full",
       decoderInput(kMethod9, 0, 0, method9(brimle::testing::makeBinary(40000, 6))));
  save(corpus, "lzw", "width-14", decoderInput(0, 0, 0, Bytes{14, 0x41, 0x42}));

  // Small hand-made method-10 data (the end symbol alone, a literal and a
  // match, alternating literals), then encoded text.
  save(corpus, "sliding", "end-symbol-only", decoderInput(0, 0, 0, Bytes{0x8C}));
  save(corpus, "sliding", "literal-and-match", decoderInput(0, 0, 0, Bytes{0xF6, 0xC7, 0x80, 0x23, 0x00}));
  save(corpus, "sliding", "alternating-61", decoderInput(0, 0, 0, Bytes{0xE6, 0xF3, 0xB9, 0xA0, 0x18, 0xC0}));
  const Bytes ten = method10(text);
  save(corpus, "sliding", "text", decoderInput(0, 0, 0, ten));
  save(corpus, "sliding", "text-short-pieces", decoderInput(0, 250, 21, ten));
  save(corpus, "sliding", "text-cut-off", decoderInput(0, 0, 0, Bytes(ten.begin(), ten.end() - 1)));
  save(corpus, "sliding", "text-split", decoderInput(kExactSplit, 5, 333, ten));
  save(corpus, "sliding", "past-rescale", decoderInput(0, 0, 0, method10PastRescale()));
  save(corpus, "sliding", "past-rescale-short-pieces", decoderInput(0, 3, 29, method10PastRescale()));
  save(corpus, "sliding", "beyond-one-window", decoderInput(0, 7, 17, method10(sampleText(9000, 5))));
}

// ---- Regressions -------------------------------------------------------------------------

Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// 95 bytes of method-10 data without an end symbol, found by fuzzing: they
// decode to 676 bytes wherever they lie, and once gave 667 when they ended
// exactly at the end of a chunk with the archive going on behind them.
Bytes noEndSymbolMember() {
  return fromHex(
      "f6e2e1c57e18616bdef7bdef55555555577777772492492492492492492db6daaaaaaaaaaaaaaaaaaaaaaaaaaaaad555"
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff0100ffffffffffffffffff4700");
}

// An archive in which that member's data ends exactly at the end of the
// first chunk of `chunk` bytes, another member and the end entry behind it.
Bytes memberEndingAtAChunkEnd(size_t chunk) {
  constexpr size_t kHeader = 29;  // marker, type and the 27-byte header
  const Bytes member = noEndSymbolMember();
  ArchiveBuilder a;
  a.stored("FILL.BIN", Bytes(chunk - 2 * kHeader - member.size(), 'f'));
  EntryFields f;
  f.type = 10;
  f.name = "M.BIN";
  f.data = member;
  a.entry(f).stored("NEXT.TXT", toBytes("next")).end();
  if (a.bytes().size() < chunk || a.bytes()[chunk] != 0x1A) throw std::logic_error("the member does not end the chunk");
  return a.bytes();
}

// A valid member whose symbols include matches with a 17-bit code whose
// code and position take five bytes from the symbol's start: literal counts
// that grow like Fibonacci numbers give the length symbols, still of weight
// 1, codes of 17 bits.  Gives the data and the offset four bytes into the
// first such symbol, where a cut leaves the bit reader keeping four bytes.
std::pair<Bytes, size_t> straddlingMember() {
  const std::vector<m10::Token> tokens = m10::straddlingCodeTokens();
  std::vector<m10::TokenBits> bits;
  const Bytes data = m10::encodeTokens(tokens, &bits);
  m10::ReferenceDecoder reference(data);
  if (reference.decode() != m10::decodeTokens(tokens)) throw std::logic_error("the straddling member does not decode");
  for (size_t i = 0; i < tokens.size(); ++i) {
    const m10::ReferenceDecoder::SymbolBytes& at = reference.symbols()[i];
    if (tokens[i].kind == m10::Token::Kind::Match && bits[i].code >= 17 && at.after - at.before == 5)
      return {data, at.before + brimle::decoders::m10::kMaxKeptBytes};
  }
  throw std::logic_error("no symbol with a 17-bit code needs five bytes");
}

void regressions(const std::filesystem::path& dir) {
  const Bytes member = noEndSymbolMember();
  // The decoder alone: the data in two pieces, the last 4 bytes apart.
  save(dir, "sliding", "no-end-symbol-split-before-its-end",
       decoderInput(kExactSplit, 0, static_cast<uint16_t>(member.size() - 4), member));
  const auto [straddling, cut] = straddlingMember();
  if (cut > 0xFFFF) throw std::logic_error("the straddling cut lies beyond the control bytes' reach");
  save(dir, "sliding", "valid-member-keeps-four-bytes-at-a-17-bit-code",
       decoderInput(kExactSplit, 0, static_cast<uint16_t>(cut), straddling));
  // Whole archives, with both chunk sizes.
  save(dir, "archive", "no-end-symbol-ends-at-a-chunk-end", memberEndingAtAChunkEnd(20000));
  save(dir, "archive", "no-end-symbol-ends-at-a-chunk-end-small-plan", prefixed(0x10, memberEndingAtAChunkEnd(5500)));
  save(dir, "capi", "no-end-symbol-ends-at-a-chunk-end", capiInput(0x00, 0, memberEndingAtAChunkEnd(20000)));
  save(dir, "capi", "no-end-symbol-ends-at-a-chunk-end-small-buffers",
       capiInput(0x03, 0, memberEndingAtAChunkEnd(5500)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s CORPUS [REGRESSIONS]\n", argv[0]);
    return 2;
  }
  archiveAndCapiSeeds(argv[1]);
  decoderSeeds(argv[1]);
  if (argc == 3) regressions(argv[2]);
  return 0;
}
