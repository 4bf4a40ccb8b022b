// The rules the reader decides for every face alike: the buffer capacities
// in force for requested ones, and the key made of a password.
#include "reader/reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace {

using brimle::reader::capacitiesFor;

// Each side is judged on its own: a request outside the side's two capacities falls back to its
// large one and clears valid, while the other side keeps what it asked for. 1234 with 5500 gives
// 20000 with 5500.
TEST(Capacities, RequestsMapToTheCapacitiesInForce) {
  struct Case {
    const char* name;
    // Requests are 32 bits wide and the results 16, so narrowing before the check would turn 5500
    // + 65536 = 71036 back into 5500 and accept it.
    uint32_t input, output;
    uint16_t wantInput, wantOutput;
    bool valid;
  };
  const Case cases[] = {
      {"both large", 20000, 40000, 20000, 40000, true},
      {"both small", 5500, 5500, 5500, 5500, true},
      {"small input", 5500, 40000, 5500, 40000, true},
      {"small output", 20000, 5500, 20000, 5500, true},
      {"odd input", 1234, 5500, 20000, 5500, false},
      {"odd output", 5500, 1234, 5500, 40000, false},
      {"zero", 0, 0, 20000, 40000, false},
      {"the two swapped", 40000, 20000, 20000, 40000, false},
      {"output's large as input", 40000, 40000, 20000, 40000, false},
      {"input's large as output", 20000, 20000, 20000, 40000, false},
      {"small beyond 16 bits", 5500 + 65536, 5500 + 65536, 20000, 40000, false},
      {"large beyond 16 bits", 20000 + 65536, 40000 + 65536, 20000, 40000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const brimle::reader::Capacities got = capacitiesFor(c.input, c.output);
    EXPECT_EQ(got.input, c.wantInput);
    EXPECT_EQ(got.output, c.wantOutput);
    EXPECT_EQ(got.valid, c.valid);
  }
}

TEST(PasswordKey, LettersAToZBecomeUpperCaseAndTheKeyIsCutToItsRoom) {
  struct Case {
    const char* name;
    std::string_view password;
    size_t room;
    std::string_view key;
  };
  const Case cases[] = {
      {"lower case", "secret", 16, "SECRET"},
      {"upper case and digits", "AZ09", 16, "AZ09"},
      {"the letters' edges", "`az{@AZ[", 16, "`AZ{@AZ["},
      {"bytes above 0x7F kept", "\xE4\xC4x", 16, "\xE4\xC4X"},
      {"cut to the room", "abcdef", 4, "ABCD"},
      {"exactly the room", "abcd", 4, "ABCD"},
      {"empty", "", 4, ""},
      {"no room", "abc", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte longer than the largest room, so key[c.room] exists for a room of 16 and still
    // holds 0xEE unless the call wrote too far.
    std::array<uint8_t, 17> key;
    key.fill(0xEE);
    const size_t n = brimle::reader::passwordKey(c.password, std::span<uint8_t>(key.data(), c.room));
    // The returned count gives the key's length: 4 for "abcdef" in a room of 4, and 0 when there
    // is no room.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.data()), n), std::string(c.key));
    EXPECT_EQ(key[c.room], 0xEE);  // nothing written past the room
  }
}

}  // namespace
