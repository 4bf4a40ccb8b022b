// The method rows: every member method's type byte and short name, the
// types that have none, and the class of every type byte built from them.
#include "reader/methods.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reader/archive.h"

namespace {

using brimle::reader::MethodClass;
using brimle::reader::methodClassOf;
using brimle::reader::methodName;
using brimle::reader::methodOf;
using brimle::reader::methods;

struct Row {
  unsigned type;
  const char* name;
};
// The member methods and brimle-tool's short names for them.
constexpr Row kRows[] = {
    {2, "stored"}, {3, "rle"}, {8, "lzw-rle"}, {9, "lzw13"}, {10, "slide-rle"},
};

TEST(MethodRows, EveryRowHasItsTypeByteAndName) {
  ASSERT_EQ(methods().size(), std::size(kRows));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(kRows[i].name);
    EXPECT_EQ(methods()[i].type, kRows[i].type);
    EXPECT_STREQ(methods()[i].name, kRows[i].name);
    const auto* row = methodOf(static_cast<uint8_t>(kRows[i].type));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row, &methods()[i]);
    EXPECT_STREQ(methodName(static_cast<uint8_t>(kRows[i].type)), kRows[i].name);
  }
}

TEST(MethodRows, OtherTypesHaveNoRowAndNoName) {
  for (unsigned type = 0; type < 256; ++type) {
    bool member = false;
    for (const Row& r : kRows) member = member || r.type == type;
    if (member) continue;
    SCOPED_TRACE("type " + std::to_string(type));
    EXPECT_EQ(methodOf(static_cast<uint8_t>(type)), nullptr);
    EXPECT_STREQ(methodName(static_cast<uint8_t>(type)), "?");
  }
}

// Members and directories are extracted; the end of the archive, the
// informational types 20 to 29 and type 34 are passed over; every other
// type stops the walk.
TEST(MethodRows, EveryTypeByteHasItsClass) {
  for (unsigned type = 0; type < 256; ++type) {
    SCOPED_TRACE("type " + std::to_string(type));
    MethodClass expected = MethodClass::Problem;
    if (type == 2 || type == 3 || type == 8 || type == 9 || type == 10 || type == 30 || type == 31)
      expected = MethodClass::Extract;
    else if (type == 0 || (type >= 20 && type <= 29) || type == 34)
      expected = MethodClass::Skip;
    EXPECT_EQ(methodClassOf(static_cast<uint8_t>(type)), expected);
  }
}

}  // namespace
