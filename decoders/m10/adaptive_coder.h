// Adaptive Huffman coder of method 10: the literal-or-length symbols.
//
// Symbols 0 to 255 are literal bytes, 256 ends the entry's data, 257 to 313
// are matches of symbol - 254 bytes (3 to 59).  The code is not stored with
// the data: every entry starts from the same tree, in which each symbol
// weighs 1, and the tree adapts after every symbol (FGK): before a node's
// weight grows by one it changes places with the highest-ranked node of the
// same weight.  Nodes of equal weight form blocks whose leader (the
// highest-ranked, lowest-numbered node) is recorded, so the update does
// constant work per node on the path from the leaf to the root.  When the
// root's weight reaches 32768 the weights are halved and the tree rebuilt.
//
// The tree satisfies, after every update:
//   - nodeWeight[k] >= nodeWeight[k + 1] (node 0, the root, ranks highest);
//   - an internal node k has the children c - 1 and c, c = nodeChild[k] > k;
//     bit 0 leads to c, bit 1 to c - 1; its weight is the sum of theirs;
//   - the root weighs more than every other node.
// A block is a maximal run of nodes of equal weight, so the weight names the
// block: firstOfWeight[w] is the leader of the block of weight w, for every
// w some node other than the root weighs.  Entries of weights no node has
// are left as they are and never read.
#pragma once

#include <cstdint>

#include "decoders/m10/bit_reader.h"

namespace brimle::decoders::m10 {

inline constexpr unsigned kSymbolCount = 314;
inline constexpr unsigned kNodeCount = 2 * kSymbolCount - 1;  // 627
inline constexpr unsigned kRoot = 0;
inline constexpr unsigned kFirstLeaf = kSymbolCount - 1;  // 313: leaves are nodes 313 to 626
inline constexpr unsigned kEndSymbol = 256;
inline constexpr unsigned kFirstLengthSymbol = 257;
inline constexpr uint16_t kRescaleWeight = 0x8000;  // root weight that triggers the rescale
// Weights run from 1 to the root's, which is at most kRescaleWeight.
inline constexpr unsigned kWeightSlots = kRescaleWeight + 1;
// Longest walk from the root to a leaf: a node at depth d has a root weight
// of at least Fibonacci(d + 2), and the root weighs at most 32768 <
// Fibonacci(24) when a symbol is decoded.
inline constexpr unsigned kMaxCodeBits = 21;
// Bits the fast walk takes in one step through the table of the top levels.
inline constexpr unsigned kTopBits = 7;
inline constexpr unsigned kTopEntries = 1u << kTopBits;
// Fields of a table entry (see topStep).
inline constexpr unsigned kStepBitsShift = 16;
inline constexpr uint32_t kStepBitsMask = 0x1F;
inline constexpr unsigned kStepNodeShift = 21;
static_assert(kTopBits <= kStepBitsMask && kNodeCount <= (1u << (32 - kStepNodeShift)), "the fields fit an entry");
// nodeDepth of a node deeper than kTopBits.
inline constexpr uint8_t kDeep = 0xFF;
// The climb of an update ends at a node that stands for "above the root":
// the root's children name it as their parent, its own parent is itself, and
// a step at it changes nothing the tree uses.  So a climb can take a count
// of steps fixed before it starts, and one that arrives early steps in place
// there.  The sink lies behind node 627 (weight 0) with a node of weight 0
// behind it, and weighs kSinkWeight at the start of each update, so it is
// always alone in its block; each step there grows it by one and records it
// as the leader of a weight above every node's but the root's, in the slots
// from kWeightSlots - 1 on, which nothing reads.
inline constexpr unsigned kSink = kNodeCount + 1;  // 628
inline constexpr uint16_t kSinkWeight = kRescaleWeight - 1;
// Slots of firstOfWeight: the weights in use, then the sink's records of up
// to kMaxCodeBits steps in place.
inline constexpr unsigned kLeaderSlots = kWeightSlots + kMaxCodeBits;

// The tree's arrays.
struct Tree {
  uint16_t nodeWeight[kSink + 2];         // weight of each node; [627] = [629] = 0, no node's weight; [628] the sink's
  int16_t nodeChild[kNodeCount];          // internal: bit-0 child c (> 0); leaf: ~symbol (< 0)
  uint16_t nodeParent[kSink + 1];         // parent of each node; kSink for the root's children and the sink
  uint16_t firstOfWeight[kLeaderSlots];   // leader of the block of each weight in use
  // Last, so that the bounds checks of the sanitizer builds cover the
  // arrays above: a trailing array may be taken for one of open length.
  uint16_t symbolNode[kSymbolCount];      // leaf node of each symbol
};

// The leaf node of `symbol` (0 to 313).
[[nodiscard]] inline unsigned leafNode(const Tree& t, unsigned symbol) {
  return t.symbolNode[symbol];
}

// The parent of node n (1 to 626).
[[nodiscard]] inline unsigned parentNode(const Tree& t, unsigned n) {
  const unsigned p = t.nodeParent[n];
  return p == kSink ? kRoot : p;
}

class AdaptiveCoder {
 public:
  AdaptiveCoder() { initTree(); }
  AdaptiveCoder(const AdaptiveCoder&) = delete;
  AdaptiveCoder& operator=(const AdaptiveCoder&) = delete;

  // Builds the initial tree: node 626 - s is the leaf of symbol s with
  // weight 1; internal node k (312 down to 0) joins 2k + 1 and 2k + 2; the
  // first node of each weight is recorded and the table of the top levels
  // filled.  Needed at the start of every entry.
  void initTree();

  // Walks the tree from the root with bits from `takeBit` (a callable giving
  // 0 or 1) down to a leaf and gives its symbol.  Changes nothing; the
  // caller adapts the tree with updateTree.  At most kMaxCodeBits bits.
  template <class TakeBit>
  [[nodiscard]] unsigned walkTree(TakeBit&& takeBit) const {
    const int16_t* const child = tree.nodeChild;
    int c = child[kRoot];
    do {
      c = child[c - static_cast<int>(takeBit())];
    } while (c > 0);
    return static_cast<unsigned>(~c);
  }

  // Adapts the tree to one more occurrence of `symbol` (0 to 313): rescales
  // first when the root weighs 32768, then walks from the symbol's leaf to
  // the root, moving each node to the front of its block before its weight
  // grows.
  void updateTree(unsigned symbol);
  // updateTree after a walk that reached `symbol`'s leaf, node `leaf`, in
  // the tree as it stands (the rescale, when due, moves the leaf: it is
  // looked up again then), with the climb's count of steps given: `levels`
  // (0 to kMaxCodeBits) steps, in place at the sink once it is reached, then
  // on to the sink if it is not.  The tree comes out the same for every
  // count.  Given the length of the symbol's code, the count is nearly
  // always the climb's own (an exchange rarely changes its length), and the
  // loop's exit is known from the count as soon as the loop starts instead
  // of at the end of the climb's chain of parent loads, so a wrong guess of
  // it costs less.
  void updateTree(unsigned symbol, unsigned leaf, unsigned levels);

  // Decodes one symbol with bits from `bits` (getBit) and adapts the tree to
  // it before returning it (the end symbol too).
  [[nodiscard]] unsigned decodeSymbol(BitReader& bits) {
    const unsigned symbol = walkTree([&bits] { return bits.getBit(); });
    updateTree(symbol);
    return symbol;
  }

  // Halves every leaf weight ((w + 1) / 2), rebuilds the internal nodes from
  // the leaves in place, records the first node of each weight again and
  // fills the table of the top levels anew.  A step of updateTree
  // when the root weighs 32768; callable alone so its result can be looked
  // at before an update changes it.
  void rescaleTree();

  // The walk's first step: for the next kTopBits bits (first bit highest),
  // the packed result of walking them from the root, stopping early at a
  // leaf: bits 0-15 the child value of the node reached (c > 0 to walk on
  // from, or ~symbol at a leaf), bits 16-20 the number of bits walked, bits
  // 21 and up the node reached (the leaf, so its update need not look it
  // up, or the node at depth kTopBits).  The table
  // follows the tree: every exchange at a node of the top levels refills
  // the entries below that node.
  [[nodiscard]] uint32_t topStep(unsigned prefix) const { return topTable[prefix]; }

  // The arrays, for the decoder's fast loop and for tests.
  [[nodiscard]] const Tree& state() const { return tree; }

 private:
  // One node's step of updateTree: n moves to the front of its block and
  // grows by one.  Gives the parent of the node it grew at (kSink above the
  // root's children).
  [[gnu::always_inline]] unsigned stepUp(unsigned n);
  // One level of the climb at n (a node other than the root, or the sink):
  // stepUp, or for a node alone in its block the growth without a leader.
  // Gives the next node up, kSink above the root's children and the sink.
  [[gnu::always_inline]] unsigned climbStep(unsigned n);
  // What every update does first: the rescale when due, the root's growth,
  // the sink's weight.  Gives the symbol's leaf: `leaf`, or after a rescale
  // the leaf looked up anew.
  [[gnu::always_inline]] unsigned startUpdate(unsigned symbol, unsigned leaf);
  // Records the first node of each run of equal weight, the parent of every
  // node and the leaf of every symbol, and sets the sink above the root.
  void relink();
  // Exchanges what hangs at nodes a and b (a leaf's symbol or an internal
  // node's children); the nodes keep their weights and parents.  Brings the
  // table of the top levels up to date when a or b is one of its nodes.
  void exchange(unsigned a, unsigned b) {
    Tree& t = tree;
    const int16_t ca = t.nodeChild[a];
    const int16_t cb = t.nodeChild[b];
    t.nodeChild[a] = cb;
    t.nodeChild[b] = ca;
    if (cb > 0) {
      t.nodeParent[cb] = static_cast<uint16_t>(a);
      t.nodeParent[cb - 1] = static_cast<uint16_t>(a);
    } else {
      t.symbolNode[~cb] = static_cast<uint16_t>(a);
    }
    if (ca > 0) {
      t.nodeParent[ca] = static_cast<uint16_t>(b);
      t.nodeParent[ca - 1] = static_cast<uint16_t>(b);
    } else {
      t.symbolNode[~ca] = static_cast<uint16_t>(b);
    }
    // The entries below a node of the top levels change with what hangs at
    // it.  Exchanged nodes weigh the same, and in a tree ordered by weight
    // their depths differ by one level at most (were the deeper one's
    // parent, which weighs more, at least one level deeper than the other
    // node, the two could change places for a shorter code), so a subtree
    // that comes from a deep node to one of the table's nodes brings no node
    // of the table along, and one that leaves for a deep node takes none.
    if (nodeDepth[a] != kDeep) fillBelow(a);
    if (nodeDepth[b] != kDeep) fillBelow(b);
  }
  // Fills the whole table from the tree, with the depth and code of every
  // node of the top levels.
  void rebuildTop();
  // Fills the entries of the prefixes that begin with y's code (y is a node
  // of the top levels) and gives the nodes below y their depths and codes,
  // down to depth kTopBits; marks the children of the nodes at depth
  // kTopBits deep.
  void fillBelow(unsigned y);

  Tree tree{};  // the code in force
  uint32_t topTable[kTopEntries]{};  // see topStep
  uint8_t nodeDepth[kNodeCount]{};   // depth of each node of the top levels (root 0), else kDeep
  uint16_t nodeCode[kNodeCount]{};   // code of each node of the top levels, nodeDepth bits, first bit highest
};

}  // namespace brimle::decoders::m10
