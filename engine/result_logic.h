// Result sets as wholes: set logic (and, or, exclusive or, and not), the complement within the
// live records, the kind of a result, and sorting by columns.
#ifndef ENGINE_RESULT_LOGIC_H_
#define ENGINE_RESULT_LOGIC_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/result_set.h"

namespace engine {

enum : int { kLogicAnd = 1, kLogicOr = 2, kLogicXor = 3, kLogicAndNot = 4 };
inline constexpr int kZnObsoleteOperand = 42;

// `out` may hold one of the operands (bit sets are then combined in place) or be empty (a
// new result copying the first's structure).
tZnResult znLogicResults(std::unique_ptr<tReqResult>& out, tReqResult* first, tReqResult* second,
                         int operation);
// The live records of the table that are not rows of `result`; `out` may hold `result`.
tZnResult znNotResults(std::unique_ptr<tReqResult>& out, tReqResult* result);
// 0 none, 1 bit set, 2 joined rows, 3 sorted handles, 4 value array, 5 joined rows marked 0x80.
int znResultsType(const tReqResult* result);

// A sort column: element number (negative: descending) and the table's index in the result.
struct tSortColumn {
  int16_t element = 0;
  uint16_t table = 0;
};
// A caller's comparison of two source items.
using tItemCompare = int (*)(intptr_t data, const void* a, const void* b);
tZnResult znSortResultsByUser(std::unique_ptr<tReqResult>& out, tReqResult* result,
                              const std::vector<tSortColumn>& columns, tItemCompare compare,
                              intptr_t data);
inline tZnResult znSortResults(std::unique_ptr<tReqResult>& out, tReqResult* result,
                               const std::vector<tSortColumn>& columns) {
  return znSortResultsByUser(out, result, columns, nullptr, 0);
}

}  // namespace engine

#endif  // ENGINE_RESULT_LOGIC_H_
