/*
 * Makes and removes a scratch folder through the C library and the shell, and moves whole files
 * through binary streams, so line ends stay as written.
 */
#include "support/folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace brimle::testing {

Folder::Folder(const std::string& prefix) {
  std::string pattern = ::testing::TempDir() + prefix + "XXXXXX";
  // mkdtemp writes the chosen name over the X's in place.
  if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
}

Folder::~Folder() {
  if (!path.empty()) (void)std::system(("rm -rf '" + path + "'").c_str());
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace brimle::testing
