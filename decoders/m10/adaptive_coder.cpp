// Adaptive Huffman coder of method 10.
#include "decoders/m10/adaptive_coder.h"

#include <cstring>

namespace brimle::decoders::m10 {

void AdaptiveCoder::clearBlocks() {
  for (unsigned i = 0; i < kBlockRecords; ++i) {
    tree.freeBlocks[i] = static_cast<uint16_t>(kBlockRecords - 1 - i);
  }
  tree.freeBlockTop = kBlockRecords;
  tree.nodeBlock[kNodeCount] = kNoBlock;
}

void AdaptiveCoder::fillTop(unsigned x, unsigned depth, unsigned prefix) {
  const int c = tree.nodeChild[x];
  for (unsigned bit = 0; bit < 2; ++bit) {
    const unsigned y = static_cast<unsigned>(c) - bit;
    const int16_t v = tree.nodeChild[y];
    topNode[y] = 1;
    const unsigned p = (prefix << 1) | bit;
    if (v < 0 || depth + 1 == kTopBits) {
      const unsigned span = 1u << (kTopBits - depth - 1);
      const uint32_t entry = static_cast<uint16_t>(v) | ((depth + 1) << 16);
      for (unsigned i = 0; i < span; ++i) topTable[p * span + i] = entry;
    } else {
      fillTop(y, depth + 1, p);
    }
  }
}

void AdaptiveCoder::rebuildTop() {
  std::memset(topNode, 0, sizeof topNode);
  topNode[kRoot] = 1;
  fillTop(kRoot, 0, 0);
  topStale = false;
}

void AdaptiveCoder::exchange(unsigned a, unsigned b) {
  Tree& t = tree;
  // The table of the top levels holds what hangs at the nodes it was built
  // from; exchanges below them leave it right.
  topStale |= (topNode[a] | topNode[b]) != 0;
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
}

void AdaptiveCoder::initTree() {
  Tree& t = tree;
  topStale = true;
  clearBlocks();

  // Leaves: symbol s at node 626 - s, so symbol 0 is the last node.
  for (unsigned s = 0; s < kSymbolCount; ++s) {
    const unsigned node = kNodeCount - 1 - s;
    t.nodeWeight[node] = 1;
    t.nodeChild[node] = static_cast<int16_t>(~s);
    t.symbolNode[s] = static_cast<uint16_t>(node);
  }
  // Internal nodes: k joins 2k + 1 and 2k + 2.
  for (int k = static_cast<int>(kFirstLeaf) - 1; k >= 0; --k) {
    const unsigned c = 2 * static_cast<unsigned>(k) + 2;
    t.nodeChild[k] = static_cast<int16_t>(c);
    t.nodeWeight[k] = static_cast<uint16_t>(t.nodeWeight[c] + t.nodeWeight[c - 1]);
    t.nodeParent[c] = static_cast<uint16_t>(k);
    t.nodeParent[c - 1] = static_cast<uint16_t>(k);
  }
  t.nodeParent[kRoot] = 0;

  // Blocks: the leaves form one, led by node 313; an internal node joins the
  // block behind it when it weighs the same, and then leads it.
  const uint16_t leaves = takeBlock();
  for (unsigned node = kFirstLeaf; node < kNodeCount; ++node) t.nodeBlock[node] = leaves;
  t.blockLeader[leaves] = static_cast<uint16_t>(kFirstLeaf);
  for (int k = static_cast<int>(kFirstLeaf) - 1; k >= 0; --k) {
    if (t.nodeWeight[k] == t.nodeWeight[k + 1]) {
      t.nodeBlock[k] = t.nodeBlock[k + 1];
    } else {
      t.nodeBlock[k] = takeBlock();
    }
    t.blockLeader[t.nodeBlock[k]] = static_cast<uint16_t>(k);
  }
}

void AdaptiveCoder::updateTree(unsigned symbol) {
  Tree& t = tree;
  if (t.nodeWeight[kRoot] == kRescaleWeight) rescaleTree();
  // The root is alone in its block and takes no further part.
  ++t.nodeWeight[kRoot];

  unsigned n = t.symbolNode[symbol];
  while (n != kRoot) {
    const uint16_t block = t.nodeBlock[n];
    const unsigned leader = t.blockLeader[block];
    if (leader != n) {
      // A higher-ranked node of the same weight exists: the leader.  n takes
      // its place, which is never an ancestor of n (every ancestor weighs
      // more), and the leader's successor leads the block from now on.
      t.blockLeader[block] = static_cast<uint16_t>(leader + 1);
      exchange(n, leader);
      n = leader;
    } else if (t.nodeBlock[n + 1] == block) {
      t.blockLeader[block] = static_cast<uint16_t>(n + 1);
    } else {
      // n is alone in its block, which stands for the new weight from now
      // on, unless that weight joins n to the block in front.
      const uint16_t weight = ++t.nodeWeight[n];
      if (weight == t.nodeWeight[n - 1]) {
        returnBlock(block);
        t.nodeBlock[n] = t.nodeBlock[n - 1];
      }
      n = t.nodeParent[n];
      continue;
    }
    // n has left its block at the front: it grows into the block in front
    // (as its last member) or into a fresh one of its own.
    const uint16_t weight = ++t.nodeWeight[n];
    if (weight == t.nodeWeight[n - 1]) {
      t.nodeBlock[n] = t.nodeBlock[n - 1];
    } else {
      const uint16_t fresh = takeBlock();
      t.nodeBlock[n] = fresh;
      t.blockLeader[fresh] = static_cast<uint16_t>(n);
    }
    n = t.nodeParent[n];
  }
}

void AdaptiveCoder::rescaleTree() {
  Tree& t = tree;
  topStale = true;

  // Compaction: the j-th leaf met moves to position j with its weight
  // halved, rounded up; every block goes back to the pool at its leader.
  unsigned j = 0;
  for (unsigned k = 0; k < kNodeCount; ++k) {
    const uint16_t block = t.nodeBlock[k];
    if (t.blockLeader[block] == k) returnBlock(block);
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

  // Relink parents and leaves, and form the blocks: runs of equal weight.
  for (unsigned k = 0; k < kNodeCount; ++k) {
    const int16_t c = t.nodeChild[k];
    if (c > 0) {
      t.nodeParent[c] = static_cast<uint16_t>(k);
      t.nodeParent[c - 1] = static_cast<uint16_t>(k);
    } else {
      t.symbolNode[~c] = static_cast<uint16_t>(k);
    }
    if (k > 0 && t.nodeWeight[k] == t.nodeWeight[k - 1]) {
      t.nodeBlock[k] = t.nodeBlock[k - 1];
    } else {
      const uint16_t fresh = takeBlock();
      t.nodeBlock[k] = fresh;
      t.blockLeader[fresh] = static_cast<uint16_t>(k);
    }
  }
}

}  // namespace brimle::decoders::m10
