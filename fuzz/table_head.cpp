// The head ".ZNB": element descriptors, key kinds and lengths, passwords.
#include <cstdint>

#include "engine/table.h"
#include "fuzz/table_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunTable(engine::kTfHead, data, size);
  return 0;
}
