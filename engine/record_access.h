// Single-record access: reading one record by number or by handle, writing one record (new,
// or a new version of an existing one) into the change log with its unique keys checked,
// and converting between record numbers and handles.
//
// A record handle is where the current version of a record lies: without kImageAddress the
// record number in the constant part, with it the 1-based place of a version in ".ZDR".
#ifndef ENGINE_RECORD_ACCESS_H_
#define ENGINE_RECORD_ACCESS_H_

#include <cstdint>
#include <vector>

#include "engine/result_set.h"
#include "engine/table.h"

namespace engine {

// Reads record `number` as the result set's snapshot (or the current log head) sees it.
int32_t znReadRecord(tReqResult* result, tTableHandle handle, uint32_t number, uint8_t* buffer);
tZnResult znReadRecordByHandle(tTableHandle handle, uint32_t record_handle, uint8_t* buffer);
tZnResult amReadOneRecord(tTab& table, uint32_t record_handle, uint8_t* buffer);
// Reads record `number` as the snapshot sees it; -45 when it is deleted there, -44 beyond its
// records.
tZnResult amReadRecordIn(tTab& table, tPhoto& photo, uint32_t number, uint8_t* buffer);

// Writes the record in `buffer` (its number in the first three bytes; below 1 a new record).
// With `fields` only the listed field numbers are taken from the buffer, the others kept
// (zero for a new record). The new version's handle, or a negative result (-25 for a
// duplicate unique key, nothing written). The buffer gets the record's number back.
int32_t znRecordUpdate(tTableHandle handle, uint8_t* buffer, const std::vector<int>* fields);
int32_t amRecordUpdate(tTableHandle handle, uint8_t* buffer, const std::vector<int>* fields);

tZnResult znHandleFromRecNo(tReqResult* result, tTableHandle handle, uint32_t number,
                            uint32_t& record_handle);
int32_t znRecNoFromHandle(tTableHandle handle, uint32_t record_handle);

// -25 when a live record other than `number` holds one of the record's unique-key values
// that differ from `current` (all of them when there is no current version).
tZnResult SearchDuplicates(tTab& table, const tLogState& state, const uint8_t* record,
                           const uint8_t* current, uint32_t number);

}  // namespace engine

#endif  // ENGINE_RECORD_ACCESS_H_
