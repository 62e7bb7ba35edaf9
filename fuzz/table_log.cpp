// The change log ".ZDN": counts, entries and the transaction identifier.
#include <cstdint>

#include "engine/table.h"
#include "fuzz/table_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunTable(engine::kTfLog, data, size);
  return 0;
}
