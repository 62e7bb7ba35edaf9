// Bulk changes of a table's records through its change log: deleting the records of a result
// set or one record, and removing records rejected for a duplicate unique key, copied on request
// into the reject table "PROBLEM" of the work directory.
//
// Every entry holds the change-log head lock from its first read of the log state to the
// write of the log head; a batch that fails restores the state it started from, so what it
// wrote beyond that state stays outside the log.
#ifndef ENGINE_BATCH_CHANGES_H_
#define ENGINE_BATCH_CHANGES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/result_set.h"
#include "engine/table.h"
#include "engine/virtual_array.h"

namespace engine {

// A record callback (of the loader too): above 0 take the record, 0 stop, below 0 break off.
using tRecordCallback = int16_t (*)(void* user, uint8_t* record);

// Flags of modify and add.
enum : uint32_t {
  kBatchNoUniqueCheck = 2,  // the two low bits
  kBatchRejectDuplicates = 1,
  kBatchCopyRejects = 0x08,
};

// The number of records deleted, or a negative result.
int32_t znDeleteRecords(tReqResult* result);
tZnResult znRecordDelete(tTableHandle handle, uint32_t number);

// Without the bracket.
int32_t AMDELETERECORDS(tReqResult* result);

// The bracket of a batch: the table activated and marked busy, its log head locked and read.
tZnResult StartBatchOperation(tTab& table, bool& locked, tLogState& state);
void FinishBatchOperation(tTab& table, bool locked);

// Writes one deletion entry {number, 0} per set bit of `bits` at `position` of ".ZDN";
// answers the entries written or the first error.
int32_t amDeleteByBits(tDBFile* zdn, tVile& bits, int64_t position);

// Deletes the `count` records of `bits` (a bit set over the table's record numbers) and, when
// `copy` is set, copies them into "PROBLEM" first: a copy that fails deletes nothing.
// `count` becomes the records deleted.
tZnResult DelAndOutDenyRecs(tTableHandle handle, tVile& bits, int32_t& count, bool copy);
// Copies the records of a type-1 result set into a new table "PROBLEM".
tZnResult OutDenyRecs(tTableHandle handle, tReqResult& result);
// Fills `rows` (room for whole records of the table) with plain records; answers the bytes
// given, 0 at the end, or a negative result.
using tRowSource = std::function<int32_t(uint8_t* rows, int32_t room)>;
// Copies the records `read` gives into a new table "PROBLEM", flushed to the device before it
// answers 0; a failure leaves no "PROBLEM".
tZnResult OutDenyRows(tTab& table, const tRowSource& read);

// The bit set of a type-1 result as bytes (record r in bit r mod 8 of byte r div 8), and the
// reverse: the bytes become the result's rows.
std::vector<uint8_t> ResultBitBytes(tReqResult& result);
tZnResult AssignBitBytes(tReqResult& result, const std::vector<uint8_t>& bytes);

// Opens a reader over a type-1 result set whose rows are whole records (number and fields).
tZnResult amOpenWholeRecords(tReqResult& result, tTab& table);

}  // namespace engine

#endif  // ENGINE_BATCH_CHANGES_H_
