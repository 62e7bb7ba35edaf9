// Engine entries over result sets as wholes: transfer along a field link, the least or
// greatest value of a field, bringing a result up to date, reading access, value arrays made
// into results, projection onto columns, the change log read from a position, the log length
// behind a result, logic between results of different states and the cache limits.
#ifndef ENGINE_RESULT_OPS_H_
#define ENGINE_RESULT_OPS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/result_set.h"
#include "engine/table.h"
#include "engine/virtual_array.h"

namespace engine {

class tZnContext;

// What "BCHZBKRTV" carries to the user-info handler before a transfer.
struct tInfo_TransferRSet {
  std::unique_ptr<tReqResult>* out = nullptr;
  bool use_log = false;
  const tReqResult* source = nullptr;
  int target_field = 0;
  const tReqResult* target = nullptr;
  int source_field = 0;
};

// The rows of `source` (bit set) whose field `source_field` value occurs as the value of
// `target_field` in a row of `target` (bit set, or a value array of one column).
tZnResult znTransferRSet(std::unique_ptr<tReqResult>& out, bool use_log, tReqResult* source,
                         int target_field, tReqResult* target, int source_field);
// Forces the walk of the transfer (1 target values looked up, 2 source values looked up,
// 3 both merged; 0 the usual choice); for tests.
void TEST_ForceTransferWalk(int walk);

// The greatest (direction 0) or least (otherwise) value of `field` among the rows, not beyond
// `bound` when given: the record number of its row (0 when none); `value` gets the value.
int32_t znMinMaxSubSearch(tReqResult* result, int field, int direction, std::vector<uint8_t>& value,
                          const void* bound);

// `result` brought to the table's present state: the rows still alive. `old` (or none) gives
// the structure of the out.
tZnResult znSyncResults(std::unique_ptr<tReqResult>& out, tReqResult* old, tReqResult* result);
// 1 when the table changed since the result's snapshot, 0 when not, or a negative result.
tZnResult znIsResultObsolete(tReqResult* result);
// `first` and `second` brought to one state, then combined as znLogicResults does.
tZnResult znLogicSyncResults(std::unique_ptr<tReqResult>& out, tReqResult* first,
                             tReqResult* second, int operation);

// --- Reading access ------------------------------------------------------------------------
// Columns 0 .. last of the list.
tZnResult znOpenResults(tReqResult* result, const uint32_t* columns, int last);
// Every element of every table, in table order.
tZnResult znOldOpenResults(tReqResult* result);
tZnResult znCloseResults(tReqResult* result);
// 1 open, 0 closed, -5 without a result.
tZnResult znIsResultOpen(const tReqResult* result);
// Origin 0 absolute, 1 relative, 2 from the end; in rows.
tZnResult znSeekResults(tReqResult* result, int64_t position, int origin);
// To the row of record `row` (a bit set) or equal to the `row` bytes; `found` tells.
tZnResult znLSeekResults(tReqResult* result, const void* row, bool& found);
// Up to `count` rows; the rows read.
int32_t znReadResults(tReqResult* result, void* buffer, int32_t count);
// Whole source items into `length` bytes; the bytes read.
int32_t znLReadResults(tReqResult* result, void* buffer, int32_t length);
// The open reader's row length; the source item's length.
int32_t znResultsItemLen(const tReqResult* result);
int32_t znLResultsItemLen(const tReqResult* result);
struct tResItemParm {
  uint32_t length = 0;
  uint32_t offset = 0;
  uint16_t type = 0;
  std::string name;  // at most 10 characters
};
tZnResult znLResultsItemParm(const tReqResult* result, std::vector<tResItemParm>& out);
tZnResult znResultsTables(const tReqResult* result, std::vector<tTableHandle>& out);

// --- Value arrays as results ---------------------------------------------------------------
struct tZnVArray {
  std::unique_ptr<tVArray> items;
  int64_t count = 0;
};
tZnResult znCreateVArray(tZnContext* context, std::unique_ptr<tZnVArray>& out, uint32_t item_length,
                         uint32_t count);
tZnResult znWriteVArray(tZnVArray* array, const void* items, uint32_t count);
void znClearVArray(std::unique_ptr<tZnVArray>& array);
// A bit set takes the items as record numbers; any other result takes them as its rows. The
// array is freed.
tZnResult znVArrayToResults(std::unique_ptr<tZnVArray>& array, tReqResult* result);

// The rows of `result` projected onto columns 0 .. last.
tZnResult znTransformResult(tReqResult* result, const uint32_t* columns, int last,
                            std::unique_ptr<tReqResult>& out);

// Change items (record number, then its image's handle or 0 for a deletion; 8 bytes each)
// from log position `position` on; the position advances. Answers the bytes delivered.
int32_t znReadTableChanges(tTableHandle table, int64_t& position, void* buffer, int32_t length);
// The log end of the result's snapshot.
int32_t znGetDiffLength(const tReqResult* result);

// The table manager's image and pool limits and the page cache size (KB); zeros for a
// context that manages no tables.
void znGetCacheLimits(tZnContext* context, uint32_t limits[3]);

}  // namespace engine

#endif  // ENGINE_RESULT_OPS_H_
