// Batch additions and modifications of a table's records through its change log: records
// come from a callback, go to ".ZDR" and ".ZDN" through buffered writers, and unique keys
// are checked once at the end by merging the batch's sorted values with sorted streams of
// the untouched records' values (dup_recs_stream.h).
//
// Each batch holds the change-log head lock from its first read of the log state to the
// write of the log head; a batch that fails restores the state it started from, so what it
// wrote beyond that state stays outside the log.
#ifndef ENGINE_BATCH_UPDATES_H_
#define ENGINE_BATCH_UPDATES_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/batch_changes.h"
#include "engine/result_set.h"
#include "engine/table.h"

namespace engine {

// Rewrites the records of a result set (type 1 or 3): the callback gets each whole record
// with its number; above 0 the changed record is written (its number stays), 0 leaves it,
// below 0 breaks off. Any low flag bits but kBatchNoUniqueCheck make a duplicate fail the
// batch with -25. -42 when the log grew since the result set was made.
tZnResult znModifyRecords(tReqResult* result, uint32_t flags, tRecordCallback callback, void* user);
tZnResult amModifyRecords(tReqResult* result, uint32_t flags, tRecordCallback callback, void* user);

// Adds the records the callback fills (a zeroed buffer with the next number and surrogate
// value); 0 from the callback ends, and so do `count` records when it is not 0. Low flag bits
// 0: a duplicate fails the batch with -25; 1 or 3: duplicates are added and deleted at once
// (copied into "PROBLEM" first under kBatchCopyRejects; a failed copy fails the batch).
// Answers the records rejected, or a negative result.
int32_t znAddRecords(tTableHandle handle, uint32_t count, uint32_t flags, tRecordCallback callback,
                     void* user);
int32_t amAddRecords(tTableHandle handle, uint32_t count, uint32_t flags, tRecordCallback callback,
                     void* user);

// An appending writer of one log part that writes whole buffers. It writes nothing when it
// goes: what is buffered reaches the file only through Flush(), which callers must call first.
class tBatchLogWriter {
 public:
  tBatchLogWriter(tDBFile* file, int64_t position, size_t buffer_size)
      : file_(file), position_(position), capacity_(buffer_size) {
    buffer_.reserve(buffer_size);
  }
  tZnResult Append(const uint8_t* bytes, size_t n);
  // Writes what is buffered and flushes the file to the device.
  tZnResult Flush();

 private:
  tZnResult WriteOut();
  tDBFile* file_;
  int64_t position_;
  size_t capacity_;
  std::vector<uint8_t> buffer_;
};

// The writers of a batch: versions at the end of ".ZDR" (`next_place` the place the first one
// takes) and entries at the end of ".ZDN". `count` 0: unknown.
tZnResult CreateBatchLogArray(tTab& table, uint32_t count,
                              std::unique_ptr<tBatchLogWriter>& versions, uint32_t& next_place,
                              std::unique_ptr<tBatchLogWriter>& entries);

}  // namespace engine

#endif  // ENGINE_BATCH_UPDATES_H_
