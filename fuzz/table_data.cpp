// The data file ".ZDT": header, storage kinds, the record template, header copy and trailer.
#include <cstdint>

#include "engine/table.h"
#include "fuzz/table_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunTable(engine::kTfData, data, size);
  return 0;
}
