// Per-call arrays of the drawing code: on the stack for the sizes requests
// carry, from the allocator beyond.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/os/xalloc.h"

template <typename T, size_t N = 256>
struct Scratch {
  // 16-byte aligned, as the allocator's blocks are.
  alignas(16) T local[N];
  T* p;
  explicit Scratch(int64_t n) : p(n <= static_cast<int64_t>(N) ? local : XallocArray<T>(static_cast<size_t>(n))) {}
  ~Scratch() {
    if (p != local) XallocFree(p);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};
