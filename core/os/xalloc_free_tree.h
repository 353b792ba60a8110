// The arena's free blocks, ordered by address in a treap whose nodes also
// keep the largest block, and the largest committed block, of their subtree.
// Address-ordered first fit and the trim's search for committed blocks are
// then O(log n) in the number of free blocks instead of a walk over the
// arena.
//
// Nodes live in an array of their own (reserved address space, committed as
// it fills), so that a free block's pages may be decommitted; index 0 means
// none. Offsets and sizes are bytes from the arena base.
#pragma once

#include <cstdint>

namespace xalloc_detail {

// 32 bytes, two to a cache line; the treap priority is a hash of the index.
struct FreeNode {
  uint32_t left, right, parent;
  uint32_t off;
  uint32_t size;
  uint32_t committed;     // 1 when the block's pages are committed
  uint32_t maxAll;        // largest block in the subtree
  uint32_t maxCommitted;  // largest committed block in the subtree, 0 when none
};
static_assert(sizeof(FreeNode) == 32);

struct FreeTree {
  FreeNode* nodes = nullptr;  // nodes[0] is unused
  uint64_t reservedBytes = 0;
  uint32_t capacity = 0;   // usable node indices: 1..capacity
  uint32_t committedTo = 0;  // nodes[1..committedTo] are committed
  uint32_t bump = 0;       // highest index handed out so far
  uint32_t freeList = 0;   // reusable nodes, linked through left
  uint32_t root = 0;
  uint32_t count = 0;      // nodes in the tree
};

// Reserves room for maxNodes nodes; false when no address space is left.
bool FreeTreeInit(FreeTree& t, uint64_t maxNodes);
void FreeTreeRelease(FreeTree& t);

// Adds a node; 0 when no node memory could be committed.
uint32_t FreeTreeInsert(FreeTree& t, uint32_t off, uint32_t size, bool committed);
void FreeTreeRemove(FreeTree& t, uint32_t n);
// Changes a node in place; its offset must keep its place among the others.
void FreeTreeUpdate(FreeTree& t, uint32_t n, uint32_t off, uint32_t size, bool committed);

// The first node at or after offset `from` of at least `want` bytes
// (committed when committedOnly), or 0.
uint32_t FreeTreeFirstFit(const FreeTree& t, uint32_t from, uint32_t want, bool committedOnly);
// In address order: the first node, and the node after n (0 at the end).
uint32_t FreeTreeFirst(const FreeTree& t);
uint32_t FreeTreeNext(const FreeTree& t, uint32_t n);

// Checks order, links, heap order and the subtree maxima (for tests).
bool FreeTreeCheck(const FreeTree& t);

}  // namespace xalloc_detail
