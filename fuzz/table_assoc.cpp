// The associator ".ZAS": record offsets, key heads and the key indexes behind them.
#include <cstdint>

#include "engine/table.h"
#include "fuzz/table_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunTable(engine::kTfAssoc, data, size);
  return 0;
}
