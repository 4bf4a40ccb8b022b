// A self-extracting file stores the archive's offset in 16 bits, so the
// stripped program must stay below 64 KiB to serve as its stub.  Debug and
// sanitizer builds are naturally larger: the check runs only when the build
// script asks for it (BRIMLE_CHECK_SIZE=1, set for the Release build).
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/run.h"
#include "strip.h"

namespace brimle::testing {
namespace {

constexpr size_t kStubLimit = 65536;  // bytes; the archive offset holds at most 65535

TEST(BinarySize, StrippedReleaseProgramFitsTheArchiveOffset) {
  const char* check = std::getenv("BRIMLE_CHECK_SIZE");
  if (check == nullptr || std::strcmp(check, "1") != 0)
    GTEST_SKIP() << "set BRIMLE_CHECK_SIZE=1 to check a Release build without sanitizers";
  TempDir dir;
  const std::string stripped = dir / "brimle";
  ASSERT_EQ(stripCopy(BRIMLE_BINARY, stripped), 0);
  const size_t size = readFile(stripped).size();
  EXPECT_LT(size, kStubLimit) << "the stripped program is " << size
                              << " bytes, too large for the stub of a self-extracting file";
}

}  // namespace
}  // namespace brimle::testing
