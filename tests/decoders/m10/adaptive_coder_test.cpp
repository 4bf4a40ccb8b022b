// The adaptive Huffman coder: the initial codes, the first updates, the
// tree's invariants and blocks after many updates and rescales, the rescale
// itself, and decoding against the test encoder's independent tree.
#include "decoders/m10/adaptive_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/decoders/m10/m10_test_support.h"
#include "tests/models/m10_encoder.h"

namespace brimle::decoders::m10 {
namespace {

using testing::method10::BitWriter;
using testing::method10::Bytes;
using testing::method10::bytesOf;
using testing::method10::Random;
using testing::method10::ReferenceTree;

// The code of `symbol` in the current tree, first bit leftmost.
std::string codeOf(const AdaptiveCoder& coder, unsigned symbol) {
  const Tree& tree = coder.state();
  std::string bits;
  for (unsigned n = leafNode(tree, symbol); n != kRoot; n = parentNode(tree, n)) {
    const unsigned parent = parentNode(tree, n);
    bits.insert(bits.begin(), static_cast<unsigned>(tree.nodeChild[parent]) == n ? '0' : '1');
  }
  return bits;
}

// Every invariant of the tree, with the owners and the first node of each
// weight.
::testing::AssertionResult treeIsSound(const AdaptiveCoder& coder) {
  const Tree& t = coder.state();
  std::vector<int> seenAsChild(kNodeCount, 0);
  std::vector<int> leafOf(kSymbolCount, -1);
  for (unsigned k = 0; k < kNodeCount; ++k) {
    if (k + 1 < kNodeCount && t.nodeWeight[k] < t.nodeWeight[k + 1]) {
      return ::testing::AssertionFailure() << "weight rises at node " << k;
    }
    const int c = t.nodeChild[k];
    if (c > 0) {
      if (static_cast<unsigned>(c) <= k || static_cast<unsigned>(c) >= kNodeCount) {
        return ::testing::AssertionFailure() << "child " << c << " of node " << k;
      }
      if (parentNode(t, static_cast<unsigned>(c)) != k || parentNode(t, static_cast<unsigned>(c) - 1) != k) {
        return ::testing::AssertionFailure() << "parents of the children of node " << k;
      }
      if (t.nodeWeight[k] != t.nodeWeight[c] + t.nodeWeight[c - 1]) {
        return ::testing::AssertionFailure() << "weight of node " << k << " is not the sum";
      }
      ++seenAsChild[c];
      ++seenAsChild[c - 1];
    } else {
      const unsigned s = static_cast<unsigned>(~c);
      if (s >= kSymbolCount || leafOf[s] != -1 || leafNode(t, s) != k || t.nodeWeight[k] == 0) {
        return ::testing::AssertionFailure() << "leaf at node " << k;
      }
      leafOf[s] = static_cast<int>(k);
    }
  }
  for (unsigned k = 1; k < kNodeCount; ++k) {
    if (seenAsChild[k] != 1) return ::testing::AssertionFailure() << "node " << k << " hangs " << seenAsChild[k] << " times";
  }
  // Blocks: the first node of each run of equal weight is its weight's
  // leader; the root alone.
  for (unsigned k = 1; k < kNodeCount; ++k) {
    if (t.nodeWeight[k] != t.nodeWeight[k - 1] && t.firstOfWeight[t.nodeWeight[k]] != k) {
      return ::testing::AssertionFailure() << "leader of the run at " << k << " is " << t.firstOfWeight[t.nodeWeight[k]];
    }
  }
  if (t.nodeWeight[0] == t.nodeWeight[1]) return ::testing::AssertionFailure() << "root not alone";
  // The weight behind the last node and the one behind the sink are no
  // node's: the last node's and the sink's neighbour tests rely on them.
  if (t.nodeWeight[kNodeCount] != 0 || t.nodeWeight[kSink + 1] != 0) {
    return ::testing::AssertionFailure() << "a weight of 0 beside the last node or the sink was overwritten";
  }
  return ::testing::AssertionSuccess();
}

bool sameTree(const AdaptiveCoder& coder, const ReferenceTree& ref) {
  const Tree& tree = coder.state();
  return std::memcmp(ref.weight.data(), tree.nodeWeight, kNodeCount * sizeof tree.nodeWeight[0]) == 0 &&
         std::memcmp(ref.child.data(), tree.nodeChild, kNodeCount * sizeof tree.nodeChild[0]) == 0;
}

TEST(InitialTree, CodesOfTheFormat) {
  AdaptiveCoder coder;
  EXPECT_TRUE(treeIsSound(coder));
  EXPECT_EQ(coder.state().nodeWeight[kRoot], 314);
  EXPECT_EQ(codeOf(coder, 116), "00000000");
  EXPECT_EQ(codeOf(coder, 256), "10001100");
  EXPECT_EQ(codeOf(coder, 0), "110001100");
  EXPECT_EQ(codeOf(coder, 115), "111111111");
  for (unsigned s = 0; s < kSymbolCount; ++s) {
    EXPECT_EQ(codeOf(coder, s).size(), s < 116 ? 9u : 8u) << s;
  }
}

TEST(InitialTree, EndSymbolAloneIsTheByte8C) {
  AdaptiveCoder coder;
  const Bytes data{0x8C};
  BitReader bits;
  bits.openSpan(data, false);
  EXPECT_EQ(coder.decodeSymbol(bits), kEndSymbol);
  EXPECT_FALSE(bits.stopped());
}

TEST(InitialTree, InitTreeUndoesEveryUpdate) {
  AdaptiveCoder coder;
  for (unsigned s = 0; s < 2000; ++s) coder.updateTree(s % 7);
  coder.initTree();
  const ReferenceTree fresh;
  EXPECT_TRUE(sameTree(coder, fresh));
  EXPECT_TRUE(treeIsSound(coder));
}

TEST(FirstUpdates, CodesAfterTheFirstSymbols) {
  struct Case {
    const char* name;
    std::vector<unsigned> symbols;
    std::vector<std::pair<unsigned, std::string>> codes;  // afterwards
    unsigned symbol;
    unsigned node;
  };
  const std::vector<Case> cases{
      // Symbol 0 is exchanged with the leader of the weight-1 block, node
      // 313, which held symbol 313.
      {"Symbol0", {0}, {{0, "11000101"}, {313, "110001100"}}, 0, 313},
      {"Symbol116", {116}, {{116, "11000101"}}, 116, 313},
      {"Symbol116Twice", {116, 116}, {{116, "1100001"}}, 116, 157},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdaptiveCoder coder;
    std::string code;
    ReferenceTree ref;
    for (unsigned s : c.symbols) {
      for (uint8_t b : ref.code(s)) code += b ? '1' : '0';
      ref.update(s);
    }
    const Bytes data = bytesOf(code);
    BitReader bits;
    bits.openSpan(data, false);
    for (unsigned s : c.symbols) EXPECT_EQ(coder.decodeSymbol(bits), s);
    for (const auto& [symbol, expected] : c.codes) EXPECT_EQ(codeOf(coder, symbol), expected) << symbol;
    EXPECT_EQ(leafNode(coder.state(), c.symbol), c.node);
    EXPECT_TRUE(treeIsSound(coder));
  }
}

// Symbol sources of different shapes.
std::vector<std::pair<const char*, std::function<unsigned(Random&)>>> sources() {
  return {
      {"uniform", [](Random& r) { return r.below(kSymbolCount); }},
      {"fewSymbols", [](Random& r) { return 250 + r.below(12); }},
      {"skewed",
       [](Random& r) {
         // Geometric: symbol k with probability about 2^-(k+1).
         unsigned k = 0;
         while (k < kSymbolCount - 1 && (r.next() & 1u)) ++k;
         return (k * 41u) % kSymbolCount;
       }},
      {"textLike",
       [](Random& r) {
         const uint32_t u = r.below(1000);
         return u < 600 ? 97 + u % 26 : u < 800 ? 32u : 257 + u % 20;
       }},
  };
}

// Lockstep with the test encoder's tree, which finds each leader by a scan
// and rebuilds out of place: `count` updates of symbols from `next`, each
// applied to the coder by `update` (given the symbol and its code's length
// in the reference tree); the same weights and leaves after every update,
// the invariants and blocks checked often and around each rescale.  Gives
// the number of rescales.
using Source = std::function<unsigned(Random&)>;
using Update = std::function<void(AdaptiveCoder&, unsigned symbol, unsigned length)>;
::testing::AssertionResult inLockstep(const Source& next, const Update& update, unsigned count, unsigned seed,
                                      unsigned& rescales) {
  Random rng(seed);
  ReferenceTree ref;
  AdaptiveCoder coder;
  rescales = 0;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned s = next(rng);
    const unsigned length = static_cast<unsigned>(ref.code(s).size());
    const bool rescaling = coder.state().nodeWeight[kRoot] == kRescaleWeight;
    update(coder, s, length);
    ref.update(s);
    rescales += rescaling;
    if (!sameTree(coder, ref)) return ::testing::AssertionFailure() << "trees differ after update " << i;
    if (rescaling || i % 997 == 0) {
      if (::testing::AssertionResult sound = treeIsSound(coder); !sound) return sound << " after update " << i;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(Updates, MatchAScanningTreeThroughManyRescales) {
  for (const auto& [name, next] : sources()) {
    SCOPED_TRACE(name);
    unsigned rescales = 0;
    ASSERT_TRUE(inLockstep(
        next, [](AdaptiveCoder& coder, unsigned s, unsigned) { coder.updateTree(s); }, 120000, 42, rescales));
    EXPECT_GE(rescales, 5u);
  }
}

TEST(Updates, ACountedClimbGivesTheSameTreeForEveryCount) {
  // The count only decides when the climb's loop looks for the sink: short
  // counts leave steps to the loop that follows, long ones step in place at
  // the sink, whose records must reach nothing the tree uses.
  struct CountRule {
    const char* name;
    std::function<unsigned(unsigned)> count;  // from the code's length
  };
  const std::vector<CountRule> rules = {
      {"the code's length", [](unsigned length) { return length; }},
      {"one short", [](unsigned length) { return length - 1; }},
      {"none", [](unsigned) { return 0u; }},
      {"three over", [](unsigned length) { return std::min(length + 3, kMaxCodeBits); }},
      {"always the most", [](unsigned) { return kMaxCodeBits; }},
  };
  for (const CountRule& rule : rules) {
    for (const auto& [name, next] : sources()) {
      SCOPED_TRACE(std::string(rule.name) + ", " + name);
      unsigned rescales = 0;
      // The leaf as a walk finds it, before the update's rescale.
      const auto counted = [&rule](AdaptiveCoder& coder, unsigned s, unsigned length) {
        coder.updateTree(s, leafNode(coder.state(), s), rule.count(length));
      };
      ASSERT_TRUE(inLockstep(next, counted, 70000, 43, rescales));
      EXPECT_GE(rescales, 2u);
    }
  }
}

TEST(Rescale, ComesWithTheUpdateOfSymbol32455AndHalvesEachWeight) {
  AdaptiveCoder coder;
  const Tree& tree = coder.state();
  Random rng(5);
  for (unsigned i = 1; i < 32455; ++i) coder.updateTree(rng.below(40) * 7);
  ASSERT_EQ(tree.nodeWeight[kRoot], kRescaleWeight);
  std::vector<unsigned> before(kSymbolCount);
  for (unsigned s = 0; s < kSymbolCount; ++s) before[s] = tree.nodeWeight[leafNode(tree, s)];
  const unsigned symbol = 3;  // weight 1: stays 1, then grows by the update
  coder.updateTree(symbol);
  unsigned sum = 0;
  for (unsigned s = 0; s < kSymbolCount; ++s) {
    const unsigned expected = (before[s] + 1) / 2 + (s == symbol ? 1 : 0);
    EXPECT_EQ(tree.nodeWeight[leafNode(tree, s)], expected) << s;
    sum += expected;
  }
  EXPECT_EQ(tree.nodeWeight[kRoot], sum);
  EXPECT_GE(sum, 16384u);
  EXPECT_TRUE(treeIsSound(coder));
}

TEST(Rescale, LeavesOfANewNodesWeightGoBehindIt) {
  // Right after the rebuild, within every run of equal weight the internal
  // nodes come first and the leaves after them.
  AdaptiveCoder coder;
  const Tree& tree = coder.state();
  Random rng(6);
  // A few frequent symbols and many rare ones: after halving, many leaves of
  // weight 1 and 2, and internal nodes of 1 + 1 beside leaves of weight 2.
  while (tree.nodeWeight[kRoot] != kRescaleWeight) {
    coder.updateTree(rng.below(8) != 0 ? rng.below(6) : rng.below(kSymbolCount));
  }
  coder.rescaleTree();
  ASSERT_TRUE(treeIsSound(coder));
  unsigned tiesSeen = 0;
  for (unsigned k = 1; k < kNodeCount; ++k) {
    if (tree.nodeWeight[k] != tree.nodeWeight[k - 1]) continue;
    const bool previousIsLeaf = tree.nodeChild[k - 1] < 0;
    const bool thisIsLeaf = tree.nodeChild[k] < 0;
    EXPECT_FALSE(previousIsLeaf && !thisIsLeaf) << "internal node " << k << " behind a leaf of its weight";
    tiesSeen += !previousIsLeaf && thisIsLeaf;
  }
  EXPECT_GT(tiesSeen, 0u);  // the case occurs in this tree
}

TEST(Decoding, SymbolsFromTheTestEncoder) {
  // Symbols coded with the scanning tree, decoded bit by bit.
  Random rng(7);
  std::vector<unsigned> symbols;
  ReferenceTree ref;
  BitWriter w;
  while (w.bitCount() < 8u * 19000u) {
    const unsigned s = symbols.size() % 5 == 0 ? rng.below(kSymbolCount) : 90 + rng.below(30);
    for (uint8_t b : ref.code(s)) w.bit(b);
    ref.update(s);
    symbols.push_back(s);
  }
  const Bytes bytes = w.finish();
  BitReader bits;
  bits.openSpan(bytes, false);
  AdaptiveCoder coder;
  for (size_t i = 0; i < symbols.size(); ++i) ASSERT_EQ(coder.decodeSymbol(bits), symbols[i]) << i;
  EXPECT_FALSE(bits.stopped());
  EXPECT_TRUE(sameTree(coder, ref));
  EXPECT_TRUE(treeIsSound(coder));
}

TEST(Decoding, ZeroBitsPastTheDataStillEndAtALeaf) {
  AdaptiveCoder coder;
  BitReader bits;
  bits.openSpan({}, false);
  EXPECT_EQ(coder.decodeSymbol(bits), 116u);  // 00000000 in the initial tree
  EXPECT_TRUE(bits.exhausted());
  EXPECT_TRUE(treeIsSound(coder));
}

}  // namespace
}  // namespace brimle::decoders::m10
