// The system's `compress` as an independent producer of LZW code streams:
// behind its 3-byte header it writes the same groups, widths and clear codes
// as methods 8 and 9 use (at maximum widths 10 to 13; at 9 its padding
// differs).  Header-only; runs the program through the shell.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace brimle::testing {

inline bool haveCompress() {
  static const bool present = std::system("command -v compress >/dev/null 2>&1") == 0;
  return present;
}

// In CI (the environment variable CI set) a missing producer is a failure,
// not a reason to skip.
inline bool compressRequired() { return std::getenv("CI") != nullptr; }

// The code stream that `compress -b bits -c` writes behind its header, or
// nothing when compress fails or its header is not the expected one.
inline std::optional<std::vector<uint8_t>> compressStream(const std::vector<uint8_t>& data, unsigned bits) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/lzwmodelXXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return std::nullopt;
  const std::string in = dir + "/in";
  const std::string out = dir + "/in.Z";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  const std::string command = "compress -b " + std::to_string(bits) + " -c " + in + " > " + out;
  const int status = std::system(command.c_str());
  std::vector<uint8_t> z;
  {
    std::ifstream f(out, std::ios::binary);
    z.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir.c_str());
  // compress exits with 2 when the output is larger than the input (it
  // still writes it with -c).
  if (status == -1 || !WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2)) {
    return std::nullopt;
  }
  // Header: 1F 9D, then the flags: block mode (0x80) and the maximum width.
  if (z.size() < 3 || z[0] != 0x1F || z[1] != 0x9D || z[2] != (0x80 | bits)) return std::nullopt;
  return std::vector<uint8_t>(z.begin() + 3, z.end());
}

}  // namespace brimle::testing
