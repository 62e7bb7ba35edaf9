// Searches of one table by one condition on one element (a field, a key or the record
// number), over the whole table or the rows of an earlier result: a key-index range corrected
// by the change log, a range of record numbers, or a row-by-row filter. All views are taken at
// one state of the table: the snapshot of the source result or a fresh one.
#ifndef ENGINE_KEY_SEARCH_H_
#define ENGINE_KEY_SEARCH_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/result_set.h"
#include "engine/search_condition.h"
#include "engine/table.h"

namespace engine {

// What "QFCR9J5M8" carries to the user-info handler before a search.
struct tInfo_Search {
  tTableHandle table = nullptr;
  const tReqResult* source = nullptr;
  int operation = 0;
  int element = 0;
};

// Which method the last search of the thread took; for tests that compare them.
enum class tSearchMethod { kNone, kEmpty, kAll, kRecordNumber, kKey, kFilter };
tSearchMethod LastSearchMethod();
// Forces a method where it is possible (kNone: the usual choice); for tests.
void TEST_ForceSearchMethod(tSearchMethod method);

// `x` and `y` point to values of the element (text zero-terminated; a 32-bit record number
// for element 0). Codes as tSearchData's; 0 selects every record.
tZnResult znSearch(tReqResult* source, std::unique_ptr<tReqResult>& out, tTableHandle table,
                   bool whole_table, const void* x, const void* y, int element, int operation);

// A condition of znSearch checked and prepared once (a mask compiled, values padded), for
// searches by it again and again over the table it was prepared for.
class tPreparedSearch {
 public:
  tPreparedSearch() = default;
  tPreparedSearch(const tPreparedSearch&) = delete;
  tPreparedSearch& operator=(const tPreparedSearch&) = delete;

  const tTab* table = nullptr;
  int element = 0;
  int operation = 0;
  tSearchData data;
};
// Prepares the condition of znSearch on element 1 or above (operation 0 prepares nothing:
// -50); its checks fail as znSearch's would.
tZnResult znPrepareSearch(std::unique_ptr<tPreparedSearch>& out, tTableHandle table, const void* x,
                          const void* y, int element, int operation);
// znSearch by a prepared condition of the same table. Over a source of a few rows held as their
// record numbers (not the whole table), each row is read by itself; when every row passes, the
// answer is 1 and `out` stays empty: the source is the outcome as it stands.
tZnResult znSearchPrepared(tReqResult* source, std::unique_ptr<tReqResult>& out, tTableHandle table,
                           bool whole_table, const tPreparedSearch& condition);

// A test of one row's columns (laid back to back): 1 keeps the row, 0 drops it, a negative
// answer stops the filter.
using tRowTest = int (*)(intptr_t data, const uint8_t* columns);
tZnResult znFilterRecords(std::unique_ptr<tReqResult>& out, tReqResult* source,
                          const uint32_t* columns, tRowTest test, intptr_t data, int last_column);
// The record whose element `element` equals `value`: its number (0 when none) or a negative
// result; `reference` gets its number, or its image position with bit 24 set.
int32_t znRecordByUniq(tReqResult* source, tTableHandle table, int element, uint32_t& reference,
                       const void* value);
// An empty result: with elements 0 .. last_element a value array (kind 4) of those source
// elements; else over tables 0 .. last_table a bit set (one table, `kind_flag` 0), sorted
// handles (one table, `kind_flag` not 0) or joined rows (several). With `with_snapshot` it
// takes the snapshot of `snapshot_source` or a new one of the first table.
tZnResult znCreateEmptySAB(std::unique_ptr<tReqResult>& out, const tElemDesc* elements,
                           int last_element, int kind_flag, bool with_snapshot,
                           const tReqResult* snapshot_source, int last_table,
                           const tTableHandle* tables);
// An empty one-table bit-set result with the snapshot of `source` or a new one.
tZnResult amCreateEmptySAB(std::unique_ptr<tReqResult>& out, tTab& table, const tReqResult* source);

}  // namespace engine

#endif  // ENGINE_KEY_SEARCH_H_
