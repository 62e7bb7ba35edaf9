// The shared page cache's paged pool "PPool" as another process may leave it: the fuzzed
// bytes become the allocation area's file (its header, counts, descriptors, index, slot and
// object tables) while this process holds the pool, and pages are then read through it.
#include <cstdint>

#include "fuzz/page_cache_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunCache("PPool_A", data, size);
  return 0;
}
