// Joins of two tables' results on equal field values, and links that extend a result of
// several tables by one more table through the pairs of a two-table result.
#ifndef ENGINE_TABLE_JOIN_H_
#define ENGINE_TABLE_JOIN_H_

#include <cstdint>
#include <memory>

#include "engine/result_set.h"

namespace engine {

// Join kinds: keep the unmatched rows of the first side, of the second side.
enum : int { kJoinFirstOuter = 0x01, kJoinSecondOuter = 0x02 };
// A joined result whose sides were swapped.
inline constexpr uint32_t kResSwapped = 0x40;

// Any of the three outs may be null, not all. Joined rows are (first, second) record handles,
// 0 for a missing side; when the sides were swapped the result's tables and pairs are in the
// swapped order and it carries kResSwapped.
tZnResult znTablesJoin(std::unique_ptr<tReqResult>* joined, std::unique_ptr<tReqResult>* first_rows,
                       std::unique_ptr<tReqResult>* second_rows, int kind, int second_field,
                       tReqResult* second, int first_field, tReqResult* first);

// Mode bits: rows of the left result without a partner, rows of the link result without one.
enum : int { kLinkLeftOuter = 1, kLinkRightOuter = 2 };
tZnResult znTablesLink(std::unique_ptr<tReqResult>& out, tReqResult* left, tReqResult* link,
                       int mode, bool drop_shared);

}  // namespace engine

#endif  // ENGINE_TABLE_JOIN_H_
