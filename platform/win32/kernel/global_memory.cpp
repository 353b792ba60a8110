// Global memory: blocks with a header that records their size, so that
// the clipboard and its readers never look past the end of a block. And the
// process heap, which is the C library's.
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/win32/kernel.h"

namespace {

constexpr uint32_t kMagic = 0x474D454Du;  // "GMEM"

struct alignas(16) BlockHeader {
  uint64_t size;
  uint32_t magic;
  uint32_t locks;
};
static_assert(sizeof(BlockHeader) == 16);

BlockHeader* HeaderOf(HGLOBAL memory) {
  if (!memory) return nullptr;
  auto* h = reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(memory) - sizeof(BlockHeader));
  return h->magic == kMagic ? h : nullptr;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (bytes > SIZE_MAX - sizeof(BlockHeader) - 16) {
    SetLastError(8);
    return nullptr;
  }
  size_t total = sizeof(BlockHeader) + (bytes ? bytes : 1);
  auto* h = static_cast<BlockHeader*>((flags & GMEM_ZEROINIT) ? std::calloc(1, total) : std::malloc(total));
  if (!h) {
    SetLastError(8);
    return nullptr;
  }
  h->size = bytes;
  h->magic = kMagic;
  h->locks = 0;
  return h + 1;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  BlockHeader* h = HeaderOf(memory);
  if (!h) return memory;  // not a block: handed back as the failure
  h->magic = 0;
  std::free(h);
  return nullptr;
}

LPVOID GlobalLock(HGLOBAL memory) {
  BlockHeader* h = HeaderOf(memory);
  if (!h) return nullptr;
  ++h->locks;
  return memory;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  BlockHeader* h = HeaderOf(memory);
  if (!h || !h->locks) return FALSE;
  return --h->locks != 0;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  BlockHeader* h = HeaderOf(memory);
  return h ? static_cast<SIZE_T>(h->size) : 0;
}

HANDLE GetProcessHeap() { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x68656170)); }

SIZE_T HeapCompact(HANDLE heap, DWORD) {
  if (heap != GetProcessHeap()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Freed blocks stay with the C library (a large bitmap's bits among them,
  // once its threshold for separate mappings has risen past their size):
  // the free pages in the middle of the heap go back too, not only its top.
  return static_cast<SIZE_T>(malloc_trim(0));
}
