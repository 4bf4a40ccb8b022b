// Writes the bundled sample archives with the test-archive builder:
//   make_sample DIR   writes DIR/SAMPLE.PUX and DIR/GARBLED.PUX
// A test checks that the committed files are exactly what this makes.
#include <cstdio>
#include <string>

#include "models/lzw_encoder.h"
#include "models/m10_encoder.h"
#include "models/run_length_code.h"
#include "support/archive_builder.h"
#include "support/run.h"

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;
using brimle::testing::toBytes;

namespace {

// Ends every copy with CR LF, the last one too; a count of zero or less gives an empty string.
std::string lines(const std::string& line, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += line + "\r\n";
  return s;
}

}  // namespace

namespace brimle::sample {

// The content comes from literals and fixed counts alone. Changing a text, a count or the order of
// the builder calls changes the bytes, so the committed SAMPLE.PUX must then be written again.
Bytes sampleArchive() {
  const Bytes readMe = toBytes(
      "This archive was made to show BRIMLE at work.\r\n"
      "It holds a description, a directory and members of several methods.\r\n");
  Bytes table = toBytes(lines("name      size   ", 3));
  // Two long runs, 600 and 200 equal bytes, follow the short text lines, so the run-length member
  // has both kinds of input.
  table.insert(table.end(), 600, '=');
  table.insert(table.end(), 200, ' ');
  table.insert(table.end(), {'\r', '\n'});
  ArchiveBuilder b;
  b.description("BRIMLE sample archive");
  b.stored("README.TXT", readMe);
  b.beginDirectory("DOCS");
  b.runLength("TABLE.TXT", table);
  b.stored("NOTES.TXT", toBytes(lines("A note kept in a directory.", 2)));
  b.endDirectory();
  // Members of the three compressing methods, of the same kind of text.
  const Bytes story = toBytes(lines("The quick brown fox jumps over the lazy dog, again and again.", 40));
  // Method 8 is built inside out: run-length coding first, then LZW over its result. The 12 goes
  // to both the encoder and the width byte, so change them together. Method 9 below takes the 2520
  // bytes of story directly, with 13.
  const Bytes method8 = brimle::testing::withWidthByte(12, brimle::testing::lzwEncodeStream(brimle::testing::runLengthEncode(story), 12));
  b.beginDirectory("PACKED");
  b.member(8, "FOX8.TXT", method8, story);
  b.member(9, "FOX9.TXT", brimle::testing::lzwEncodeStream(story, 13), story);
  b.member(10, "FOX10.TXT", brimle::testing::method10::packMember(story), story);
  b.endDirectory();
  b.end();
  return b.bytes();
}

// The password is passed with each member, so a member added without it would not get one.
Bytes garbledArchive() {
  ArchiveBuilder b;
  b.stored("SECRET.TXT", toBytes("Garbled with the password BRIMLE.\r\n"), "brimle");
  b.runLength("SPACES.TXT", toBytes(std::string(500, ' ') + "\r\n"), "brimle");
  b.end();
  return b.bytes();
}

}  // namespace brimle::sample

#ifndef BRIMLE_SAMPLE_NO_MAIN
// Defining BRIMLE_SAMPLE_NO_MAIN drops main, so a program with its own can call both archive
// functions.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  brimle::testing::writeFile(dir + "/SAMPLE.PUX", brimle::sample::sampleArchive());
  brimle::testing::writeFile(dir + "/GARBLED.PUX", brimle::sample::garbledArchive());
  return 0;
}
#endif
