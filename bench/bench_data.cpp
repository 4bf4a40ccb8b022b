// Makes the inputs of the whole-process comparisons from the test models:
//   brimle-bench-data --make-text SIZE FILE        deterministic text of SIZE bytes
//   brimle-bench-data --make-archive FILE ARCHIVE  an archive with FILE as a method-10 member
//   brimle-bench-data --make-stored FILE ARCHIVE   an archive with FILE as a stored (method 2) member
//   brimle-bench-data --make-lzw FILE Z ARCHIVE    an archive whose method-9 member is the code
//                                                  stream of Z (`compress -b 13` of FILE)
//   brimle-bench-data --make-hostile NAME SIZE FILE  SIZE bytes of a hostile pattern for the scan
//                                                  (bench/scan_patterns.h)
//
// The CRC in each header is computed here byte by byte with a table of its
// own, not with the library's CRC, so a fault in the library's CRC shows as
// a CRC failure of the extraction.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/scan_patterns.h"
#include "tests/models/m10_encoder.h"

namespace {

namespace m10 = brimle::testing::method10;
using Bytes = std::vector<uint8_t>;

Bytes readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeAll(const char* path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// CRC-16 with the reflected polynomial 0xA001, one table lookup per byte.
uint16_t referenceCrc(const Bytes& bytes) {
  uint16_t table[256];
  for (unsigned i = 0; i < 256; ++i) {
    unsigned v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1u) ? (v >> 1) ^ 0xA001u : v >> 1;
    table[i] = static_cast<uint16_t>(v);
  }
  unsigned crc = 0;
  for (const uint8_t b : bytes) crc = (crc >> 8) ^ table[(crc ^ b) & 0xFFu];
  return static_cast<uint16_t>(crc);
}

// An archive with one member of `method` named after the file (upper case,
// 8.3), the end-of-archive entry behind it.
int writeArchive(const char* input, const Bytes& plain, uint8_t method, const Bytes& data, const char* archive) {
  std::string name = input;
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  name = name.substr(0, 12);
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  constexpr uint8_t kMarker = 0x1A, kEnd = 0;
  constexpr unsigned kNameField = 13;
  Bytes out{kMarker, method};
  for (unsigned i = 0; i < kNameField; ++i) out.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
  put16(out, static_cast<uint32_t>(data.size()));
  put16(out, static_cast<uint32_t>(data.size() >> 16));
  put16(out, 0x5A21);  // 2025-01-01
  put16(out, 0x6000);  // 12:00:00
  put16(out, referenceCrc(plain));
  put16(out, static_cast<uint32_t>(plain.size()));
  put16(out, static_cast<uint32_t>(plain.size() >> 16));
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(kMarker);
  out.push_back(kEnd);
  if (!writeAll(archive, out)) return 1;
  std::printf("%s: member %s, %zu bytes compressed to %zu\n", archive, name.c_str(), plain.size(), data.size());
  return 0;
}

// The code stream of a `compress` file lies behind its 3-byte header.
constexpr size_t kCompressHeader = 3;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--make-text") == 0)
    return writeAll(argv[3], m10::makeText(std::strtoull(argv[2], nullptr, 10), 1)) ? 0 : 1;
  if (argc == 4 && std::strcmp(argv[1], "--make-archive") == 0) {
    const Bytes plain = readAll(argv[2]);
    return writeArchive(argv[2], plain, 10, m10::packMember(plain), argv[3]);
  }
  if (argc == 4 && std::strcmp(argv[1], "--make-stored") == 0) {
    const Bytes plain = readAll(argv[2]);
    return writeArchive(argv[2], plain, 2, plain, argv[3]);
  }
  if (argc == 5 && std::strcmp(argv[1], "--make-lzw") == 0) {
    const Bytes plain = readAll(argv[2]);
    const Bytes z = readAll(argv[3]);
    if (z.size() < kCompressHeader || z[0] != 0x1F || z[1] != 0x9D || z[2] != 0x8D) {
      std::fprintf(stderr, "%s: not a `compress -b 13` file\n", argv[3]);
      return 1;
    }
    return writeArchive(argv[2], plain, 9, Bytes(z.begin() + kCompressHeader, z.end()), argv[4]);
  }
  if (argc == 5 && std::strcmp(argv[1], "--make-hostile") == 0) {
    const Bytes bytes = brimle::bench::hostilePattern(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (bytes.empty()) {
      std::fprintf(stderr, "%s: no such pattern\n", argv[2]);
      return 2;
    }
    return writeAll(argv[4], bytes) ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: %s --make-text SIZE FILE | --make-archive FILE ARCHIVE | --make-stored FILE ARCHIVE"
               " | --make-lzw FILE Z ARCHIVE | --make-hostile NAME SIZE FILE\n",
               argv[0]);
  return 2;
}
