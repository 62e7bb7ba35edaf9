// Batch additions and modifications with their uniqueness check.
#include "engine/batch_updates.h"

#include <algorithm>
#include <cstring>

#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/dup_recs_stream.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/file_routines.h"
#include "engine/filter_rec_ds.h"
#include "engine/log_snapshot.h"
#include "engine/runtime.h"

namespace engine {

namespace {

// Runs each batch of additions or modifications as one log operation. The am entry points check
// the operands, start the batch, save the log state, run DoAddRecords or ReadAndModify, and on a
// negative result roll back to the saved state before they finish the batch. Both workers pass
// records through the callback, append an enciphered image and an entry naming its place through
// tBatchLog, and gather unique key values on the way. The record counters rise only after the
// buffers are flushed, the gathered values are compared after that flush too, and CommitLog comes
// last.
constexpr uint32_t kLowBits = 3;
constexpr size_t kMinVersionBuffer = 65536;
constexpr size_t kMaxVersionBuffer = 4194304;
constexpr int32_t kReadBlock = 65536;
constexpr uint32_t kResSortedRows = 3;  // a sorted value array of one table's rows

// Gives the element numbers, counted from 1, that t.Detail() takes. An empty list means there is
// nothing to compare, so the batch runs without a duplicate check.
std::vector<int> UniqueKeys(tTab& t) {
  std::vector<int> keys;
  for (int i = 1; i <= t.Elements(); ++i)
    if (t.Detail(i).key_kind == kKeyUnique) keys.push_back(i);
  return keys;
}

// Sorted streams of the values of the stream's keys over the records of `rows`; the filter
// stream must outlive them.
tZnResult AttachOthers(tTab& t, tReqResult& rows, tDupRecsStream& dups,
                       std::unique_ptr<tFilterRecDS>& filter) {
  // With no other rows the batch's own values are still compared with each other; only the streams
  // to merge them with are absent.
  if (rows.row_count == 0 || dups.Keys() == 0) return 0;
  std::vector<tFilterField> fields;
  for (size_t k = 0; k < dups.Keys(); ++k) {
    tFilterField f;
    f.element = dups.Element(k);
    // Ascending order is what lets these values be merged with the sorted values of the batch.
    f.flags = kFrAscending | kFrValue;
    fields.push_back(f);
  }
  filter = std::make_unique<tFilterRecDS>(rows, std::move(fields));
  auto streams = filter->SeparateDS();
  // Stream k belongs to key k because the fields were pushed in key order above.
  for (size_t k = 0; k < dups.Keys() && k < streams.size(); ++k)
    dups.Attach(k, std::move(streams[k]));
  (void)t;
  return 0;
}

// The batch's pair of writers and the places they stand at.
struct tBatchLog {
  std::unique_ptr<tBatchLogWriter> versions, entries;
  // The image place the next Put takes; it rises by one per record, in step with the images
  // appended.
  uint32_t next_place = 0;

  // Appends {number, place} and the record, enciphered under its number.
  tZnResult Put(tTab& t, uint32_t number, const uint8_t* record) {
    const uint32_t length = t.RecordLength();
    // The cipher works on a copy: ReadAndModify still takes the key values from its record after
    // Put returns.
    image_.assign(record, record + length);
    CryptLogRecord(image_.data(), length, amPswdAddr(&t.DataKey()));
    uint8_t entry[kLogEntrySize];
    SetDiffer(entry, number, next_place);
    if (tZnResult rc = versions->Append(image_.data(), length); rc < 0) return rc;
    if (tZnResult rc = entries->Append(entry, kLogEntrySize); rc < 0) return rc;
    // Raised only when both appends succeeded, so image and entry stay paired.
    ++next_place;
    return 0;
  }
  tZnResult Flush() {
    // The images still buffered go out before the remaining entries that point at them.
    if (tZnResult rc = versions->Flush(); rc < 0) return rc;
    return entries->Flush();
  }

 private:
  std::vector<uint8_t> image_;
};

// Answers the number of rejected records or a negative result. Early error returns leave the
// surrogate and the counters as they stand, because amAddRecords puts the saved state back.
int32_t DoAddRecords(tTab& t, uint32_t count, uint32_t flags, tRecordCallback callback,
                     void* user) {
  tLogState& log = t.LogState();
  const uint32_t length = t.RecordLength();
  const bool check = (flags & kLowBits) != kBatchNoUniqueCheck;
  std::unique_ptr<tReqResult> live;
  // Taken before the batch raises any counter, so the new values are compared with the records
  // that were there before it.
  if (tZnResult rc = amCreateRecPhotoSAB(nullptr, live, t); rc < 0) return rc;
  tBatchLog out;
  if (tZnResult rc = CreateBatchLogArray(t, count, out.versions, out.next_place, out.entries);
      rc < 0)
    return rc;
  // The slots filled below carry the record number behind the value, which is how a duplicate
  // found later can be named by dups.Number().
  tDupRecsStream dups(t, true);
  if (check)
    for (int e : UniqueKeys(t)) dups.AddKey(e, count).StartScan(kScanWrite, 0);
  const uint32_t first_number = log.total + 1, first_place = out.next_place;
  const uint32_t sur_at = t.SurrogateOffset();
  std::vector<uint8_t> buffer(length);
  uint32_t number = first_number, added = 0;
  while (count == 0 || added < count) {
    // Tested before the callback is asked, so no record is requested that the numbers, the places
    // or the log could not take.
    if (number > kMaxRecNum || out.next_place > kMaxRecNum ||
        int64_t{log.Entries()} + added >= 0xFFFFFF)
      return -kZnLogOverflow;
    // Cleared for each record, or fields the callback leaves alone would keep the values of the
    // record before.
    std::fill(buffer.begin(), buffer.end(), 0);
    PosToRecNum(number, buffer.data());
    // The next value, never the last one given out; given back with the state on failure.
    if (sur_at != 0) PutU32(&buffer[sur_at], ++log.surrogate);
    const int16_t answer = callback(user, buffer.data());
    if (answer < 0) {
      t.IO().ErrorInfo().SetUserBreak(t.FullTabName());
      return -1;
    }
    if (answer == 0) {
      // No record took this value, so the next addition may have it.
      if (sur_at != 0) --log.surrogate;
      break;
    }
    PosToRecNum(number, buffer.data());  // the number is the batch's
    t.CanonizeFields(buffer.data());
    if (tZnResult rc = t.ValidRecord(buffer.data(), false); rc < 0) {
      amSetErrorName(t.FullTabName());
      return rc;
    }
    // Values are taken after CanonizeFields and ValidRecord, so the comparison sees them as they
    // are stored.
    for (size_t k = 0; k < dups.Keys(); ++k) {
      const tElemDetail& d = t.Detail(dups.Element(k));
      uint8_t* slot = dups.Array(k).PutNext();
      std::memcpy(slot, &buffer[d.offset], d.length);
      PosToRecNum(number, slot + d.length);
    }
    if (tZnResult rc = out.Put(t, number, buffer.data()); rc < 0) return rc;
    ++number;
    ++added;
  }
  // Nothing was appended or counted here, and the surrogate is back where it began.
  if (added == 0) return t.CommitLog() < 0 ? -1 : 0;
  if (tZnResult rc = out.Flush(); rc < 0) return rc;
  // Raised only now that images and entries are flushed; the position of the deletion entries
  // below is also read from this state.
  log.total += added;
  log.added += added;

  // Duplicates: the later of two equal new values, or a new value an untouched record holds.
  std::vector<uint32_t> rejects;
  if (dups.Keys() > 0) {
    for (size_t k = 0; k < dups.Keys(); ++k) {
      dups.Array(k).FlushBuf();
      dups.SetWritten(k, added);
    }
    std::unique_ptr<tFilterRecDS> filter;
    if (tZnResult rc = AttachOthers(t, *live, dups, filter); rc < 0) return rc;
    dups.StartScan();
    for (; dups.Current() != nullptr; dups.GetNext()) {
      // With the low bits 0 the first duplicate ends the batch; otherwise the whole merge runs and
      // gathers the numbers.
      if ((flags & kLowBits) == 0) {
        amSetErrorName(t.FullTabName());
        return -kZnDuplicateKey;
      }
      rejects.push_back(dups.Number());
    }
    // A record can clash on several keys and must be deleted once only: 12, 9, 12 becomes 9, 12.
    std::sort(rejects.begin(), rejects.end());
    rejects.erase(std::unique(rejects.begin(), rejects.end()), rejects.end());
  }
  live.reset();
  if (!rejects.empty()) {
    // The rejects reach "PROBLEM" before they are deleted: a copy that fails fails the batch.
    if (flags & kBatchCopyRejects) {
      // Kept outside the lambda so that each call goes on where the last one stopped. With records
      // of 300 bytes and room for 1000, a call hands over three records, 900 bytes.
      size_t next = 0;
      const tPswdKey* key = amPswdAddr(&t.DataKey());
      tZnResult rc = OutDenyRows(t, [&](uint8_t* rows, int32_t room) -> int32_t {
        int32_t at = 0;
        for (; next < rejects.size() && at + static_cast<int32_t>(length) <= room; ++next) {
          // Numbers and places rose together, so the distance is the same in both: with first
          // number 101 and first place 40, reject 103 has its image at place 42.
          const uint32_t place = first_place + (rejects[next] - first_number);
          if (amReadFile(t.File(kTfImages), static_cast<int32_t>(log.ImageOffset(place, length)),
                         rows + at, static_cast<int32_t>(length)) != static_cast<int32_t>(length))
            return -1;
          // The same call that enciphered the image in Put turns it back into the plain record.
          CryptLogRecord(rows + at, length, key);
          at += static_cast<int32_t>(length);
        }
        return at;
      });
      if (rc < 0) return rc;
    }
    tBatchLogWriter deletions(t.File(kTfLog), log.EntriesEnd(), kReadBlock);
    for (uint32_t n : rejects) {
      uint8_t entry[kLogEntrySize];
      // Place 0 stands where an addition names its image: a deletion has none.
      SetDiffer(entry, n, 0);
      if (tZnResult rc = deletions.Append(entry, kLogEntrySize); rc < 0) return rc;
    }
    if (tZnResult rc = deletions.Flush(); rc < 0) return rc;
    log.deleted += static_cast<uint32_t>(rejects.size());
  }
  if (t.CommitLog() < 0) return -1;
  return static_cast<int32_t>(rejects.size());
}

// Writes new versions of the rows the callback changes, then checks the final values of all rows
// it read against the rows outside the result set. Two records may therefore exchange their unique
// values in one batch.
tZnResult ReadAndModify(tReqResult& result, tTab& t, uint32_t flags, tRecordCallback callback,
                        void* user) {
  tLogState& log = t.LogState();
  const uint32_t length = t.RecordLength();
  const std::vector<int> keys =
      (flags & kLowBits) != kBatchNoUniqueCheck ? UniqueKeys(t) : std::vector<int>();
  tDupRecsStream dups(t, false);
  std::unique_ptr<tReqResult> live;
  std::vector<uint8_t> untouched;
  if (!keys.empty()) {
    if (tZnResult rc = amCreateRecPhotoSAB(nullptr, live, t); rc < 0) return rc;
    // Starts as the bits of all live records; the loop clears the bit of each row it reads, which
    // leaves the records the batch does not cover.
    untouched = ResultBitBytes(*live);
    for (int e : keys) dups.AddKey(e, result.row_count).StartScan(kScanWrite, 0);
  }
  std::vector<bool> changed(keys.size(), false);
  tBatchLog out;
  if (tZnResult rc =
          CreateBatchLogArray(t, result.row_count, out.versions, out.next_place, out.entries);
      rc < 0)
    return rc;
  if (tZnResult rc = amOpenWholeRecords(result, t); rc < 0) return rc;
  // Holds whole records only: a length of 300 gives 218 records, 65400 bytes. A record longer than
  // the block still gets room for one.
  std::vector<uint8_t> rows(std::max<size_t>(1, kReadBlock / length) * length);
  std::vector<uint8_t> record(length);
  uint32_t seen = 0, unchanged = 0;
  tZnResult rc = 0;
  while (rc == 0) {
    const int32_t got = amReadResults(result, rows.data(), static_cast<int32_t>(rows.size()));
    if (got < 0) rc = got;
    if (got <= 0) break;
    for (int32_t at = 0; rc == 0 && at < got; at += static_cast<int32_t>(length)) {
      const uint8_t* row = &rows[static_cast<size_t>(at)];
      const uint32_t number = ReadRecNum(row);
      // Record 19 is bit 3 of byte 2. Without a check the vector is empty and the size test skips
      // this.
      if (number / 8 < untouched.size()) untouched[number / 8] &= ~(1u << (number % 8));
      std::memcpy(record.data(), row, length);
      ++seen;
      const int16_t answer = callback(user, record.data());
      if (answer < 0) {
        t.IO().ErrorInfo().SetUserBreak(t.FullTabName());
        rc = -1;
        break;
      }
      if (answer > 0) {
        PosToRecNum(number, record.data());  // a version always carries its entry's number
        t.CanonizeFields(record.data());
        if (rc = t.ValidRecord(record.data(), false); rc < 0) {
          amSetErrorName(t.FullTabName());
          break;
        }
        rc = out.Put(t, number, record.data());
      } else {
        ++unchanged;
        // The callback may have written into the buffer and still answered 0; the key values below
        // must be the stored ones.
        std::memcpy(record.data(), row, length);
      }
      // Unchanged rows hand in their values too: their bits are cleared above, so a clash with
      // them would otherwise go unseen.
      for (size_t k = 0; k < dups.Keys(); ++k) {
        const tElemDetail& d = t.Detail(dups.Element(k));
        // The key's own comparison decides, so a difference in bytes that it treats as equal does
        // not count as a change.
        if (d.key_compare(&record[d.offset], row + d.offset) != 0) changed[k] = true;
        std::memcpy(dups.Array(k).PutNext(), &record[d.offset], d.length);
      }
    }
  }
  // The reader is released before the result is looked at, so a failed loop lets go of it as well.
  result.reader.reset();
  if (rc < 0) return rc;
  if (tZnResult r = out.Flush(); r < 0) return r;
  // If no key value changed, the batch cannot have made a duplicate and the merge is skipped.
  if (std::find(changed.begin(), changed.end(), true) != changed.end()) {
    for (size_t k = 0; k < dups.Keys(); ++k) {
      dups.Array(k).FlushBuf();
      dups.SetWritten(k, seen);
    }
    // Goes from the back so that dropping a key does not shift the ones still to be tested against
    // changed[k].
    for (size_t k = dups.Keys(); k-- > 0;)
      if (!changed[k]) dups.DropKey(k);
    // Without this narrowing a modified record would clash with its own old value.
    if (tZnResult r = AssignBitBytes(*live, untouched); r < 0) return r;
    std::unique_ptr<tFilterRecDS> filter;
    if (tZnResult r = AttachOthers(t, *live, dups, filter); r < 0) return r;
    dups.StartScan();
    if (dups.Current() != nullptr) {
      amSetErrorName(t.FullTabName());
      return -kZnDuplicateKey;
    }
  }
  // Counts the versions written: 10 rows seen and 4 unchanged add 6.
  log.changed += seen - unchanged;
  return t.CommitLog() < 0 ? -1 : 0;
}

}  // namespace

// Position and buffer move on only after a successful write; on failure the bytes stay buffered.
tZnResult tBatchLogWriter::WriteOut() {
  if (buffer_.empty()) return 0;
  const auto n = static_cast<int32_t>(buffer_.size());
  if (amWriteFile(file_, static_cast<int32_t>(position_), buffer_.data(), false, n) < 0) return -1;
  position_ += n;
  buffer_.clear();
  return 0;
}

// A record is never split over two writes. With a capacity of 1000 and records of 300 bytes, the
// fourth Append first writes out the 900 bytes held.
tZnResult tBatchLogWriter::Append(const uint8_t* bytes, size_t n) {
  if (buffer_.size() + n > capacity_ && WriteOut() < 0) return -1;
  buffer_.insert(buffer_.end(), bytes, bytes + n);
  return 0;
}

tZnResult tBatchLogWriter::Flush() {
  if (WriteOut() < 0) return -1;
  return file_->FileFlush() < 0 ? -1 : 0;
}

tZnResult CreateBatchLogArray(tTab& table, uint32_t count,
                              std::unique_ptr<tBatchLogWriter>& versions, uint32_t& next_place,
                              std::unique_ptr<tBatchLogWriter>& entries) {
  if (table.File(kTfLog) == nullptr || table.File(kTfImages) == nullptr) return -kZnForbidden;
  const tLogState& s = table.LogState();
  const uint32_t length = table.RecordLength();
  size_t size = kMinVersionBuffer;
  // A transaction of a shared table keeps its writes small; otherwise a quarter of the free
  // working memory within the limits.
  if (!((table.Mode() & kOmShared) && (table.State() & kTsInTrans) && !IsZnExclusiveInstalled() &&
        count != 0))
    size = std::clamp<size_t>(amMemoLeft() / 4, kMinVersionBuffer, kMaxVersionBuffer);
  // A known count needs no more than its records take: a quarter of 250000 bytes with 1000 records
  // of 120 bytes shrinks to 120000.
  if (count != 0) size = std::min<size_t>(size, size_t{count} * length);
  // One whole record must fit, even when it is longer than the limit chosen above.
  size = std::max<size_t>(size, length);
  // The place and the file position come from the same state, so the place in an entry matches
  // where its image lands.
  next_place = s.NextImage();
  versions = std::make_unique<tBatchLogWriter>(table.File(kTfImages), s.ImagesEnd(length), size);
  entries = std::make_unique<tBatchLogWriter>(table.File(kTfLog), s.EntriesEnd(), kReadBlock);
  return 0;
}

tZnResult amModifyRecords(tReqResult* result, uint32_t flags, tRecordCallback callback,
                          void* user) {
  if (callback == nullptr || result == nullptr ||
      (result->Type() != kResBitSet && result->Type() != kResSortedRows))
    return -kZnBadOperand;
  tTab* table = result->main_table;
  if (table == nullptr) return -kZnBadTableHandle;
  tTab& t = *table;
  if (tZnResult rc = t.Activate(); rc < 0) return rc;
  // Only a tPhoto tells where the log ended when the result set was made, which the test for an
  // obsolete operand needs.
  auto* photo = dynamic_cast<tPhoto*>(result->snapshot.get());
  if (photo == nullptr) return -kZnBadOperand;
  // Each row may need an entry. With 0xFFFFF0 entries in the log 14 more fit, so 15 rows are
  // refused before the batch starts.
  if (0xFFFFFE - int64_t{t.LogState().Entries()} < result->row_count) return -kZnLogOverflow;
  if (t.State() & (kTsReadOnly | kTsRestricted | kTsNoModify) || t.busy > 0) return -kZnForbidden;
  if (result->row_count == 0) return 0;
  bool locked = false;
  tLogState state;
  if (tZnResult rc = StartBatchOperation(t, locked, state); rc < 0) return rc;
  // Saved after the batch has started, since the state may have been read anew by then.
  const tLogState saved = t.LogState();
  tZnResult rc = 0;
  try {
    if (state.EntriesEnd() > photo->LogEnd())
      rc = -kZnOperandObsolete;
    else
      rc = ReadAndModify(*result, t, flags, callback, user);
  } catch (const std::exception& e) {
    rc = ZnCaught(e);
  }
  // An exception skips the release inside ReadAndModify, so it is repeated here.
  result->reader.reset();
  if (rc < 0) t.RollBackLog(saved);
  FinishBatchOperation(t, locked);
  return rc;
}

tZnResult znModifyRecords(tReqResult* result, uint32_t flags, tRecordCallback callback,
                          void* user) {
  return ZnEntry([&] { return amModifyRecords(result, flags, callback, user); });
}

int32_t amAddRecords(tTableHandle handle, uint32_t count, uint32_t flags, tRecordCallback callback,
                     void* user) {
  tTab* table = nullptr;
  if (tZnResult rc = amTestTableHandle(handle, 0, table); rc < 0) return rc;
  tTab& t = *table;
  if ((t.State() & (kTsReadOnly | kTsNoAdd)) || t.busy > 0) return -kZnBadOperand;
  bool locked = false;
  tLogState state;
  if (tZnResult rc = StartBatchOperation(t, locked, state); rc < 0) return rc;
  // The state to go back to, surrogate included; DoAddRecords changes it while it runs.
  const tLogState saved = t.LogState();
  int32_t result = 0;
  try {
    result = DoAddRecords(t, count, flags, callback, user);
  } catch (const std::exception& e) {
    result = ZnCaught(e);
  }
  if (result < 0) t.RollBackLog(saved);
  FinishBatchOperation(t, locked);
  return result;
}

int32_t znAddRecords(tTableHandle handle, uint32_t count, uint32_t flags, tRecordCallback callback,
                     void* user) {
  // Refused here because DoAddRecords calls the callback without a test.
  if (callback == nullptr) return -kZnBadOperand;
  return ZnEntry([&] { return amAddRecords(handle, count, flags, callback, user); });
}

}  // namespace engine
