// The server allocator.
//
// Small requests (1..200 bytes) come from seven size-class pools, each carved
// from its own 1 MB slab of a reserved region and grown in batches of cells.
// Larger requests are served first-fit, in address order from the rover,
// from an arena of reserved address space whose pages are committed on
// demand. The arena's upper half is held back and opened once, the first
// time an allocation would otherwise fail.
//
// The arena's free blocks are kept in a tree by address (xalloc_free_tree),
// coalesced with their free neighbours of the same committed state as they
// are freed, so that no operation walks the arena. Freeing never returns
// pages to the system: it only asks for a trim, which the trim timer runs,
// decommitting the free pages in one batch.
//
// On this 64-bit build every payload is 16-byte aligned: arena headers take
// 16 bytes (a 32-bit size-and-flags word, the free block's tree node, then
// padding) and pool cells are rounded up to a multiple of 16, while each
// class still serves the request sizes of its nominal cell size.
#include "core/os/xalloc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/os/log.h"
#include "core/os/wait.h"
#include "core/os/xalloc_free_tree.h"
#include "core/os/xalloc_internal.h"
#include "platform/win32/kernel.h"

namespace xalloc_detail {
namespace {

constexpr uint32_t kInUse = 1;
constexpr uint32_t kCommitted = 2;
constexpr uint32_t kEndMarker = kInUse | kCommitted;  // size 0
constexpr size_t kSlab = 0x100000;
constexpr int kClasses = 7;

struct ClassSpec {
  uint32_t nominal;  // the requests it serves go up to this size
  uint32_t initial;  // cells made at start-up
  uint32_t growth;   // cells added per growth
};
constexpr ClassSpec kClassTable[kClasses] = {
    {8, 512, 512},    {16, 2048, 2048}, {32, 256, 512},  {40, 1024, 1024},
    {72, 2048, 1024}, {136, 1024, 512}, {200, 512, 512},
};

struct SmallBlockPool {
  uint8_t* slabBase;
  uint8_t* nextUncommitted;
  void* freeList;
  uint32_t nominal;
  uint32_t stride;  // physical cell size
  size_t committed;
  uint32_t growCount;
  uint32_t flags;  // bit 0: exhausted
};

struct State {
  bool initialised = false;
  size_t pageSize = 4096;
  // pools
  uint8_t* smallRegion = nullptr;
  SmallBlockPool pools[kClasses];
  uint8_t sizeIndex[kPoolLimit + 1];
  // arena
  uint8_t* base = nullptr;
  uint64_t reserved = 0;  // bytes of address space
  uint64_t size = 0;      // usable bytes (both halves when there is a reserve)
  bool hasReserve = false;
  uint8_t* rover = nullptr;
  uint64_t freeBytes = 0;  // freed since the last trim
  bool reserveReleased = false;
  bool trimPending = false;
  uint64_t decommits = 0;
  uint64_t commits = 0;
  // The free pages a trim kept resident although their blocks count as
  // uncommitted: page-aligned offsets [lo, hi), in address order, valid
  // until the next trim. Committing within them needs no call.
  struct HeldRange {
    uint32_t lo, hi;
  };
  static constexpr size_t kMaxHeld = 256;
  HeldRange held[kMaxHeld];
  size_t heldCount = 0;
  FreeTree tree;
};

State S;
uint64_t gRequestedArena = 1ull << 30;
bool gReserveFailsForTest = false;

inline uint32_t& Hdr(uint8_t* b) { return *reinterpret_cast<uint32_t*>(b); }
// A free block's tree node, in the header after the size word.
inline uint32_t& NodeOf(uint8_t* b) { return *reinterpret_cast<uint32_t*>(b + 4); }
// The size of the block before (0 for the first), so that a freed block
// finds its neighbour without a search. End markers carry it too.
inline uint32_t& PrevSize(uint8_t* b) { return *reinterpret_cast<uint32_t*>(b + 8); }
inline uint32_t SizeOf(uint32_t h) { return h & ~3u; }

// Writes a block's header, and its size into the next block's.
inline void SetBlock(uint8_t* b, uint64_t size, uint32_t flags) {
  Hdr(b) = static_cast<uint32_t>(size) | flags;
  PrevSize(b + size) = static_cast<uint32_t>(size);
}

inline size_t RoundUp(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }
inline uint32_t Off(const uint8_t* b) { return static_cast<uint32_t>(b - S.base); }
inline uint8_t* At(uint32_t off) { return S.base + off; }

// Whether the pages after the one holding `from` (a block's header, on a
// committed page) up to from + len all lie in one range a trim kept.
bool HeldCovers(const uint8_t* from, size_t len) {
  if (!S.heldCount) return false;
  const uint64_t page = S.pageSize;
  const uint64_t lo = (static_cast<uint64_t>(from - S.base) & ~(page - 1)) + page;
  const uint64_t hi = RoundUp(static_cast<uint64_t>(from - S.base) + len, page);
  if (hi <= lo) return false;
  size_t a = 0, b = S.heldCount;  // the last range starting at or below lo
  while (b - a > 1) {
    size_t m = (a + b) / 2;
    (S.held[m].lo <= lo ? a : b) = m;
  }
  return S.held[a].lo <= lo && hi <= S.held[a].hi;
}

bool Commit(uint8_t* from, size_t len) {
  uint8_t* end = S.base + S.reserved;
  if (from + len > end) len = static_cast<size_t>(end - from);
  if (HeldCovers(from, len)) return true;
  ++S.commits;
  return VirtualAlloc(from, len, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

bool InArena(const void* p) {
  auto* q = static_cast<const uint8_t*>(p);
  return S.base && q >= S.base + kHeader && q < S.base + S.size;
}

bool PoolGrow(SmallBlockPool& pool) {
  if (pool.flags & 1) return false;
  size_t bytes = static_cast<size_t>(pool.growCount) * pool.stride;
  if (pool.committed + bytes >= kSlab) {
    size_t cells = (kSlab - 1 - pool.committed) / pool.stride;
    bytes = cells * pool.stride;
    pool.flags |= 1;
  }
  if (bytes == 0) {
    pool.flags |= 1;
    return false;
  }
  if (!VirtualAlloc(pool.nextUncommitted, bytes, MEM_COMMIT, PAGE_READWRITE)) {
    pool.flags |= 1;
    return false;
  }
  uint8_t* cell = pool.nextUncommitted;
  size_t cells = bytes / pool.stride;
  for (size_t i = 0; i + 1 < cells; ++i) *reinterpret_cast<void**>(cell + i * pool.stride) = cell + (i + 1) * pool.stride;
  *reinterpret_cast<void**>(cell + (cells - 1) * pool.stride) = nullptr;
  pool.freeList = cell;
  pool.nextUncommitted += bytes;
  pool.committed += bytes;
  return true;
}

inline bool IsFree(uint32_t h) { return SizeOf(h) != 0 && !(h & kInUse); }

// Makes [b, b + size) a free block with the given committed state, joined
// with its free neighbours of the same state. Returns the joined block's
// header, or null when no tree node could be had (the block then stays
// marked in use: lost, but never handed out twice).
uint8_t* AddFreeBlock(uint8_t* b, uint64_t size, uint32_t committed) {
  uint8_t* next = b + size;
  uint32_t nh = Hdr(next);
  uint32_t nextNode = 0;
  if (IsFree(nh) && (nh & kCommitted) == committed && size + SizeOf(nh) <= 0xFFFFFFF0u) {
    nextNode = NodeOf(next);
    size += SizeOf(nh);
  }
  if (uint32_t ps = PrevSize(b)) {
    uint8_t* pb = b - ps;
    uint32_t ph = Hdr(pb);
    if (IsFree(ph) && (ph & kCommitted) == committed && ps + size <= 0xFFFFFFF0u) {
      if (nextNode) FreeTreeRemove(S.tree, nextNode);
      uint64_t joined = ps + size;
      SetBlock(pb, joined, committed);
      FreeTreeUpdate(S.tree, NodeOf(pb), Off(pb), static_cast<uint32_t>(joined), committed != 0);
      return pb;
    }
  }
  // Joined with the next block only, the block takes over its node: nothing
  // lies between them in address order.
  uint32_t n = nextNode;
  if (n)
    FreeTreeUpdate(S.tree, n, Off(b), static_cast<uint32_t>(size), committed != 0);
  else
    n = FreeTreeInsert(S.tree, Off(b), static_cast<uint32_t>(size), committed != 0);
  if (!n) {
    LogPrintf("Xalloc: no room to keep a free block of %llu bytes\n", static_cast<unsigned long long>(size));
    SetBlock(b, size, kInUse | kCommitted);
    return nullptr;
  }
  SetBlock(b, size, committed);
  NodeOf(b) = n;
  return b;
}

void RemoveFreeBlock(uint8_t* b) { FreeTreeRemove(S.tree, NodeOf(b)); }

// A free block's start moved up or its size changed, its neighbours staying.
void ReplaceFreeBlock(uint32_t node, uint8_t* b, uint64_t size, uint32_t committed) {
  SetBlock(b, size, committed);
  NodeOf(b) = node;
  FreeTreeUpdate(S.tree, node, Off(b), static_cast<uint32_t>(size), committed != 0);
}

void InitArenaBlocks() {
  Commit(S.base, S.pageSize);
  uint64_t lower = S.hasReserve ? S.size / 2 : S.size;
  if (S.hasReserve) {
    Commit(S.base + lower, kHeader);
    Hdr(S.base + lower) = kEndMarker;
  }
  Commit(S.base + S.size, kHeader);
  Hdr(S.base + S.size) = kEndMarker;
  // One free, uncommitted block up to the first end.
  PrevSize(S.base) = 0;
  AddFreeBlock(S.base, lower, 0);
  S.rover = S.base;
  S.freeBytes = 0;
}

void ReserveArena() {
  // Block sizes live in a 32-bit word, so each half stays below 2 GB.
  uint64_t want = gRequestedArena;
  if (want > (1ull << 31)) want = 1ull << 31;
  if (want < (1ull << 21)) want = 1ull << 21;
  want &= ~static_cast<uint64_t>(kSlab - 1);
  void* p = nullptr;
  if (!gReserveFailsForTest) p = VirtualAlloc(nullptr, want + kHeader, MEM_RESERVE, PAGE_NOACCESS);
  if (p) {
    S.base = static_cast<uint8_t*>(p);
    S.reserved = want + kHeader;
    S.size = want;
    S.hasReserve = true;
  } else {
    uint64_t halfSize = want / 2;
    p = VirtualAlloc(nullptr, halfSize + kHeader, MEM_RESERVE, PAGE_NOACCESS);
    if (!p) return;  // every request will fail; callers decide
    S.base = static_cast<uint8_t*>(p);
    S.reserved = halfSize + kHeader;
    S.size = halfSize;
    S.hasReserve = false;
  }
  // Every free block takes at least kMinSplit bytes.
  if (!FreeTreeInit(S.tree, S.size / kMinSplit + 2)) {
    VirtualFree(S.base, S.reserved, MEM_RELEASE);
    S.base = nullptr;
    return;
  }
  InitArenaBlocks();
}

void InitPools() {
  S.smallRegion = static_cast<uint8_t*>(VirtualAlloc(nullptr, kClasses * kSlab, MEM_RESERVE, PAGE_NOACCESS));
  if (!S.smallRegion) return;
  uint32_t prev = 0;
  for (int i = 0; i < kClasses; ++i) {
    SmallBlockPool& pool = S.pools[i];
    pool.slabBase = S.smallRegion + static_cast<size_t>(i) * kSlab;
    pool.nextUncommitted = pool.slabBase;
    pool.freeList = nullptr;
    pool.nominal = kClassTable[i].nominal;
    pool.stride = static_cast<uint32_t>(RoundUp(kClassTable[i].nominal, kAlign));
    pool.committed = 0;
    pool.flags = 0;
    pool.growCount = kClassTable[i].initial;
    PoolGrow(pool);
    pool.growCount = kClassTable[i].growth;
    for (uint32_t n = prev + 1; n <= pool.nominal; ++n) S.sizeIndex[n] = static_cast<uint8_t>(i);
    prev = pool.nominal;
  }
}

// First fit in address order from the rover, wrapping to the base: the
// free block of at least `want` bytes (committed when asked) is taken,
// split, and committed as needed. Returns its header or null.
uint8_t* ArenaAllocate(uint64_t want, bool needCommitted) {
  if (!S.base) return nullptr;
  if (want > 0xFFFFFFF0u) {
    S.rover = S.base;
    return nullptr;
  }
  uint32_t w = static_cast<uint32_t>(want);
  // Most often the block at the rover (just freed, or the rest of the last
  // split) is the one: the first at or after the rover.
  uint32_t node = 0;
  uint32_t rh = Hdr(S.rover);
  if (IsFree(rh) && SizeOf(rh) >= w && (!needCommitted || (rh & kCommitted))) {
    uint32_t n = NodeOf(S.rover);
    if (n && n <= S.tree.bump && S.tree.nodes[n].off == Off(S.rover) && S.tree.nodes[n].size == SizeOf(rh))
      node = n;
  }
  if (!node) node = FreeTreeFirstFit(S.tree, Off(S.rover), w, needCommitted);
  if (!node && S.rover != S.base) node = FreeTreeFirstFit(S.tree, 0, w, needCommitted);
  if (!node) {
    S.rover = S.base;
    return nullptr;
  }
  const FreeNode& fn = S.tree.nodes[node];
  uint8_t* b = At(fn.off);
  uint64_t size = fn.size;
  uint32_t committed = fn.committed ? kCommitted : 0;
  if (size < want + kMinSplit) {
    // The rest would be too small for a block: take it all.
    if (!committed && !Commit(b, size + kHeader)) return nullptr;
    RemoveFreeBlock(b);
    SetBlock(b, size, kInUse | kCommitted);
    S.rover = b + size;
    return b;
  }
  if (committed) {
    SetBlock(b, want, kInUse | kCommitted);
    ReplaceFreeBlock(node, b + want, size - want, kCommitted);
  } else {
    // Commit what is asked for and at most 8 pages more (the headers that
    // follow are written only once their pages are committed).
    uint64_t eight = 8 * S.pageSize;
    uint64_t big = want > eight ? want : eight;
    uint64_t l = size < big ? size : big;
    if (l > want && l - want < kMinSplit) l = want;
    if (l >= size - kMinSplit) {
      if (!Commit(b, size + kHeader)) return nullptr;
      RemoveFreeBlock(b);
      SetBlock(b, want, kInUse | kCommitted);
      AddFreeBlock(b + want, size - want, kCommitted);
    } else {
      if (!Commit(b, l + kHeader)) return nullptr;
      SetBlock(b, want, kInUse | kCommitted);
      if (l == want) {
        ReplaceFreeBlock(node, b + want, size - want, 0);
      } else {
        // A committed rest up to l, then the uncommitted rest.
        ReplaceFreeBlock(node, b + want, l - want, kCommitted);
        if (!AddFreeBlock(b + l, size - l, 0)) {
          // No node for it: one uncommitted rest instead.
          ReplaceFreeBlock(node, b + want, size - want, 0);
        }
      }
    }
  }
  S.rover = b + want;
  return b;
}

void ReleaseArenaReserve() {
  if (S.reserveReleased) return;
  S.reserveReleased = true;
  if (!S.hasReserve) return;
  uint64_t half = S.size / 2;
  Hdr(S.base + half) = kInUse;  // the end marker goes
  AddFreeBlock(S.base + half, half, 0);
  S.freeBytes += half;
  S.rover = S.base;
}

void RequestTrim() {
  S.trimPending = true;
  ArmArenaTrimTimer();
}

inline uint64_t ArenaBlockFor(size_t n) { return RoundUp(n, kAlign) + kHeader; }

}  // namespace

void Init() {
  if (S.initialised) return;
  S.initialised = true;
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  S.pageSize = si.dwPageSize ? si.dwPageSize : 4096;
  if (const char* env = getenv("XT_ARENA_MB"); env && *env) {
    uint64_t mb = strtoull(env, nullptr, 10);
    if (mb) gRequestedArena = mb << 20;
  }
  ReserveArena();
  InitPools();
}

void* Alloc(size_t n) {
  if (n == 0) return nullptr;
  if (!S.initialised) Init();
  if (n <= kPoolLimit && S.smallRegion) {
    SmallBlockPool& pool = S.pools[S.sizeIndex[n]];
    if (!pool.freeList && !(pool.flags & 1)) PoolGrow(pool);
    if (pool.freeList) {
      void* cell = pool.freeList;
      pool.freeList = *static_cast<void**>(cell);
      return cell;
    }
  }
  if (n > 0xFFFFFFFFu - 2 * kHeader) return nullptr;
  uint64_t want = ArenaBlockFor(n);
  uint8_t* b = ArenaAllocate(want, true);
  if (!b) b = ArenaAllocate(want, false);
  if (!b && !S.reserveReleased) {
    ReleaseArenaReserve();
    b = ArenaAllocate(want, false);
  }
  return b ? b + kHeader : nullptr;
}

bool IsPoolCell(const void* p) {
  auto* q = static_cast<const uint8_t*>(p);
  return S.smallRegion && q >= S.smallRegion && q < S.smallRegion + kClasses * kSlab;
}

int PoolClassOf(const void* p) {
  if (!IsPoolCell(p)) return -1;
  return static_cast<int>((static_cast<const uint8_t*>(p) - S.smallRegion) / kSlab);
}

void Free(void* p) {
  if (!p) return;
  if (IsPoolCell(p)) {
    SmallBlockPool& pool = S.pools[PoolClassOf(p)];
    *static_cast<void**>(p) = pool.freeList;
    pool.freeList = p;
    return;
  }
  if (!InArena(p)) {
    LogPrintf("XallocFree: %p is not a block of the server heap", p);
    return;
  }
  uint8_t* b = static_cast<uint8_t*>(p) - kHeader;
  uint32_t h = Hdr(b);
  if (!(h & kInUse) || SizeOf(h) == 0) {
    LogPrintf("XallocFree: %p freed twice", p);
    return;
  }
  uint64_t size = SizeOf(h);
  S.freeBytes += size;
  uint8_t* joined = AddFreeBlock(b, size, h & kCommitted);
  S.rover = S.reserveReleased || !joined ? S.base : joined;
  if (size - kHeader >= kTrimBlock || S.freeBytes > kTrimTotal) RequestTrim();
}

void* Resize(void* p, size_t n) {
  if (!p) return Alloc(n);
  if (n == 0) {
    Free(p);
    return nullptr;
  }
  if (IsPoolCell(p)) {
    SmallBlockPool& pool = S.pools[PoolClassOf(p)];
    if (pool.nominal >= n) return p;
    void* q = Alloc(n);
    if (!q) return nullptr;
    std::memcpy(q, p, pool.stride);
    Free(p);
    return q;
  }
  if (!InArena(p)) return nullptr;
  if (n > 0xFFFFFFFFu - 2 * kHeader) return nullptr;
  uint8_t* b = static_cast<uint8_t*>(p) - kHeader;
  uint64_t have = SizeOf(Hdr(b));
  uint64_t want = ArenaBlockFor(n);
  if (want <= have) {
    if (have - want < kMinSplit) return p;
    SetBlock(b, want, kInUse | kCommitted);
    S.freeBytes += have - want;
    uint8_t* rest = AddFreeBlock(b + want, have - want, kCommitted);
    S.rover = rest ? rest : S.base;
    return p;
  }
  uint8_t* next = b + have;
  uint32_t nh = Hdr(next);
  uint64_t nsize = SizeOf(nh);
  if (IsFree(nh) && have + nsize >= want) {
    uint64_t rest = have + nsize - want;
    uint32_t node = NodeOf(next);
    if (rest < kMinSplit) {
      if (!(nh & kCommitted) && !Commit(b, have + nsize + kHeader)) return nullptr;
      FreeTreeRemove(S.tree, node);
      SetBlock(b, have + nsize, kInUse | kCommitted);
      if (S.rover == next) S.rover = b + have + nsize;
    } else {
      if (!(nh & kCommitted) && !Commit(b, want + kHeader)) return nullptr;
      SetBlock(b, want, kInUse | kCommitted);
      ReplaceFreeBlock(node, b + want, rest, nh & kCommitted);
      S.freeBytes += rest;
      if (S.rover == next) S.rover = b + want;
    }
    return p;
  }
  void* q = Alloc(n);
  if (!q) return nullptr;
  std::memcpy(q, p, have - kHeader);
  Free(p);
  return q;
}

void Trim(uint64_t keep) {
  if (!S.base) return;
  S.rover = S.base;
  // The lowest `keep` bytes of the free pages stay where they are, where
  // the next objects are placed first; the rest go back. The blocks of the
  // pages kept count as uncommitted all the same and join their neighbours,
  // so that the placement is what it would be without them, and the next
  // trim that keeps nothing gives them back. Their ranges are recorded, so
  // that committing them again makes no call. First the pages an earlier
  // trim kept, then every committed free block's; the tree finds them
  // without a walk.
  State::HeldRange before[State::kMaxHeld];
  const size_t heldBefore = S.heldCount;
  std::copy(S.held, S.held + heldBefore, before);
  S.heldCount = 0;
  uint64_t kept = 0;
  auto give = [&](uintptr_t lo, uintptr_t hi) {
    if (hi > lo && kept < keep && S.heldCount < State::kMaxHeld) {
      uint64_t held = hi - lo < keep - kept ? hi - lo : RoundUp(keep - kept, S.pageSize);
      kept += held;
      S.held[S.heldCount++] = {Off(reinterpret_cast<uint8_t*>(lo)), Off(reinterpret_cast<uint8_t*>(lo + held))};
      lo += held;
    }
    if (hi > lo) {
      VirtualFree(reinterpret_cast<void*>(lo), hi - lo, MEM_DECOMMIT);
      ++S.decommits;
    }
  };
  // The uncommitted free blocks over the ranges kept before: what of them
  // is still free is resident (the rest of such a block never was).
  uint32_t from = 0;
  size_t r = 0;
  while (uint32_t node = r < heldBefore ? FreeTreeFirstFit(S.tree, from, 1, false) : 0) {
    const FreeNode& fn = S.tree.nodes[node];
    from = fn.off + fn.size;
    if (fn.committed) continue;
    const uint32_t lo = static_cast<uint32_t>(RoundUp(fn.off + kHeader, S.pageSize));
    const uint32_t hi = from & ~static_cast<uint32_t>(S.pageSize - 1);
    for (; r < heldBefore && before[r].hi <= lo; ++r) {
    }
    for (size_t q = r; q < heldBefore && before[q].lo < hi; ++q)
      give(reinterpret_cast<uintptr_t>(At(std::max(lo, before[q].lo))),
           reinterpret_cast<uintptr_t>(At(std::min(hi, before[q].hi))));
  }
  from = 0;
  while (uint32_t node = FreeTreeFirstFit(S.tree, from, 1, true)) {
    uint8_t* b = At(S.tree.nodes[node].off);
    uint64_t size = S.tree.nodes[node].size;
    uintptr_t lo = RoundUp(reinterpret_cast<uintptr_t>(b) + kHeader, S.pageSize);
    uintptr_t hi = (reinterpret_cast<uintptr_t>(b) + size) & ~static_cast<uintptr_t>(S.pageSize - 1);
    give(lo, hi);
    FreeTreeRemove(S.tree, node);
    uint8_t* joined = AddFreeBlock(b, size, 0);
    from = joined ? Off(joined) + SizeOf(Hdr(joined)) : Off(b) + static_cast<uint32_t>(size);
  }
  // Both passes went up in address order; the ranges of the second go
  // among the first's.
  std::sort(S.held, S.held + S.heldCount, [](const State::HeldRange& a, const State::HeldRange& b) { return a.lo < b.lo; });
  S.freeBytes = 0;
  S.trimPending = false;
}

void Statistics(uint64_t* committed, uint64_t* uncommitted) {
  uint64_t c = 0, u = 0;
  // To the first end: the lower half until the reserve is open.
  for (uint8_t* b = S.base; b;) {
    uint32_t h = Hdr(b);
    uint64_t size = SizeOf(h);
    if (size == 0) break;
    (h & kCommitted ? c : u) += size;
    b += size;
  }
  if (committed) *committed = c;
  if (uncommitted) *uncommitted = u;
}

size_t BlockSize(const void* p) {
  if (!InArena(p)) return 0;
  return SizeOf(Hdr(const_cast<uint8_t*>(static_cast<const uint8_t*>(p)) - kHeader));
}

size_t UsableSize(const void* p) {
  if (IsPoolCell(p)) return S.pools[PoolClassOf(p)].nominal;
  size_t b = BlockSize(p);
  return b ? b - kHeader : 0;
}

bool ReserveReleased() { return S.reserveReleased; }
uint64_t ArenaSize() { return S.size; }
bool TrimPending() { return S.trimPending; }
uint64_t DecommitCount() { return S.decommits; }
uint64_t CommitCount() { return S.commits; }
uint8_t* ArenaBase() { return S.base; }
uint64_t RoverOffset() { return S.base ? static_cast<uint64_t>(S.rover - S.base) : 0; }

size_t ListFreeBlocks(FreeBlockInfo* out, size_t max) {
  size_t n = 0;
  for (uint32_t i = FreeTreeFirst(S.tree); i; i = FreeTreeNext(S.tree, i), ++n)
    if (n < max) out[n] = {S.tree.nodes[i].off, S.tree.nodes[i].size, S.tree.nodes[i].committed != 0};
  return n;
}

bool CheckArena() {
  if (!S.base) return true;
  if (!FreeTreeCheck(S.tree)) return false;
  uint64_t freeBlocks = 0;
  uint8_t* limit = S.base + S.size;
  uint32_t prevFree = 0;  // the previous block's free state and committed bit, or 0
  uint32_t expect = FreeTreeFirst(S.tree);
  uint64_t prevSize = 0;
  for (uint8_t* b = S.base;;) {
    if (b > limit) return false;
    uint32_t h = Hdr(b);
    uint64_t size = SizeOf(h);
    if (PrevSize(b) != prevSize) return false;
    prevSize = size;
    if (size == 0) {
      if (b == limit) break;
      if (S.hasReserve && !S.reserveReleased && b == S.base + S.size / 2) break;
      return false;
    }
    if (size % kAlign || b + size > limit) return false;
    uint32_t freeState = 0;
    if (!(h & kInUse)) {
      // Its node, in address order, and no free neighbour of the same kind.
      const FreeNode& fn = S.tree.nodes[expect];
      if (!expect || NodeOf(b) != expect || fn.off != Off(b) || fn.size != size ||
          (fn.committed != 0) != ((h & kCommitted) != 0))
        return false;
      freeState = 4 | (h & kCommitted);
      if (freeState == prevFree) return false;
      expect = FreeTreeNext(S.tree, expect);
      ++freeBlocks;
    } else if (!(h & kCommitted)) {
      return false;
    }
    prevFree = freeState;
    b += size;
  }
  return expect == 0 && freeBlocks == S.tree.count;
}

void ReinitForTest(uint64_t arenaBytes, bool reserveFails) {
  if (S.base) VirtualFree(S.base, S.reserved, MEM_RELEASE);
  if (S.smallRegion) VirtualFree(S.smallRegion, kClasses * kSlab, MEM_RELEASE);
  FreeTreeRelease(S.tree);
  S = State{};
  gRequestedArena = arenaBytes;
  gReserveFailsForTest = reserveFails;
  Init();
  gReserveFailsForTest = false;
}

}  // namespace xalloc_detail

void SetArenaReserveBytes(uint64_t bytes) { xalloc_detail::gRequestedArena = bytes; }

// The arena's own trim, also in builds that route Xalloc to malloc (where
// only the allocator's tests use the arena). A trim made since the timer
// was armed (a reset's, which keeps the lowest free pages for the next
// generation) has done what it was armed for.
void RunArenaTrimTimer() {
  if (xalloc_detail::TrimPending()) xalloc_detail::Trim(0);
}

#if XT_ALLOC_MALLOC
// Sanitizer builds: every block is a malloc block, so AddressSanitizer sees
// each one.
void* Xalloc(size_t n) { return n ? std::malloc(n) : nullptr; }
void XallocFree(void* p) { std::free(p); }
void* XallocResize(void* p, size_t n) {
  if (n == 0) {
    std::free(p);
    return nullptr;
  }
  return std::realloc(p, n);
}
void InitMemoryArena() {}
void ArenaTrim() {}
void ArenaTrimKeeping(uint64_t) {}
int XallocStatistics(uint64_t* committed, uint64_t* uncommitted) {
  if (committed) *committed = 0;
  if (uncommitted) *uncommitted = 0;
  return 0;
}
#else
void* Xalloc(size_t n) { return xalloc_detail::Alloc(n); }
void XallocFree(void* p) { xalloc_detail::Free(p); }
void* XallocResize(void* p, size_t n) { return xalloc_detail::Resize(p, n); }
void InitMemoryArena() { xalloc_detail::Init(); }
void ArenaTrim() { xalloc_detail::Trim(0); }
void ArenaTrimKeeping(uint64_t bytes) { xalloc_detail::Trim(bytes); }
int XallocStatistics(uint64_t* committed, uint64_t* uncommitted) {
  xalloc_detail::Statistics(committed, uncommitted);
  return 0;
}
#endif

void* XallocOrDie(int64_t n) {
  if (n <= 0) return nullptr;
  uint64_t rounded = (static_cast<uint64_t>(n) + 3) & ~3ull;
  void* p = rounded > SIZE_MAX ? nullptr : Xalloc(static_cast<size_t>(rounded));
  if (!p) FatalServerError("Out of memory");
  return p;
}

void* XallocResizeOrDie(void* p, int64_t n) {
  if (n <= 0) {
    LogPrintf("XallocResizeOrDie: size %lld refused", static_cast<long long>(n));
    FatalServerError("Out of memory");
  }
  void* q = XallocResize(p, static_cast<size_t>(n));
  if (!q) FatalServerError("Out of memory");
  return q;
}

void* XallocZeroed(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) return nullptr;
  size_t n = count * size;
  void* p = Xalloc(n ? n : 1);
  if (p) std::memset(p, 0, n ? n : 1);
  return p;
}
