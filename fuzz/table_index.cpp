// A key's index area in the associator: segment array, key array, record numbers and their
// CRCs, read by key searches, result sets and the table check.
#include <cstdint>
#include <vector>

#include "engine/table.h"
#include "fuzz/table_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> assoc = fuzz::AssocWithIndex(data, size);
  fuzz::RunTable(engine::kTfAssoc, assoc.data(), assoc.size());
  return 0;
}
