/*
 * Keeps the member as hex digits, which fromHex turns into new bytes at each call.
 */
#include "support/saved_members.h"

namespace brimle::testing {

Bytes noEndSymbolMember() {
  return fromHex(
      "f6e2e1c57e18616bdef7bdef55555555577777772492492492492492492db6daaaaaaaaaaaaaaaaaaaaaaaaaaaaad555"
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff0100ffffffffffffffffff4700");
}

}  // namespace brimle::testing
