// A test's own temporary folder and the text files in it, for the tests that
// call the library in-process (the tests that run the programs use TempDir
// of support/run.h).
#pragma once

#include <string>

namespace brimle::testing {

// A fresh folder under GoogleTest's temporary folder, named `prefix` and six
// random characters, removed with all it holds at destruction.  `path` is
// empty when the folder could not be made (a test that needs it asserts it
// is not).
struct Folder {
  std::string path;
  explicit Folder(const std::string& prefix = "brimle-capi-");
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  // The path of `inside` in the folder.
  std::string at(const std::string& inside) const { return path + "/" + inside; }
};

// The whole of the file at `path` as it stands; empty when it cannot be read.
std::string readText(const std::string& path);

// Writes `text` as the whole of the file at `path` (made or truncated); a
// failure shows in what a later read gives.
void writeText(const std::string& path, const std::string& text);

}  // namespace brimle::testing
