/*
 * Keeps one running total of pixel bytes against a limit worked out at the first query and fixed
 * from then on. Each successful reservation needs a release of the same size.
 */
#include "core/os/image_memory.h"

#include <unistd.h>

#include <cstdlib>

namespace {

uint64_t gInUse = 0;

uint64_t DefaultBudget() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return uint64_t{1} << 30;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) / 4;
}

}  // namespace

uint64_t ImageMemoryBudget() {
  static const uint64_t budget = [] {
    if (const char* env = std::getenv("XT_PIXMAP_MEMORY_MB"); env && *env) {
      uint64_t mb = std::strtoull(env, nullptr, 10);
      if (mb) return mb << 20;
    }
    return DefaultBudget();
  }();
  return budget;
}

bool ReserveImageMemory(uint64_t bytes) {
  // The total never passes the limit, so this subtraction cannot wrap; a sum with a huge request
  // could.
  if (bytes > ImageMemoryBudget() - gInUse) return false;
  gInUse += bytes;
  return true;
}

void ReleaseImageMemory(uint64_t bytes) { gInUse = bytes < gInUse ? gInUse - bytes : 0; }

uint64_t ImageMemoryInUse() { return gInUse; }
