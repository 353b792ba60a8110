// The budget of the memory that holds pixels for clients: the bits of every
// pixmap (as a bitmap or swapped out) from its creation to its end. Past the
// budget a new pixmap is refused and its request answered BadAlloc, rather
// than one client making the machine run out. The budget is a setting of
// ours, XT_PIXMAP_MEMORY_MB; by default a quarter of the physical memory.
#pragma once

#include <cstdint>

// Takes `bytes` from the budget; false (and nothing taken) past it.
bool ReserveImageMemory(uint64_t bytes);
void ReleaseImageMemory(uint64_t bytes);
uint64_t ImageMemoryInUse();
uint64_t ImageMemoryBudget();
