// Writes the seed inputs of the fuzz targets: small archives made with the
// test-archive builder for the whole-program target, and well-formed entry
// data behind the four cut bytes for the decoder targets.
//
//   brimle-fuzz-seeds DIR     writes DIR/archive, DIR/runlength, DIR/lzw and
//                             DIR/sliding (the tree keeps them in fuzz/corpus)
#include <cstdio>
#include <filesystem>
#include <string>

#include "lzw_test_util.h"
#include "tests/sl/m10_encoder.h"
#include "support/archive_builder.h"
#include "support/run.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::EntryFields;
using brimle::testing::toBytes;

std::filesystem::path outDir;

void save(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::filesystem::path dir = outDir / target;
  std::filesystem::create_directories(dir);
  brimle::testing::writeFile((dir / name).string(), bytes);
}

Bytes prefixed(uint8_t first, const Bytes& rest) {
  Bytes out{first};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Text with repeats, runs and the escape byte, so every decoder has work.
Bytes sampleText(size_t size, uint32_t seed) {
  Bytes b = lzwtest::makeText(size, seed);
  for (size_t i = 7; i < b.size(); i += 97) b[i] = 0x90;
  for (size_t i = 31; i + 12 < b.size(); i += 301)
    for (size_t k = 0; k < 12; ++k) b[i + k] = 'Z';
  return b;
}

// Method 8 data: the width byte, then the codes of the run-length coded text.
Bytes method8(const Bytes& plain, uint8_t width, size_t clearEvery = 0) {
  return prefixed(width, lzwtest::encodeStream(brimle::testing::runLengthEncode(plain), width, clearEvery));
}

Bytes method9(const Bytes& plain, size_t clearEvery = 0) { return lzwtest::encodeStream(plain, 13, clearEvery); }

Bytes method10(const Bytes& plain) { return brimle::testing::m10::packMember(plain); }

// Method 10 data of one literal repeated past the adaptive tree's first
// rescale (32455 symbols): the repeated symbol's code soon takes one bit, so
// the data stays small.
constexpr size_t kPastRescale = 33000;
Bytes method10PastRescale() {
  using namespace brimle::testing::m10;
  std::vector<Token> tokens(kPastRescale, literal('a'));
  tokens.push_back(endToken());
  return encodeTokens(tokens);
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

void archiveSeeds() {
  save("archive", "empty", ArchiveBuilder().end().bytes());
  save("archive", "every-kind", everyKind().end().bytes());
  // The same archive garbled with each password the selector byte picks
  // (1: /gK, 2: /gPuxKey7), and quiet with the small memory plan.
  save("archive", "every-kind-key-k", prefixed(0x01, everyKind("K").end().bytes()));
  save("archive", "every-kind-key-long", prefixed(0x02, everyKind("PuxKey7").end().bytes()));
  save("archive", "every-kind-quiet-small", prefixed(0x14, everyKind().end().bytes()));

  // Members that cross the 5500-byte chunks of the small plan, and a header
  // that straddles a chunk's end.
  const Bytes big = sampleText(6500, 3);
  ArchiveBuilder chunks;
  chunks.stored("FILLER.BIN", Bytes(5440, 0x41));
  chunks.runLength("RUNS.TXT", big);
  chunks.member(10, "SLIDE.TXT", method10(big), big);
  chunks.member(8, "LZW9.TXT", method8(big, 9), big);
  chunks.end();
  save("archive", "chunks-small-plan", prefixed(0x10, chunks.bytes()));
  save("archive", "chunks-middle-plan", prefixed(0x08, chunks.bytes()));

  // Damaged archives: each ends a run in its own way.
  ArchiveBuilder noEnd;
  noEnd.stored("A.TXT", toBytes("no end entry"));
  save("archive", "no-end-entry", noEnd.bytes());
  ArchiveBuilder badCrc;
  EntryFields wrong;
  wrong.type = 2;
  wrong.name = "WRONG.CRC";
  wrong.data = toBytes("the CRC field does not match");
  wrong.crc = 0x1234;
  badCrc.entry(wrong).end();
  save("archive", "crc-mismatch", badCrc.bytes());
  ArchiveBuilder problem;
  problem.stored("OK.TXT", toBytes("before the problem"));
  problem.raw({0x1A, 11});
  problem.raw(Bytes(27, 0));
  problem.end();
  save("archive", "problem-type", problem.bytes());
  save("archive", "directory-end-at-base", ArchiveBuilder().raw({0x1A, 31}).end().bytes());
  const Bytes whole = ArchiveBuilder().stored("A.TXT", toBytes("x")).end().bytes();
  save("archive", "cut-in-header", Bytes(whole.begin(), whole.begin() + 20));
  ArchiveBuilder badWidth;
  badWidth.member(8, "WIDTH14.TXT", prefixed(14, method9(toBytes("abcabc"))), toBytes("abcabc")).end();
  save("archive", "lzw-width-14", badWidth.bytes());
  ArchiveBuilder hugeSize;
  EntryFields huge;
  huge.type = 2;
  huge.name = "HUGE.BIN";
  huge.data = toBytes("little data behind a size near 4 GiB");
  huge.compressedSize = 0xFFFFFFF0u;
  hugeSize.entry(huge);
  save("archive", "huge-compressed-size", hugeSize.bytes());
  ArchiveBuilder hugeSkip;
  EntryFields skip;
  skip.type = 24;
  skip.name = "SKIP";
  skip.compressedSize = 0xFFFFFFF0u;
  hugeSkip.stored("FIRST.TXT", toBytes("first")).entry(skip).end();
  save("archive", "huge-skip", hugeSkip.bytes());
  // Names that would reach outside the output path, or name no file: the
  // first one ends each run.
  ArchiveBuilder names;
  names.stored("..", toBytes("parent"));
  names.stored("A\\B", toBytes("separator"));
  names.end();
  save("archive", "unsafe-names", names.bytes());
  ArchiveBuilder upMember;
  upMember.stored("../ESCAPE.TX", toBytes("one level up")).end();
  save("archive", "unsafe-parent-member", upMember.bytes());
  ArchiveBuilder upDirectory;
  upDirectory.beginDirectory("..").stored("ESCAPE.TXT", toBytes("one level up")).endDirectory().end();
  save("archive", "unsafe-parent-directory", upDirectory.bytes());
  ArchiveBuilder clash;
  clash.beginDirectory("SAME").endDirectory().stored("SAME", toBytes("a file named like a directory")).end();
  save("archive", "name-clash", clash.bytes());
  // Deeper than the output step keeps levels for.
  ArchiveBuilder deep;
  for (int i = 0; i < 600; ++i) deep.beginDirectory("D");
  deep.stored("BOTTOM.TXT", toBytes("bottom"));
  save("archive", "deep-nesting", deep.end().bytes());
  ArchiveBuilder rescale;
  rescale.member(10, "RESCALE.TXT", method10PastRescale(), Bytes(kPastRescale, 'a')).end();
  save("archive", "sliding-past-rescale", rescale.bytes());

  ArchiveBuilder longText;
  longText.info(20, {{5, toBytes("passed over")}, {0, Bytes(100, 'd')}});
  longText.stored("AFTER.TXT", toBytes("after a long description"));
  longText.end();
  save("archive", "long-description", longText.bytes());
}

// Decoder inputs: four cut bytes (see Cut in harness.h), then the data.
Bytes decoderInput(uint8_t flags, uint8_t lead, uint16_t chunkSeed, const Bytes& data) {
  Bytes out{flags, lead, static_cast<uint8_t>(chunkSeed >> 8), static_cast<uint8_t>(chunkSeed)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

constexpr uint8_t kSmallInput = 1, kSmallOutput = 2, kMethod9 = 4, kGarbled = 8, kOneMissing = 0x10;

void decoderSeeds() {
  const Bytes text = sampleText(1500, 4);
  const Bytes runs = brimle::testing::runLengthEncode(text);

  save("runlength", "text", decoderInput(0, 27, 0, runs));
  save("runlength", "text-short-reads", decoderInput(kSmallOutput, 200, 7, runs));
  save("runlength", "escapes", decoderInput(0, 0, 3, Bytes{0x41, 0x90, 0x05, 0x90, 0x00, 0x90, 0x03, 0x90, 0x01, 0x90}));
  save("runlength", "long-runs", decoderInput(kSmallOutput | kGarbled, 9, 11,
                                              brimle::testing::runLengthEncode(Bytes(6000, 0x20))));

  save("lzw", "width-12", decoderInput(0, 27, 0, method8(text, 12)));
  save("lzw", "width-9-full-table", decoderInput(kSmallOutput, 3, 5, method8(text, 9)));
  save("lzw", "width-13-clears", decoderInput(0, 100, 9, method8(text, 13, 200)));
  save("lzw", "method-9", decoderInput(kMethod9, 27, 0, method9(text)));
  save("lzw", "method-9-short-reads", decoderInput(kMethod9 | kSmallInput | kSmallOutput, 1, 13, method9(text, 300)));
  save("lzw", "method-9-cut-off", decoderInput(kMethod9 | kOneMissing, 27, 2, method9(text)));
  // Long enough to fill the 13-bit table (8192 codes) and go on with it full.
  save("lzw", "method-9-table-full", decoderInput(kMethod9, 27, 0, method9(lzwtest::makeBinary(40000, 6))));
  save("lzw", "width-14", decoderInput(0, 27, 0, Bytes{14, 0x41, 0x42}));

  // Small hand-made method-10 entries (the end symbol alone, a literal and a
  // match, alternating literals), then encoded text.
  save("sliding", "end-symbol-only", decoderInput(0, 27, 0, Bytes{0x8C}));
  save("sliding", "literal-and-match", decoderInput(0, 27, 0, Bytes{0xF6, 0xC7, 0x80, 0x23, 0x00}));
  save("sliding", "alternating-61", decoderInput(0, 27, 0, Bytes{0xE6, 0xF3, 0xB9, 0xA0, 0x18, 0xC0}));
  save("sliding", "text", decoderInput(0, 27, 0, method10(text)));
  save("sliding", "text-short-reads", decoderInput(kSmallInput | kSmallOutput, 250, 21, method10(text)));
  save("sliding", "text-garbled", decoderInput(kGarbled, 5, 3, method10(text)));
  save("sliding", "text-cut-off", decoderInput(kOneMissing, 27, 0, method10(text)));
  save("sliding", "past-rescale", decoderInput(0, 27, 0, method10PastRescale()));
  save("sliding", "past-rescale-short-reads", decoderInput(kSmallInput, 3, 29, method10PastRescale()));
  save("sliding", "beyond-one-window", decoderInput(0, 27, 17, method10(sampleText(9000, 5))));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  outDir = argv[1];
  archiveSeeds();
  decoderSeeds();
  return 0;
}
