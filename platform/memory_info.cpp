// Physical memory from sysconf, heap use from the allocator's statistics.
#include "platform/memory_info.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {
// Reports memory sizes; the one shared state is this override, atomic so that threads may set and
// read it freely, with 0 meaning none.
std::atomic<uint64_t> g_override{0};
}  // namespace

uint64_t PhysicalMemoryBytes() {
  const uint64_t given = g_override.load();
  return given != 0 ? given : MachineMemoryBytes();
}

void SetPhysicalMemoryOverride(uint64_t bytes) { g_override.store(bytes); }

uint64_t MachineMemoryBytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

uint64_t HeapBytesInUse() {
  struct mallinfo2 mi = mallinfo2();
  // Large blocks that malloc maps separately are counted only in hblkhd, so both figures are
  // needed.
  return static_cast<uint64_t>(mi.uordblks) + static_cast<uint64_t>(mi.hblkhd);
}

}  // namespace platform
