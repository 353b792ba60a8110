// The server allocator.
//
// Small requests (1..200 bytes) come from seven size-class pools, each carved
// from its own 1 MB slab of a reserved region and grown in batches of cells.
// Larger requests are served first-fit from an arena of reserved address
// space whose pages are committed on demand and decommitted by ArenaTrim.
// The arena's upper half is held back and opened once, the first time an
// allocation would otherwise fail.
//
// On this 64-bit build every payload is 16-byte aligned: arena headers take
// 16 bytes (a 32-bit size-and-flags word, then padding) and pool cells are
// rounded up to a multiple of 16, while each class still serves the request
// sizes of its nominal cell size.
#include "core/os/xalloc.h"

#include <cstdlib>
#include <cstring>

#include "core/os/log.h"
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
  uint64_t freeCount = 0;
  uint64_t freeBytes = 0;
  bool reserveReleased = false;
};

State S;
uint64_t gRequestedArena = 1ull << 30;
bool gReserveFailsForTest = false;

inline uint32_t& Hdr(uint8_t* b) { return *reinterpret_cast<uint32_t*>(b); }
inline uint32_t SizeOf(uint32_t h) { return h & ~3u; }

inline size_t RoundUp(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }

bool Commit(uint8_t* from, size_t len) {
  uint8_t* end = S.base + S.reserved;
  if (from + len > end) len = static_cast<size_t>(end - from);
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

void InitArenaBlocks() {
  Commit(S.base, S.pageSize);
  if (S.hasReserve) {
    uint64_t half = S.size / 2;
    Hdr(S.base) = static_cast<uint32_t>(half);  // free, uncommitted
    Commit(S.base + half, kHeader);
    Hdr(S.base + half) = kEndMarker;
    Commit(S.base + S.size, kHeader);
    Hdr(S.base + S.size) = kEndMarker;
  } else {
    Hdr(S.base) = static_cast<uint32_t>(S.size);
    Commit(S.base + S.size, kHeader);
    Hdr(S.base + S.size) = kEndMarker;
  }
  S.rover = S.base;
  S.freeCount = 1;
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

// Walks from the rover for a free block of at least `want` bytes, merging
// runs of free blocks as it goes. Returns the block's header or null.
uint8_t* ArenaAllocate(uint64_t want, bool needCommitted) {
  if (!S.base) return nullptr;
  uint8_t* b = S.rover;
  uint64_t examined = 0;
  int wraps = 0;
  for (;;) {
    uint32_t h = Hdr(b);
    uint64_t size = SizeOf(h);
    if (size == 0) {
      // An end: the arena's, or the held-back upper half's. Back to the base;
      // a second wrap means every block has been seen.
      if (++wraps >= 2) {
        S.rover = S.base;
        return nullptr;
      }
      b = S.base;
      continue;
    }
    if (h & kInUse) {
      b += size;
      continue;
    }
    ++examined;
    uint32_t committed = h & kCommitted;
    for (;;) {
      uint8_t* next = b + size;
      uint32_t nh = Hdr(next);
      if (SizeOf(nh) == 0 || (nh & kInUse) || (nh & kCommitted) != committed) break;
      if (size + SizeOf(nh) > 0xFFFFFFF0u) break;
      if (S.rover == next) S.rover = b;
      size += SizeOf(nh);
      if (S.freeCount) --S.freeCount;
    }
    Hdr(b) = static_cast<uint32_t>(size) | committed;
    if (size >= want && (!needCommitted || committed)) {
      // Take it.
      if (size < want + kMinSplit) {
        if (!committed && !Commit(b, size + kHeader)) return nullptr;
        Hdr(b) = static_cast<uint32_t>(size) | kInUse | kCommitted;
        S.rover = b + size;
        if (S.freeCount) --S.freeCount;
        return b;
      }
      if (committed) {
        Hdr(b) = static_cast<uint32_t>(want) | kInUse | kCommitted;
        Hdr(b + want) = static_cast<uint32_t>(size - want) | kCommitted;
        S.rover = b + want;
        return b;
      }
      uint64_t eight = 8 * S.pageSize;
      uint64_t l = size < (want > eight ? want : eight) ? size : (want > eight ? want : eight);
      if (l > want && l - want < kMinSplit) l = want;
      if (l >= size - kMinSplit) {
        if (!Commit(b, size + kHeader)) return nullptr;
        Hdr(b + want) = static_cast<uint32_t>(size - want) | kCommitted;
      } else {
        if (!Commit(b, l + kHeader)) return nullptr;
        if (l == want) {
          Hdr(b + want) = static_cast<uint32_t>(size - want);
        } else {
          Hdr(b + want) = static_cast<uint32_t>(l - want) | kCommitted;
          Hdr(b + l) = static_cast<uint32_t>(size - l);
          ++S.freeCount;
        }
      }
      Hdr(b) = static_cast<uint32_t>(want) | kInUse | kCommitted;
      S.rover = b + want;
      return b;
    }
    if (examined >= S.freeCount) {
      S.rover = S.base;
      return nullptr;
    }
    b += size;
  }
}

void ReleaseArenaReserve() {
  if (S.reserveReleased) return;
  S.reserveReleased = true;
  if (!S.hasReserve) return;
  uint64_t half = S.size / 2;
  Hdr(S.base + half) = static_cast<uint32_t>(half);  // free, uncommitted
  S.freeBytes += half;
  ++S.freeCount;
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
  Hdr(b) = h & ~kInUse;
  S.rover = S.reserveReleased ? S.base : b;
  ++S.freeCount;
  if (size - kHeader >= kTrimBlock || S.freeBytes > kTrimTotal) Trim();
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
    Hdr(b) = static_cast<uint32_t>(want) | kInUse | kCommitted;
    Hdr(b + want) = static_cast<uint32_t>(have - want) | kCommitted;
    ++S.freeCount;
    S.freeBytes += have - want;
    S.rover = b + want;
    return p;
  }
  uint8_t* next = b + have;
  uint32_t nh = Hdr(next);
  uint64_t nsize = SizeOf(nh);
  if (nsize && !(nh & kInUse) && have + nsize >= want) {
    uint64_t rest = have + nsize - want;
    if (rest < kMinSplit) {
      if (!(nh & kCommitted) && !Commit(b, have + nsize + kHeader)) return nullptr;
      Hdr(b) = static_cast<uint32_t>(have + nsize) | kInUse | kCommitted;
      if (S.freeCount) --S.freeCount;
      if (S.rover == next) S.rover = b + have + nsize;
    } else {
      if (!(nh & kCommitted) && !Commit(b, want + kHeader)) return nullptr;
      Hdr(b) = static_cast<uint32_t>(want) | kInUse | kCommitted;
      Hdr(b + want) = static_cast<uint32_t>(rest) | (nh & kCommitted);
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

void Trim() {
  if (!S.base) return;
  ArenaAllocate(0xFFFFFFF0u, false);
  for (uint8_t* b = S.base;;) {
    uint32_t h = Hdr(b);
    uint64_t size = SizeOf(h);
    if (size == 0) break;
    if (!(h & kInUse)) {
      uintptr_t from = RoundUp(reinterpret_cast<uintptr_t>(b) + kHeader, S.pageSize);
      uintptr_t to = (reinterpret_cast<uintptr_t>(b) + size) & ~static_cast<uintptr_t>(S.pageSize - 1);
      if (to > from) VirtualFree(reinterpret_cast<void*>(from), to - from, MEM_DECOMMIT);
      Hdr(b) = static_cast<uint32_t>(size);
    }
    b += size;
  }
  S.freeBytes = 0;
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

bool CheckArena() {
  if (!S.base) return true;
  uint64_t freeBlocks = 0;
  uint8_t* limit = S.base + S.size;
  for (uint8_t* b = S.base;;) {
    if (b > limit) return false;
    uint32_t h = Hdr(b);
    uint64_t size = SizeOf(h);
    if (size == 0) {
      if (b == limit) break;
      if (S.hasReserve && !S.reserveReleased && b == S.base + S.size / 2) break;
      return false;
    }
    if (size % kAlign || b + size > limit) return false;
    if (!(h & kInUse)) ++freeBlocks;
    b += size;
  }
  return freeBlocks == S.freeCount;
}

void ReinitForTest(uint64_t arenaBytes, bool reserveFails) {
  if (S.base) VirtualFree(S.base, S.reserved, MEM_RELEASE);
  if (S.smallRegion) VirtualFree(S.smallRegion, kClasses * kSlab, MEM_RELEASE);
  S = State{};
  gRequestedArena = arenaBytes;
  gReserveFailsForTest = reserveFails;
  Init();
  gReserveFailsForTest = false;
}

}  // namespace xalloc_detail

void SetArenaReserveBytes(uint64_t bytes) { xalloc_detail::gRequestedArena = bytes; }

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
void ArenaTrim() { xalloc_detail::Trim(); }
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
