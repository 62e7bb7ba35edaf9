// The shared page cache's dictionary "DBCDict" as another process may leave it: the fuzzed
// bytes become the file (its header, group and resource records) while this process holds
// it, and objects are then read and registered through it.
#include <cstdint>

#include "fuzz/page_cache_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunCache("DBCDict", data, size);
  return 0;
}
