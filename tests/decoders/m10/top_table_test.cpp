// The coder's table of the top levels of the tree: after any sequence of
// updates, rescales and restarts, every entry gives what a bit-by-bit walk
// of the test encoder's independent tree gives for the same bits.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "decoders/m10/adaptive_coder.h"
#include "tests/models/m10_encoder.h"

namespace brimle::decoders::m10 {
namespace {

using testing::method10::Random;
using testing::method10::ReferenceTree;

// The walk of `prefix` (kTopBits bits, first bit highest) in the reference
// tree from its root, stopping at a leaf: packed as topStep packs it.
uint32_t referenceStep(const ReferenceTree& ref, unsigned prefix) {
  unsigned node = kRoot;
  int c = ref.child[kRoot];
  unsigned walked = 0;
  while (walked < kTopBits) {
    const unsigned bit = (prefix >> (kTopBits - 1 - walked)) & 1u;
    node = static_cast<unsigned>(c) - bit;
    c = ref.child[node];
    ++walked;
    if (c < 0) break;
  }
  return static_cast<uint16_t>(c) | (walked << 16) | (node << 21);
}

// Every entry of the table against the reference tree.
::testing::AssertionResult tableMatches(AdaptiveCoder& coder, const ReferenceTree& ref) {
  for (unsigned p = 0; p < kTopEntries; ++p) {
    const uint32_t got = coder.topStep(p);
    const uint32_t want = referenceStep(ref, p);
    if (got != want) {
      return ::testing::AssertionFailure() << "prefix " << p << ": value " << static_cast<int16_t>(got & 0xFFFF)
                                           << " at node " << (got >> 21) << " after " << ((got >> 16) & 31)
                                           << " bits, expected " << static_cast<int16_t>(want & 0xFFFF) << " at node "
                                           << (want >> 21) << " after " << ((want >> 16) & 31);
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(TopTable, InitialTreeWalksEveryPrefixToItsFullDepth) {
  // In the initial tree internal node k joins 2k + 1 (bit 1) and 2k + 2
  // (bit 0), and nodes up to 312 are internal: up to depth 7 every prefix
  // ends on an internal node.  All zeros reach the last node of depth
  // kTopBits, y = 2^(kTopBits + 1) - 2, all ones its first, y = 2^kTopBits - 1;
  // the entry holds y's child value 2y + 2.
  AdaptiveCoder coder;
  const ReferenceTree ref;
  EXPECT_TRUE(tableMatches(coder, ref));
  if (kTopBits > 7) GTEST_SKIP() << "depth kTopBits reaches leaves in the initial tree";
  const unsigned zeros = (1u << (kTopBits + 1)) - 2;
  const unsigned ones = (1u << kTopBits) - 1;
  EXPECT_EQ(coder.topStep(0), (2 * zeros + 2) | (kTopBits << 16) | (zeros << 21));
  EXPECT_EQ(coder.topStep(kTopEntries - 1), (2 * ones + 2) | (kTopBits << 16) | (ones << 21));
  // One bit 1 then zeros: node 1, then its bit-0 line down to depth kTopBits.
  unsigned y = 1;
  for (unsigned d = 1; d < kTopBits; ++d) y = 2 * y + 2;
  EXPECT_EQ(coder.topStep(kTopEntries / 2), (2 * y + 2) | (kTopBits << 16) | (y << 21));
}

// Shapes that move nodes near the root often (few symbols, skewed) and
// seldom (uniform).  With two symbols the rescale's rounding reorders the
// top of the tree.
std::vector<std::pair<const char*, std::function<unsigned(Random&)>>> sources() {
  return {
      {"uniform", [](Random& r) { return r.below(kSymbolCount); }},
      {"fewSymbols", [](Random& r) { return 250 + r.below(12); }},
      {"twoSymbols", [](Random& r) { return r.below(2) * 37; }},
      {"skewed",
       [](Random& r) {
         unsigned k = 0;
         while (k < kSymbolCount - 1 && (r.next() & 1u)) ++k;
         return (k * 41u) % kSymbolCount;
       }},
  };
}

TEST(TopTable, FollowsTheTreeThroughUpdatesRescalesAndRestarts) {
  // The table is looked at after every update in one pass
  // and after runs of updates in another, so stale entries left by several
  // exchanges before a look are caught as well as single ones.
  for (const unsigned every : {1u, 13u}) {
    for (const auto& [name, next] : sources()) {
      SCOPED_TRACE(std::string(name) + " every " + std::to_string(every));
      Random rng(7);
      ReferenceTree ref;
      AdaptiveCoder coder;
      unsigned rescales = 0;
      for (unsigned i = 0; i < 60000; ++i) {
        if (i == 20000) {
          // A restart in the middle of a stream: the table of the old tree
          // must not survive it.
          ASSERT_TRUE(tableMatches(coder, ref));
          coder.initTree();
          ref.reset();
        }
        const unsigned s = next(rng);
        rescales += coder.state().nodeWeight[kRoot] == kRescaleWeight;
        coder.updateTree(s);
        ref.update(s);
        if (i % every == 0) {
          ASSERT_TRUE(tableMatches(coder, ref)) << "after update " << i;
        }
      }
      EXPECT_GE(rescales, 1u);
    }
  }
}

TEST(TopTable, IsRebuiltAfterARescaleAlone) {
  // The rescale rebuilds the tree without exchanges; the table, fresh just
  // before it, must follow the rebuilt tree.
  for (const auto& [name, next] : sources()) {
    SCOPED_TRACE(name);
    Random rng(11);
    ReferenceTree ref;
    AdaptiveCoder coder;
    while (coder.state().nodeWeight[kRoot] != kRescaleWeight) {
      const unsigned s = next(rng);
      coder.updateTree(s);
      ref.update(s);
    }
    ASSERT_TRUE(tableMatches(coder, ref));
    coder.rescaleTree();
    ref.rescale();
    EXPECT_TRUE(tableMatches(coder, ref));
  }
}

}  // namespace
}  // namespace brimle::decoders::m10
