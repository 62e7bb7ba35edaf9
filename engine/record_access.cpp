// Reading and writing single records.
#include "engine/record_access.h"

#include <cstring>
#include <memory>

#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/file_routines.h"
#include "engine/filter_rec_ds.h"
#include "engine/log_snapshot.h"
#include "engine/result_reader.h"
#include "engine/runtime.h"

namespace engine {

namespace {

tZnResult ReadFromConst(tTab& table, uint32_t number, uint8_t* buffer) {
  if (number < 1 || number > table.ConstRecords()) return -kZnBadRecordNumber;
  // The mapped copy is tried first; without it the reader starts an asynchronous read, and DoRead
  // steps in when that did not start or has not finished.
  if (table.ReadConstMapped(number, buffer)) return 0;
  tZDTAsyncReadByNum reader(table);
  if (!reader.AsyncRead(number) || !reader.IsRead()) reader.DoRead();
  if (reader.Count() == 0) return -kZnBadRecordNumber;
  reader.Unpack(0, buffer);
  return 0;
}

// Places count from 1. Each added or changed record has one image, so the two counts together
// bound the valid places.
tZnResult ReadFromLog(tTab& table, const tLogState& state, uint32_t place, uint8_t* buffer) {
  if (place < 1 || place > state.added + state.changed) return -kZnBadRecordNumber;
  const uint32_t length = table.RecordLength();
  if (!table.ReadImageMapped(place, buffer) &&
      amReadFile(table.File(kTfImages), static_cast<int32_t>(state.ImageOffset(place, length)),
                 buffer, static_cast<int32_t>(length)) != static_cast<int32_t>(length))
    return -kZnBadRecordNumber;
  // Both ways of reading give the bytes as stored, so the decoding is done once here, with the
  // call amRecordUpdate uses before writing.
  CryptLogRecord(buffer, length, amPswdAddr(&table.DataKey()));
  return 0;
}

// The table as a read without a snapshot sees it: inside the station's transaction its own
// changes belong to it, as they do for its snapshots and its next changes; otherwise, or once
// another station cut the transaction, the head as stored.
tZnResult SeenLogState(tTab& table, tLogState& state) {
  if ((table.State() & kTsInTrans) && !(table.State() & kTsTransCut)) {
    state = table.LogState();
    return 0;
  }
  return table.ReadLogHead(state);
}

// busy is raised while amRecordUpdate works, so a second change to the same table from inside the
// first is refused.
bool ForbidsChanges(const tTab& t, bool fresh) {
  if ((t.State() & (kTsReadOnly | kTsRestricted)) || t.busy > 0) return true;
  return fresh ? (t.State() & kTsNoAdd) != 0 : (t.State() & kTsNoModify) != 0;
}

}  // namespace

// The kImageAddress bit picks the store: without it the handle is a record number in the constant
// part, with it the rest is an image place in the log. The log head is needed only for the second
// kind.
tZnResult amReadOneRecord(tTab& table, uint32_t record_handle, uint8_t* buffer) {
  if (tZnResult rc = table.Activate(); rc < 0) return rc;
  if (!(record_handle & kImageAddress)) return ReadFromConst(table, record_handle, buffer);
  tLogState state;
  if (tZnResult rc = SeenLogState(table, state); rc < 0) return rc;
  return ReadFromLog(table, state, record_handle & ~kImageAddress, buffer);
}

// number is a position in the snapshot, which amBuildDiffViles turns into an address of the same
// form as a record handle. The image is checked against the snapshot's own state, not the present
// log head.
tZnResult amReadRecordIn(tTab& table, tPhoto& photo, uint32_t number, uint8_t* buffer) {
  if (tZnResult rc = table.Activate(); rc < 0) return rc;
  if (number < 1 || number > photo.state.total) return -kZnBadRecordNumber;
  uint32_t address = 0;
  if (tZnResult rc = amBuildDiffViles(photo, number, &address); rc < 0) return rc;
  if (!(address & kImageAddress)) return ReadFromConst(table, address, buffer);
  return ReadFromLog(table, photo.state, address & ~kImageAddress, buffer);
}

tZnResult znReadRecordByHandle(tTableHandle handle, uint32_t record_handle, uint8_t* buffer) {
  return ZnEntry([&]() -> tZnResult {
    tTab* table = handle != nullptr ? *handle : nullptr;
    if (table == nullptr) return -kZnBadTableHandle;
    if (table->State() & kTsRestricted) return -kZnForbidden;
    return amReadOneRecord(*table, record_handle, buffer);
  });
}

tZnResult znHandleFromRecNo(tReqResult* result, tTableHandle handle, uint32_t number,
                            uint32_t& record_handle) {
  record_handle = 0;
  return ZnEntry([&]() -> tZnResult {
    tTab* table = nullptr;
    if (tZnResult rc = amTestTableHandle(handle, 0, table); rc < 0) return rc;
    if (table->State() & kTsRestricted) return -kZnForbidden;
    tLogState state;
    // The cast gives null when the result holds another kind of snapshot; the number is then
    // looked up in the table's state as SeenLogState gives it.
    auto* photo = result != nullptr ? dynamic_cast<tPhoto*>(result->snapshot.get()) : nullptr;
    if (photo != nullptr) {
      state = photo->state;
    } else if (tZnResult rc = SeenLogState(*table, state); rc < 0) {
      return rc;
    }
    if (number < 1 || number > state.total) return -kZnBadRecordNumber;
    return amIsRecordExist(*table, state, number, record_handle);
  });
}

// The result only decides which handle the number stands for; the read itself goes by handle and
// does not use the snapshot.
int32_t znReadRecord(tReqResult* result, tTableHandle handle, uint32_t number, uint8_t* buffer) {
  return ZnEntry([&]() -> int32_t {
    uint32_t record_handle = 0;
    if (tZnResult rc = znHandleFromRecNo(result, handle, number, record_handle); rc < 0) return rc;
    return znReadRecordByHandle(handle, record_handle, buffer);
  });
}

int32_t znRecNoFromHandle(tTableHandle handle, uint32_t record_handle) {
  // In the constant part handle and number are the same, so the value is returned without looking
  // at the table or checking its range.
  if (!(record_handle & kImageAddress)) return static_cast<int32_t>(record_handle);
  return ZnEntry([&]() -> int32_t {
    tTab* table = nullptr;
    if (tZnResult rc = amTestTableHandle(handle, 0, table); rc < 0) return rc;
    const uint32_t place = record_handle & ~kImageAddress;
    if (place < 1) return -kZnBadRecordNumber;
    uint8_t number[kRecNumSize];
    // An image begins with its record number, so only that is read. With 100-byte records, place 3
    // lies 200 bytes after the log header.
    const int64_t at = int64_t{place - 1} * table->RecordLength() + kLogHeaderSize;
    if (amReadFile(table->File(kTfImages), static_cast<int32_t>(at), number, kRecNumSize) !=
        static_cast<int32_t>(kRecNumSize))
      return -1;
    return static_cast<int32_t>(ReadRecNum(number));
  });
}

tZnResult SearchDuplicates(tTab& table, const tLogState& state, const uint8_t* record,
                           const uint8_t* current, uint32_t number) {
  std::vector<int> keys;
  for (int i = 1; i <= table.Elements(); ++i) {
    const tElemDetail& d = table.Detail(i);
    if (d.key_kind != kKeyUnique) continue;
    // A change that leaves a unique key as it was cannot add a duplicate. A new record has no
    // current version, so all its unique keys are searched.
    if (current != nullptr && d.key_compare(record + d.offset, current + d.offset) == 0) continue;
    keys.push_back(i);
  }
  if (keys.empty() || state.total == state.deleted) return 0;
  std::unique_ptr<tReqResult> live;
  if (tZnResult rc = amCreateRecPhotoSAB(nullptr, live, table); rc < 0) return rc;
  for (int k : keys) {
    const tElemDetail& d = table.Detail(k);
    std::vector<uint8_t> value(d.length);
    uint32_t found = 0;
    tFilterField field;
    field.element = k;
    field.flags = kFrAscending | kFrValue | kFrNumber;
    field.value = value.data();
    // The field points at value and found, which the loop reads after each GetNext, so both must
    // outlive ds.
    field.number = &found;
    tFilterRecDS ds(*live, {field});
    ds.LabelSeek(record + d.offset);
    while (ds.GetNext() != nullptr) {
      // The rows come in ascending key order from the sought value, so the first different key
      // ends the search.
      if (d.key_compare(value.data(), record + d.offset) != 0) break;
      // The record being changed may turn up itself and is not its own duplicate.
      if (found != number) {
        amSetErrorName(table.FullTabName());
        return -kZnDuplicateKey;
      }
    }
  }
  return 0;
}

int32_t amRecordUpdate(tTableHandle handle, uint8_t* buffer, const std::vector<int>* fields) {
  tTab* table = nullptr;
  if (tZnResult rc = amTestTableHandle(handle, 0, table); rc < 0) return rc;
  tTab& t = *table;
  const uint32_t length = t.RecordLength();
  // A number below 1 in the buffer asks for a new record; any other names the record to change.
  const uint32_t asked = ReadRecNum(buffer);
  const bool fresh = asked < 1;
  if (ForbidsChanges(t, fresh)) return -kZnForbidden;
  if (t.File(kTfLog) == nullptr || t.File(kTfImages) == nullptr) return -kZnForbidden;
  // Only the listed fields come from the buffer.
  std::vector<uint8_t> record(buffer, buffer + length);
  std::vector<bool> taken(t.Fields() + 1, fields == nullptr);
  if (fields != nullptr)
    for (int f : *fields)
      if (f >= 1 && f <= t.Fields()) taken[static_cast<size_t>(f)] = true;
  tLogState state;
  // From here the log is locked, so failures are kept in result instead of returned, and
  // exceptions are caught, to reach the unlock at the end.
  if (tZnResult rc = amLockDiffHead(t, state, true, true); rc < 0) return rc;
  ++t.busy;
  // log refers to the table's own state and is changed in place, so this copy is what a failure
  // restores. state is left alone below and keeps giving the positions from before the change.
  const tLogState saved = t.LogState();
  tLogState& log = t.LogState();
  int32_t result = 0;
  try {
    // Zeros stand in for the stored record when the record is new, so fields not taken from the
    // buffer start as zero bytes.
    std::vector<uint8_t> current(length, 0);
    uint32_t number = asked;
    if (fresh) {
      number = state.total + 1;
      if (number > kMaxRecNum || state.NextImage() > kMaxRecNum) result = -kZnLogOverflow;
    } else {
      uint32_t where = 0;
      result = amIsRecordExist(t, state, number, where);
      if (result >= 0) result = amReadOneRecord(t, where, current.data());
    }
    if (result >= 0) {
      result = 0;
      for (uint16_t f = 1; f <= t.Fields(); ++f) {
        if (taken[f]) continue;
        const tElemDetail& d = t.Detail(f);
        std::memcpy(&record[d.offset], &current[d.offset], d.length);
      }
      PosToRecNum(number, record.data());
      const uint32_t sur_at = t.SurrogateOffset();
      if (sur_at != 0) {
        // A new record takes the next value, never the last one given out.
        if (fresh) {
          PutU32(&record[sur_at], state.surrogate + 1);
          ++log.surrogate;  // given back with the state when the write fails
        } else {
          // A change keeps the stored surrogate, whatever the buffer holds.
          std::memcpy(&record[sur_at], &current[sur_at], 4);
        }
      }
      // Done before the checks, so that validation and the duplicate search see the same bytes
      // that will be stored.
      t.CanonizeFields(record.data());
      result = t.ValidRecord(record.data(), false);
    }
    if (result >= 0)
      result = SearchDuplicates(t, state, record.data(), fresh ? nullptr : current.data(), number);
    if (result >= 0) {
      // Encoded in a copy, because the plain record goes back to the caller.
      std::vector<uint8_t> image = record;
      CryptLogRecord(image.data(), length, amPswdAddr(&t.DataKey()));
      const uint32_t place = state.NextImage();
      uint8_t entry[kLogEntrySize];
      SetDiffer(entry, number, place);
      // The image is written before the entry that points to it, and the counts rise only when
      // both writes succeeded. A failure in between therefore leaves no counted entry without its
      // image.
      if (amWriteFile(t.File(kTfImages), static_cast<int32_t>(state.ImageOffset(place, length)),
                      image.data(), false, static_cast<int32_t>(length)) < 0 ||
          amWriteFile(t.File(kTfLog), static_cast<int32_t>(state.EntriesEnd()), entry, false,
                      kLogEntrySize) < 0) {
        result = -1;
      } else {
        t.KeepEntry(state.EntriesEnd(), entry);
        if (fresh) {
          ++log.total;
          ++log.added;
        } else {
          ++log.changed;
        }
        result = t.CommitLogFlushedOnUnlock() < 0 ? -1 : static_cast<int32_t>(place);
      }
    }
    // The caller gets the merged record with its number and surrogate; on an error up to this
    // point the buffer stays as it was passed in.
    if (result >= 0) std::memcpy(buffer, record.data(), length);
  } catch (const std::exception& e) {
    result = ZnCaught(e);
  }
  if (result < 0) {
    t.RollBackLog(saved);
    t.KeepEntry(-1, nullptr);
  }
  --t.busy;
  // The answer waits for the head to reach the device, the lock does not.
  if (amUnlockDiffHead(t) < 0 && result >= 0) result = -1;
  return result;
}

int32_t znRecordUpdate(tTableHandle handle, uint8_t* buffer, const std::vector<int>* fields) {
  return ZnEntry([&]() -> int32_t {
    const int32_t r = amRecordUpdate(handle, buffer, fields);
    // Turns the image place into a record handle that znReadRecordByHandle accepts; errors pass
    // through unchanged.
    return r > 0 ? static_cast<int32_t>(static_cast<uint32_t>(r) | kImageAddress) : r;
  });
}

}  // namespace engine
