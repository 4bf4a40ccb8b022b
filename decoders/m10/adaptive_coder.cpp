// Adaptive Huffman coder of method 10.
#include "decoders/m10/adaptive_coder.h"

#include <cstring>

namespace brimle::decoders::m10 {

void AdaptiveCoder::relink() {
  Tree& t = tree;
  for (unsigned k = 0; k < kNodeCount; ++k) {
    const int16_t c = t.nodeChild[k];
    if (c > 0) {
      t.nodeParent[c] = static_cast<uint16_t>(k);
      t.nodeParent[c - 1] = static_cast<uint16_t>(k);
    } else {
      t.symbolNode[~c] = static_cast<uint16_t>(k);
    }
    const unsigned w = t.nodeWeight[k];
    if (k == 0 || w != t.nodeWeight[k - 1]) t.firstOfWeight[w] = static_cast<uint16_t>(k);
  }
  t.nodeParent[1] = kSink;
  t.nodeParent[2] = kSink;
  t.nodeParent[kSink] = kSink;
  t.nodeWeight[kSink] = kSinkWeight;
}

void AdaptiveCoder::fillBelow(unsigned y) {
  const unsigned depth = nodeDepth[y];
  const unsigned code = nodeCode[y];
  const int c = tree.nodeChild[y];
  if (c > 0 && depth < kTopBits) {
    for (unsigned bit = 0; bit < 2; ++bit) {
      const unsigned z = static_cast<unsigned>(c) - bit;
      nodeDepth[z] = static_cast<uint8_t>(depth + 1);
      nodeCode[z] = static_cast<uint16_t>((code << 1) | bit);
      fillBelow(z);
    }
    return;
  }
  // A leaf, or a node at the table's depth: every prefix that begins with
  // its code walks to it.
  const unsigned span = 1u << (kTopBits - depth);
  const uint32_t entry = static_cast<uint16_t>(c) | (depth << kStepBitsShift) | (y << kStepNodeShift);
  uint32_t* const first = topTable + code * span;
  for (unsigned i = 0; i < span; ++i) first[i] = entry;
  // The children are deeper than the table.  They may have come from a node
  // one level higher, where they were nodes of the table; their own
  // children were deep there already.
  if (c > 0) {
    nodeDepth[c] = kDeep;
    nodeDepth[c - 1] = kDeep;
  }
}

void AdaptiveCoder::rebuildTop() {
  std::memset(nodeDepth, kDeep, sizeof nodeDepth);
  nodeDepth[kRoot] = 0;
  nodeCode[kRoot] = 0;
  fillBelow(kRoot);
}

void AdaptiveCoder::initTree() {
  Tree& t = tree;
  // Leaves: symbol s at node 626 - s, so symbol 0 is the last node.
  for (unsigned s = 0; s < kSymbolCount; ++s) {
    const unsigned node = kNodeCount - 1 - s;
    t.nodeWeight[node] = 1;
    t.nodeChild[node] = static_cast<int16_t>(~s);
  }
  // Internal nodes: k joins 2k + 1 and 2k + 2.
  for (int k = static_cast<int>(kFirstLeaf) - 1; k >= 0; --k) {
    const unsigned c = 2 * static_cast<unsigned>(k) + 2;
    t.nodeChild[k] = static_cast<int16_t>(c);
    t.nodeWeight[k] = static_cast<uint16_t>(t.nodeWeight[c] + t.nodeWeight[c - 1]);
  }
  t.nodeWeight[kNodeCount] = 0;
  relink();
  rebuildTop();
}

inline unsigned AdaptiveCoder::stepUp(unsigned n) {
  Tree& t = tree;
  // n changes places with the leader of its block (itself, when it leads
  // it), which is never an ancestor of n: every ancestor weighs more.  The
  // leader's successor leads the block from now on.
  const unsigned w = t.nodeWeight[n];
  const unsigned leader = t.firstOfWeight[w];
  t.firstOfWeight[w] = static_cast<uint16_t>(leader + 1);
  if (leader != n) exchange(n, leader);
  // The leader grows into the block in front (as its last member) or into
  // one of its own.  Weight 0 is no node's, so its entry takes the store
  // when the block in front stays led as it is.
  t.nodeWeight[leader] = static_cast<uint16_t>(w + 1);
  const unsigned own = 0u - static_cast<unsigned>(t.nodeWeight[leader - 1] != w + 1);
  t.firstOfWeight[(w + 1) & own] = static_cast<uint16_t>(leader);
  return t.nodeParent[leader];
}

inline unsigned AdaptiveCoder::climbStep(unsigned n) {
  Tree& t = tree;
  // Above the leaf, a node is mostly alone in its block (nodes of the same
  // weight neither in front nor behind).  Then it takes part in no
  // exchange, and the climb goes on to its parent without waiting for the
  // leader's record; node 627's weight of 0 makes node 626 no exception.
  const unsigned w = t.nodeWeight[n];
  const unsigned front = t.nodeWeight[n - 1];
  if (front != w && t.nodeWeight[n + 1] != w) {
    // n grows into the block in front (as its last member) or stands for
    // weight w + 1 alone.
    t.nodeWeight[n] = static_cast<uint16_t>(w + 1);
    const unsigned slot = front == w + 1 ? 0 : w + 1;
    t.firstOfWeight[slot] = static_cast<uint16_t>(n);
    return t.nodeParent[n];
  }
  return stepUp(n);
}

inline unsigned AdaptiveCoder::startUpdate(unsigned symbol, unsigned leaf) {
  Tree& t = tree;
  if (t.nodeWeight[kRoot] == kRescaleWeight) {
    rescaleTree();
    leaf = leafNode(t, symbol);
  }
  // The root is alone in its block and takes no further part.
  ++t.nodeWeight[kRoot];
  t.nodeWeight[kSink] = kSinkWeight;
  return leaf;
}

void AdaptiveCoder::updateTree(unsigned symbol) {
  unsigned n = startUpdate(symbol, leafNode(tree, symbol));
  while (n != kSink) n = climbStep(n);
}

void AdaptiveCoder::updateTree(unsigned symbol, unsigned leaf, unsigned levels) {
  unsigned n = startUpdate(symbol, leaf);
  // The count, not the node reached, ends the loop, so the loop's last
  // branch is settled as soon as it is met instead of at the end of the
  // climb's chain of loads.  A climb that an exchange made longer goes on.
  for (unsigned i = levels; i != 0; --i) n = climbStep(n);
  while (n != kSink) n = climbStep(n);
}

void AdaptiveCoder::rescaleTree() {
  Tree& t = tree;

  // Compaction: the j-th leaf met moves to position j with its weight
  // halved, rounded up.
  unsigned j = 0;
  for (unsigned k = 0; k < kNodeCount; ++k) {
    if (t.nodeChild[k] < 0) {
      t.nodeChild[j] = t.nodeChild[k];
      t.nodeWeight[j] = static_cast<uint16_t>((t.nodeWeight[k] + 1) / 2);
      ++j;
    }
  }

  // Rebuild, from position 626 downward: d is the next position to fill, p
  // the lower node of the next pair to join, l the last compacted leaf not
  // yet placed.  d never falls below l, so no unplaced leaf is overwritten.
  int d = static_cast<int>(kNodeCount) - 1;
  int p = d - 1;
  int l = static_cast<int>(kFirstLeaf);
  const auto placeLeaf = [&] {
    t.nodeWeight[d] = t.nodeWeight[l];
    t.nodeChild[d] = t.nodeChild[l];
    --d;
    --l;
  };
  while (d >= 0) {
    while (d >= p) placeLeaf();
    const uint16_t sum = static_cast<uint16_t>(t.nodeWeight[p] + t.nodeWeight[p + 1]);
    // f: the first of the unplaced leaves 0 to l that weighs sum or less.
    // Their weights never increase, so a binary search finds the same
    // position as a scan from 0.
    int lo = 0;
    int hi = l + 1;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (t.nodeWeight[mid] <= sum) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    // Every unplaced leaf of weight up to sum, ties included, lands behind
    // the new node.
    while (l >= lo) placeLeaf();
    t.nodeWeight[d] = sum;
    t.nodeChild[d] = static_cast<int16_t>(p + 1);
    --d;
    p -= 2;
  }

  relink();
  rebuildTop();
}

}  // namespace brimle::decoders::m10
