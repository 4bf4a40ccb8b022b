// brimle-archive-writer: writes an archive from a description on standard
// input to standard output, with the project's independent test encoders
// (tests/models) and the test-archive builder, for the Python package's
// tests.  One command a line, fields separated by tabs, bytes in hex:
//   member METHOD NAME HEX [PASSWORD]   a member of methods 2, 3, 8, 9 or 10
//   bad FAULT METHOD NAME HEX           a damaged member; FAULT is crc (the
//                                       stored CRC off by one), short (the
//                                       header claims a byte more), long (a
//                                       byte fewer) or cut (the archive ends
//                                       halfway through its data: put it last)
//   dir NAME | enddir | description TEXT | raw HEX | end
// Exits 2 on a line it cannot take.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "models/lzw_encoder.h"
#include "models/m10_encoder.h"
#include "models/run_length_code.h"
#include "support/archive_builder.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;

bool fromHex(const std::string& hex, Bytes& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(hex.substr(i, 2).c_str(), "%2x", &value) != 1) return false;
    out.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

// The stored data of `plain` in `method`, from the test encoders.
bool encode(int method, const Bytes& plain, Bytes& out) {
  switch (method) {
    case 2: out = plain; return true;
    case 3: out = brimle::testing::runLengthEncode(plain); return true;
    case 8:
      out = brimle::testing::withWidthByte(
          12, brimle::testing::lzwEncodeStream(brimle::testing::runLengthEncode(plain), 12));
      return true;
    case 9: out = brimle::testing::lzwEncodeStream(plain, 13); return true;
    case 10: out = brimle::testing::method10::packMember(plain); return true;
    default: return false;
  }
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

}  // namespace

int main() {
  ArchiveBuilder builder;
  std::string line;
  int number = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    const std::vector<std::string> f = split(line);
    if (f.empty()) continue;
    Bytes plain, encoded;
    bool ok = true;
    if (f[0] == "member" && (f.size() == 4 || f.size() == 5)) {
      const int method = std::stoi(f[1]);
      ok = fromHex(f[3], plain) && encode(method, plain, encoded);
      if (ok) builder.member(static_cast<uint8_t>(method), f[2], encoded, plain, f.size() == 5 ? f[4] : "");
    } else if (f[0] == "bad" && f.size() == 5) {
      const int method = std::stoi(f[2]);
      ok = fromHex(f[4], plain) && encode(method, plain, encoded);
      if (ok) {
        brimle::testing::EntryFields e =
            brimle::testing::fields(static_cast<uint8_t>(method), f[3], encoded, brimle::testing::referenceCrc16(plain));
        e.uncompressedSize = static_cast<uint32_t>(plain.size());
        if (f[1] == "crc") e.crc = static_cast<uint16_t>(e.crc ^ 1);
        else if (f[1] == "short") e.uncompressedSize += 1;
        else if (f[1] == "long") e.uncompressedSize -= 1;
        else if (f[1] == "cut") {
          e.compressedSize = static_cast<uint32_t>(e.data.size());
          e.data.resize(e.data.size() / 2);
        }
        else ok = false;
        if (ok) builder.entry(e);
      }
    } else if (f[0] == "dir" && f.size() == 2) {
      builder.beginDirectory(f[1]);
    } else if (f[0] == "enddir" && f.size() == 1) {
      builder.endDirectory();
    } else if (f[0] == "description" && f.size() == 2) {
      builder.description(f[1]);
    } else if (f[0] == "raw" && f.size() == 2) {
      ok = fromHex(f[1], plain);
      if (ok) builder.raw(plain);
    } else if (f[0] == "end" && f.size() == 1) {
      builder.end();
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "brimle-archive-writer: line %d: cannot take: %s\n", number, line.c_str());
      return 2;
    }
  }
  const Bytes& bytes = builder.bytes();
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
}
