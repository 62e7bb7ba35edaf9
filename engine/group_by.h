// Grouping of result rows with aggregate functions and group filters, single aggregates over a
// whole result, and the removal of duplicate keys.
#ifndef ENGINE_GROUP_BY_H_
#define ENGINE_GROUP_BY_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/result_set.h"

namespace engine {

// Aggregate kinds.
enum : uint32_t {
  kAggNone = 0,
  kAggCount = 1,
  kAggSum = 2,
  kAggAverage = 3,
  kAggMax = 4,
  kAggMin = 5,
  kAggDistinct = 6,
  kAggFirst = 7,
  kAggLast = 8,
};
struct tAggregate {
  uint32_t kind = 0;
  uint32_t column = 0;  // column code
};
// A filter of group rows (grouping values, then one value per function) or of row
// identifiers (null once per group after its rows): 1 keeps, 0 drops, negative breaks.
using tGroupFilter = int (*)(intptr_t data, const uint8_t* row);

tZnResult znGroupBy(tReqResult* result, const std::vector<uint32_t>& group_columns,
                    std::unique_ptr<tReqResult>* group_rows, std::unique_ptr<tReqResult>* selected,
                    tGroupFilter group_filter, intptr_t group_data, tGroupFilter row_filter,
                    intptr_t row_data, const std::vector<tAggregate>& functions);
// One aggregate of `kind` (1..8) over all rows; `value` gets 4 (counts), 8 (sums and averages,
// an 8-byte real, whole numbers added up in 64 bits) or the column's bytes.
int32_t znCalcKeyValues(tReqResult* result, uint32_t column, uint32_t kind,
                        std::vector<uint8_t>& value);
tZnResult znDistinctResults(std::unique_ptr<tReqResult>& out, tReqResult* result,
                            const std::vector<uint32_t>& key_columns);
tZnResult znDistinctResultsByCount(std::unique_ptr<tReqResult>& out, tReqResult* result,
                                   const std::vector<uint32_t>& key_columns, uint32_t lowest,
                                   uint32_t highest);

}  // namespace engine

#endif  // ENGINE_GROUP_BY_H_
