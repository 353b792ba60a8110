// The server's heap: size-class pools for small requests and a first-fit
// arena over reserved virtual memory for the rest. Every subsystem allocates
// through these four calls (and the OrDie forms, which end the server).
#pragma once

#include <cstddef>
#include <cstdint>

void* Xalloc(size_t n);
void XallocFree(void* p);
void* XallocResize(void* p, size_t n);
void* XallocOrDie(int64_t n);
void* XallocResizeOrDie(void* p, int64_t n);
// Zero-filled allocation; the multiplication is checked.
void* XallocZeroed(size_t count, size_t size);

void InitMemoryArena();
void ArenaTrim();
// ArenaTrim that leaves the lowest `bytes` of the free pages in place,
// where the next objects are placed first, until the next trim.
void ArenaTrimKeeping(uint64_t bytes);
// What the trim timer runs (ArmArenaTrimTimer, wait.h).
void RunArenaTrimTimer();
int XallocStatistics(uint64_t* committed, uint64_t* uncommitted);

// The arena's reserved size, a setting of ours (default 1 GB of address
// space, committed on demand). Takes effect only before InitMemoryArena; the
// environment variable XT_ARENA_MB sets it too.
void SetArenaReserveBytes(uint64_t bytes);

// Typed helpers for C++ callers.
template <typename T>
inline T* XallocArray(size_t count) {
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(Xalloc(count * sizeof(T)));
}
template <typename T>
inline T* XallocResizeArray(T* p, size_t count) {
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(XallocResize(p, count * sizeof(T)));
}
