// The treap of the arena's free blocks (see xalloc_free_tree.h).
#include "core/os/xalloc_free_tree.h"

#include <algorithm>

#include "platform/win32/kernel.h"

namespace xalloc_detail {

namespace {

// Keeps free blocks in a binary tree ordered by offset and balanced as a heap on a hash of the
// node index, with node memory committed in steps out of one reservation. An insert hangs the node
// in as a leaf, corrects the maxima above it and rotates it up to its heap place; a removal
// rotates the node down to a leaf and then unlinks it. First fit uses the maxima to leave out
// subtrees without a large enough block, so a change of size or commit state must end in Pull and
// PullUp. There is no lock here, and FreeTreeInit has to come before the first insert.
constexpr uint32_t kNodesPerCommit = 2048;

// Priorities from the node index: a fixed, well-mixed permutation, so that
// no random source is needed and a run is repeatable.
uint32_t Priority(uint32_t i) {
  // Odd factors and xor with a right shift can both be undone, so two indices never share a
  // priority and the strict comparisons below need no tie rule.
  uint32_t h = i * 0x9E3779B1u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// Reads the children's stored maxima without going deeper, so the children must be right already;
// callers work from the bottom up.
inline void Pull(FreeTree& t, uint32_t n) {
  FreeNode& x = t.nodes[n];
  uint32_t ma = x.size, mc = x.committed ? x.size : 0;
  if (x.left) {
    ma = std::max(ma, t.nodes[x.left].maxAll);
    mc = std::max(mc, t.nodes[x.left].maxCommitted);
  }
  if (x.right) {
    ma = std::max(ma, t.nodes[x.right].maxAll);
    mc = std::max(mc, t.nodes[x.right].maxCommitted);
  }
  x.maxAll = ma;
  x.maxCommitted = mc;
}

// Recomputes the maxima from n up, as far as they change.
void PullUp(FreeTree& t, uint32_t n) {
  for (; n; n = t.nodes[n].parent) {
    uint32_t ma = t.nodes[n].maxAll, mc = t.nodes[n].maxCommitted;
    Pull(t, n);
    // The ancestors see this node through these two maxima alone; when both stay, everything above
    // is still right.
    if (t.nodes[n].maxAll == ma && t.nodes[n].maxCommitted == mc) return;
  }
}

// Lifts x above its parent.
void Rotate(FreeTree& t, uint32_t x) {
  FreeNode* N = t.nodes;
  uint32_t p = N[x].parent, g = N[p].parent;
  if (N[p].left == x) {
    N[p].left = N[x].right;
    if (N[x].right) N[N[x].right].parent = p;
    N[x].right = p;
  } else {
    N[p].right = N[x].left;
    if (N[x].left) N[N[x].left].parent = p;
    N[x].left = p;
  }
  N[p].parent = x;
  N[x].parent = g;
  if (!g)
    t.root = x;
  else if (N[g].left == p)
    N[g].left = x;
  else
    N[g].right = x;
  // p is now a child of x, so its maxima must be ready before x reads them.
  Pull(t, p);
  Pull(t, x);
}

uint32_t NewNode(FreeTree& t) {
  if (t.freeList) {
    uint32_t n = t.freeList;
    t.freeList = t.nodes[n].left;
    return n;
  }
  if (t.bump >= t.capacity) return 0;
  // With 2048 nodes committed and handed out, index 2049 is next: the commit starts at nodes +
  // 2049 and takes in another 2048 * 32 = 65536 bytes, or fewer when capacity is nearer.
  if (t.bump + 1 > t.committedTo) {
    uint32_t to = std::min(t.capacity, t.committedTo + kNodesPerCommit);
    uint8_t* from = reinterpret_cast<uint8_t*>(t.nodes + t.committedTo + 1);
    size_t bytes = static_cast<size_t>(to - t.committedTo) * sizeof(FreeNode);
    if (!VirtualAlloc(from, bytes, MEM_COMMIT, PAGE_READWRITE)) return 0;
    t.committedTo = to;
  }
  return ++t.bump;
}

uint32_t FirstFitIn(const FreeTree& t, uint32_t n, uint32_t from, uint32_t want, bool committedOnly) {
  const FreeNode* N = t.nodes;
  while (n) {
    const FreeNode& x = N[n];
    if ((committedOnly ? x.maxCommitted : x.maxAll) < want) return 0;
    // The left subtree lies at still lower offsets, so it is skipped along with this node.
    if (x.off < from) {
      n = x.right;
      continue;
    }
    // Everything to the right is at or after `from`: the left subtree is
    // searched first, then this node, then the right subtree.
    if (uint32_t r = FirstFitIn(t, x.left, from, want, committedOnly)) return r;
    if (x.size >= want && (!committedOnly || x.committed)) return n;
    n = x.right;
  }
  return 0;
}

bool CheckSubtree(const FreeTree& t, uint32_t n, uint32_t parent, uint64_t lo, uint64_t hi, uint32_t* count) {
  if (!n) return true;
  // Indices above bump were not handed out and their memory may not be committed, so this comes
  // before the node is read.
  if (n > t.bump) return false;
  const FreeNode& x = t.nodes[n];
  if (x.parent != parent || x.off < lo || x.off >= hi) return false;
  if (parent && Priority(parent) < Priority(n)) return false;
  uint32_t ma = x.size, mc = x.committed ? x.size : 0;
  if (x.left) ma = std::max(ma, t.nodes[x.left].maxAll), mc = std::max(mc, t.nodes[x.left].maxCommitted);
  if (x.right) ma = std::max(ma, t.nodes[x.right].maxAll), mc = std::max(mc, t.nodes[x.right].maxCommitted);
  if (ma != x.maxAll || mc != x.maxCommitted) return false;
  ++*count;
  // The right subtree must start at or after this block's end, so overlaps fail: with a block at
  // 64 of 32 bytes, a right node at 80 is refused. The sum is 64 bits wide so that it cannot wrap.
  return CheckSubtree(t, x.left, n, lo, x.off, count) &&
         CheckSubtree(t, x.right, n, static_cast<uint64_t>(x.off) + x.size, hi, count);
}

}  // namespace

bool FreeTreeInit(FreeTree& t, uint64_t maxNodes) {
  t = FreeTree{};
  // Keeps maxNodes + 1 and every index within 32 bits.
  if (maxNodes > 0xFFFFFFF0u) maxNodes = 0xFFFFFFF0u;
  uint64_t bytes = (maxNodes + 1) * sizeof(FreeNode);
  void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
  if (!p) return false;
  t.nodes = static_cast<FreeNode*>(p);
  t.reservedBytes = bytes;
  t.capacity = static_cast<uint32_t>(maxNodes);
  // Node 0 stands for "none"; its page is committed with the first nodes.
  if (!VirtualAlloc(p, sizeof(FreeNode), MEM_COMMIT, PAGE_READWRITE)) {
    FreeTreeRelease(t);
    return false;
  }
  return true;
}

void FreeTreeRelease(FreeTree& t) {
  if (t.nodes) VirtualFree(t.nodes, t.reservedBytes, MEM_RELEASE);
  t = FreeTree{};
}

uint32_t FreeTreeInsert(FreeTree& t, uint32_t off, uint32_t size, bool committed) {
  uint32_t n = NewNode(t);
  if (!n) return 0;
  FreeNode& x = t.nodes[n];
  x.left = x.right = 0;
  x.off = off;
  x.size = size;
  x.committed = committed ? 1 : 0;
  uint32_t p = 0, c = t.root;
  while (c) {
    p = c;
    // An equal offset goes right.
    c = off < t.nodes[c].off ? t.nodes[c].left : t.nodes[c].right;
  }
  x.parent = p;
  if (!p)
    t.root = n;
  else if (off < t.nodes[p].off)
    t.nodes[p].left = n;
  else
    t.nodes[p].right = n;
  x.maxAll = size;
  x.maxCommitted = committed ? size : 0;
  // The new leaf's own maxima are set, so the correction starts at its parent; p is 0 for the
  // first node and nothing is done.
  PullUp(t, p);
  // Rotations keep every ancestor's set of nodes, so the maxima above stay.
  while (t.nodes[n].parent && Priority(t.nodes[n].parent) < Priority(n)) Rotate(t, n);
  ++t.count;
  return n;
}

void FreeTreeRemove(FreeTree& t, uint32_t n) {
  FreeNode* N = t.nodes;
  while (N[n].left || N[n].right) {
    // Lifting the child of higher priority keeps heap order between the two children while n
    // sinks.
    uint32_t l = N[n].left, r = N[n].right;
    Rotate(t, !l ? r : !r ? l : (Priority(l) > Priority(r) ? l : r));
  }
  uint32_t p = N[n].parent;
  if (!p)
    t.root = 0;
  else if (N[p].left == n)
    N[p].left = 0;
  else
    N[p].right = 0;
  PullUp(t, p);
  N[n].parent = 0;
  N[n].left = t.freeList;
  t.freeList = n;
  --t.count;
}

void FreeTreeUpdate(FreeTree& t, uint32_t n, uint32_t off, uint32_t size, bool committed) {
  FreeNode& x = t.nodes[n];
  x.off = off;
  x.size = size;
  x.committed = committed ? 1 : 0;
  // Its own maxima may stay while its size changed: start above it when so.
  uint32_t ma = x.maxAll, mc = x.maxCommitted;
  Pull(t, n);
  if (x.maxAll != ma || x.maxCommitted != mc) PullUp(t, x.parent);
}

uint32_t FreeTreeFirstFit(const FreeTree& t, uint32_t from, uint32_t want, bool committedOnly) {
  return FirstFitIn(t, t.root, from, want, committedOnly);
}

uint32_t FreeTreeFirst(const FreeTree& t) {
  uint32_t n = t.root;
  while (n && t.nodes[n].left) n = t.nodes[n].left;
  return n;
}

// With a right subtree the successor is its leftmost node; otherwise it is the first ancestor
// reached from a left child, or 0 when the climb ends at the root.
uint32_t FreeTreeNext(const FreeTree& t, uint32_t n) {
  const FreeNode* N = t.nodes;
  if (N[n].right) {
    n = N[n].right;
    while (N[n].left) n = N[n].left;
    return n;
  }
  while (N[n].parent && N[N[n].parent].right == n) n = N[n].parent;
  return N[n].parent;
}

bool FreeTreeCheck(const FreeTree& t) {
  uint32_t count = 0;
  return CheckSubtree(t, t.root, 0, 0, UINT64_MAX, &count) && count == t.count;
}

}  // namespace xalloc_detail
