// The raw append of one change to a table's log, without the key checks of the record
// routines: for the engine's own tests and benchmarks, which build logs with it. Everything
// else changes records through znRecordUpdate, znRecordDelete and the batch routines.
#ifndef ENGINE_TABLE_LOG_INTERNAL_H_
#define ENGINE_TABLE_LOG_INTERNAL_H_

#include <cstdint>

#include "engine/table.h"

namespace engine {

// Appends one change to the log under amLockDiffHead: a new record (number 0: the next
// one), a changed record (its number), or with a null `record` the deletion of `number`.
// The record's first three bytes get its number. Answers the new image's position (1-based)
// or 0 for a deletion, or a negative result: a record that is deleted or beyond the log
// gives -45 or -44, as the record routines answer, and nothing is written.
int32_t amLogAppend(tTab& table, uint32_t number, uint8_t* record);

}  // namespace engine

#endif  // ENGINE_TABLE_LOG_INTERNAL_H_
