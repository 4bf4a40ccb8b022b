// Password unscrambling: data byte n of a member is XORed with key character
// n mod L, whatever the cutting, and every member begins the key again.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoders/unscramble.h"
#include "models/generated_data.h"

namespace brimle::decoders {
namespace {

using testing::Bytes;

Bytes garbled(const Bytes& plain, const Bytes& key) {
  if (key.empty()) return plain;
  Bytes out = plain;
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(out[i] ^ key[i % key.size()]);
  return out;
}

struct KeyCase {
  const char* name;
  Bytes key;
};

std::vector<KeyCase> keyCases() {
  return {
      {"no password", {}},
      {"one character", {'K'}},
      {"three characters", {'A', 'B', 'C'}},
      {"PUXKEY7", {'P', 'U', 'X', 'K', 'E', 'Y', '7'}},
      // Taken as given: lower case stays lower case, a NUL and high bytes
      // are characters like any other.
      {"bytes as given", {'a', 0x00, 0xE9, 0xFF}},
      {"longer than the data", Bytes(100, 0x5A)},
  };
}

TEST(Unscramble, KeyStreamRunsOnAcrossEveryCutting) {
  const Bytes plain = testing::makeText(61, 4);
  for (const KeyCase& c : keyCases()) {
    SCOPED_TRACE(c.name);
    Unscramble u;
    ASSERT_TRUE(u.setPassword(c.key));
    const Bytes expected = garbled(plain, c.key);
    for (size_t cut = 0; cut <= plain.size(); ++cut) {
      Bytes bytes = expected;
      u.start();
      u.apply(std::span<uint8_t>(bytes.data(), cut));
      u.apply(std::span<uint8_t>(bytes.data() + cut, bytes.size() - cut));
      ASSERT_EQ(bytes, plain) << "cut at " << cut;
    }
    Bytes bytes = expected;
    u.start();
    for (uint8_t& b : bytes) u.apply(std::span<uint8_t>(&b, 1));
    EXPECT_EQ(bytes, plain) << "byte by byte";
  }
}

TEST(Unscramble, EveryMemberBeginsTheKeyAgain) {
  const Bytes key{'X', 'Y', 'Z'};
  Unscramble u;
  ASSERT_TRUE(u.setPassword(key));
  const Bytes first = testing::makeRandom(5, 1);   // ends in the middle of the key
  const Bytes second = testing::makeRandom(8, 2);
  Bytes a = garbled(first, key), b = garbled(second, key);
  u.start();
  u.apply(a);
  u.start();
  u.apply(b);
  EXPECT_EQ(a, first);
  EXPECT_EQ(b, second);
}

TEST(Unscramble, NewKeyBeginsAtItsFirstCharacter) {
  // The cursor stood deep inside a long key; a shorter key set in the middle
  // of a member starts at its own first character.
  Unscramble u;
  const Bytes longKey = testing::makeRandom(50, 5);
  ASSERT_TRUE(u.setPassword(longKey));
  u.start();
  Bytes skipped(30);
  u.apply(skipped);
  const Bytes shortKey{'k', 'e', 'y'};
  ASSERT_TRUE(u.setPassword(shortKey));
  const Bytes plain = testing::makeRandom(10, 6);
  Bytes bytes = garbled(plain, shortKey);
  u.apply(bytes);
  EXPECT_EQ(bytes, plain);
}

TEST(Unscramble, KeyRoomHoldsAllButTheTerminator) {
  Unscramble u;
  const Bytes longest = testing::makeRandom(kPasswordRoom - 1, 9);
  ASSERT_TRUE(u.setPassword(longest));
  // The key wraps only after its last character.
  const Bytes plain = testing::makeRandom(kPasswordRoom + 10, 10);
  Bytes bytes = garbled(plain, longest);
  u.start();
  u.apply(bytes);
  EXPECT_EQ(bytes, plain);

  // One byte more is refused, and the key in force stays.
  EXPECT_FALSE(u.setPassword(testing::makeRandom(kPasswordRoom, 11)));
  bytes = garbled(plain, longest);
  u.start();
  u.apply(bytes);
  EXPECT_EQ(bytes, plain);
}

TEST(Unscramble, EmptyKeyLeavesBytesAlone) {
  Unscramble fresh;
  Bytes bytes = testing::makeRandom(40, 12);
  const Bytes before = bytes;
  fresh.start();
  fresh.apply(bytes);
  EXPECT_EQ(bytes, before);

  // An empty key after a real one means no password.
  Unscramble u;
  ASSERT_TRUE(u.setPassword(Bytes{'Q'}));
  ASSERT_TRUE(u.setPassword(Bytes{}));
  u.start();
  u.apply(bytes);
  EXPECT_EQ(bytes, before);
}

}  // namespace
}  // namespace brimle::decoders
