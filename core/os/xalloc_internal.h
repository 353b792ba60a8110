// The pool and arena allocator behind Xalloc, visible for its tests. When
// the build routes Xalloc to malloc (sanitizer builds) these still exist and
// are tested directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xalloc_detail {

constexpr size_t kAlign = 16;        // payload alignment on this build
constexpr size_t kHeader = 16;       // block header (a 32-bit word, padded)
constexpr size_t kMinSplit = 32;     // smallest rest worth a block of its own
constexpr size_t kPoolLimit = 200;   // requests up to this go to the pools
constexpr size_t kTrimBlock = 102400;      // a freed payload this large trims
constexpr size_t kTrimTotal = 1024000;     // as does this much freed since

void* Alloc(size_t n);
void Free(void* p);
void* Resize(void* p, size_t n);
// Gives back the free pages but the lowest `keep` bytes of them, which the
// next trim that keeps nothing gives back.
void Trim(uint64_t keep = 0);
void Statistics(uint64_t* committed, uint64_t* uncommitted);
void Init();

// Tests: start over with a fresh arena of the given reserved size; when
// reserveFails is set the full reservation is refused, as a system without
// that much address space would.
void ReinitForTest(uint64_t arenaBytes, bool reserveFails);
bool IsPoolCell(const void* p);
int PoolClassOf(const void* p);      // -1 for arena blocks
size_t BlockSize(const void* p);     // arena block size including header
size_t UsableSize(const void* p);    // bytes the caller may use
bool ReserveReleased();
uint64_t ArenaSize();
// A trim was asked for by a free and waits for the trim timer.
bool TrimPending();
// Decommit calls made by trims so far.
uint64_t DecommitCount();
// Commit calls made to the system so far (committing pages a trim kept
// makes none).
uint64_t CommitCount();
uint8_t* ArenaBase();
uint64_t RoverOffset();
// The free blocks in address order (offsets from the arena base); returns
// their number, filling at most max entries.
struct FreeBlockInfo {
  uint64_t offset;
  uint64_t size;
  bool committed;
};
size_t ListFreeBlocks(FreeBlockInfo* out, size_t max);
// Walks the arena and its free-block tree and checks both agree; returns
// false on corruption.
bool CheckArena();

}  // namespace xalloc_detail
