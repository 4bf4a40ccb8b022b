// Makes the inputs of the whole-process comparisons from the test models:
//   brimle-bench-data --make-text SIZE FILE        deterministic text of SIZE bytes
//   brimle-bench-data --make-archive FILE ARCHIVE  an archive with FILE as a method-10 member
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "decoders/crc16.h"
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

// An archive with one method-10 member named after the file (upper case,
// 8.3), the end-of-archive entry behind it.
int makeArchive(const char* input, const char* archive) {
  const Bytes plain = readAll(input);
  const Bytes data = m10::packMember(plain);
  std::string name = input;
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  name = name.substr(0, 12);
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  constexpr uint8_t kMarker = 0x1A, kMethod = 10, kEnd = 0;
  constexpr unsigned kNameField = 13;
  Bytes out{kMarker, kMethod};
  for (unsigned i = 0; i < kNameField; ++i) out.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
  put16(out, static_cast<uint32_t>(data.size()));
  put16(out, static_cast<uint32_t>(data.size() >> 16));
  put16(out, 0x5A21);  // 2025-01-01
  put16(out, 0x6000);  // 12:00:00
  put16(out, brimle::decoders::crc16(0, plain));
  put16(out, static_cast<uint32_t>(plain.size()));
  put16(out, static_cast<uint32_t>(plain.size() >> 16));
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(kMarker);
  out.push_back(kEnd);
  if (!writeAll(archive, out)) return 1;
  std::printf("%s: member %s, %zu bytes compressed to %zu\n", archive, name.c_str(), plain.size(), data.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--make-text") == 0)
    return writeAll(argv[3], m10::makeText(std::strtoull(argv[2], nullptr, 10), 1)) ? 0 : 1;
  if (argc == 4 && std::strcmp(argv[1], "--make-archive") == 0) return makeArchive(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s --make-text SIZE FILE | --make-archive FILE ARCHIVE\n", argv[0]);
  return 2;
}
