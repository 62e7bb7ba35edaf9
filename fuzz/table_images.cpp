// The change log's record images ".ZDR".
#include <cstdint>

#include "engine/table.h"
#include "fuzz/table_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunTable(engine::kTfImages, data, size);
  return 0;
}
