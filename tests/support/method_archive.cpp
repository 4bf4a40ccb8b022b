/*
 * Picks the test encoder for a method number and wraps its output in a small archive through one
 * ArchiveBuilder.
 */
#include "support/method_archive.h"

#include "models/lzw_encoder.h"
#include "models/m10_encoder.h"
#include "models/run_length_code.h"
#include "support/archive_builder.h"

namespace brimle::testing {

Bytes methodArchive(uint8_t method, const Bytes& plain) {
  ArchiveBuilder b;
  switch (method) {
    case 2: b.stored("M.BIN", plain); break;
    case 3: b.runLength("M.BIN", plain); break;
    // Two layers: run-length coding comes first, then LZW at 12 bits, the width withWidthByte also
    // gets.
    case 8: b.member(8, "M.BIN", withWidthByte(12, lzwEncodeStream(runLengthEncode(plain), 12)), plain); break;
    case 9: b.member(9, "M.BIN", lzwEncodeStream(plain, 13), plain); break;
    default: b.member(10, "M.BIN", method10::packMember(plain), plain); break;
  }
  return b.stored("AFTER.TXT", toBytes("end")).end().bytes();
}

}  // namespace brimle::testing
