// The terms brimle prints under its usage text: the MIT license in short,
// and the copyright, as LICENSE gives them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "e2e_support.h"

namespace brimle::e2e {
namespace {

// The lines on copying, each closed by CR LF but the last.
const std::string kCopying =
    "BRIMLE is free software under the MIT license: anyone may use, copy,\r\n"
    "change, merge, publish, pass on, sublicense and sell it, alone or in\r\n"
    "a self-extracting archive, if this notice goes with every copy.\r\n"
    "\r\n"
    "It comes with no warranty of any kind, and its authors are not liable\r\n"
    "for any claim or damage that arises from it or its use.\r\n"
    "Copyright (c) the BRIMLE developers; the license is in LICENSE.";

TEST(Terms, TheUsageTextEndsWithTheMitTermsAndTheContactBlock) {
  const RunResult r = testing::run(RunOptions{});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kBanner + kUsageHead + "\r\n" + kCopying + kContact);
}

TEST(Terms, TheCopyrightLineIsTheLicensesOwn) {
  std::ifstream in(BRIMLE_SOURCE_DIR "/LICENSE");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().substr(0, 12), "MIT License\n");
  EXPECT_NE(text.str().find("\nCopyright (c) the BRIMLE developers\n"), std::string::npos);
}

}  // namespace
}  // namespace brimle::e2e
