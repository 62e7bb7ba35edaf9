// The change-log head of a table: its byte lock between stations, reading and writing it, the
// guarded access of every change with the wait for other stations' transactions, and the
// append of one change.
#include <algorithm>
#include <vector>

#include "core/clock.h"
#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/file_routines.h"
#include "engine/io_state.h"
#include "engine/log_snapshot.h"
#include "engine/runtime.h"
#include "engine/table.h"
#include "engine/table_log_internal.h"
#include "engine/table_manager.h"
#include "engine/trans_log.h"

namespace engine {

tZnResult tTab::LockLogHead() {
  if (!IsShared() || files_[kTfLog] == nullptr) return 0;
  if (state_ & kTsLogLocked) return 0;
  if (amLock(files_[kTfLog], 0, kLogHeaderSize) < 0) return -1;
  state_ |= kTsLogLocked;
  return 0;
}

tZnResult tTab::UnLockLogHead() {
  tZnResult rc = 0;
  if (state_ & kTsLogLocked) {
    state_ &= ~kTsLogLocked;
    rc = amUnlock(files_[kTfLog], 0, kLogHeaderSize) < 0 ? -1 : 0;
  }
  if (head_due_) {
    head_due_ = false;
    if (files_[kTfLog] != nullptr && files_[kTfLog]->FileFlushWritten() < 0) rc = -1;
  }
  return rc;
}

tZnResult tTab::ReadLogHead(tLogState& state) {
  tDBFile* f = files_[kTfLog];
  if (f == nullptr || (state_ & kTsNoLocks)) {
    state = log_;
    return 0;
  }
  const bool take = IsShared() && !(state_ & kTsLogLocked);
  // Unchanged since the last look: no lock and no read.
  if (take && LookLogHead(state)) return 0;
  if (take && amLock(f, 0, kLogHeaderSize) < 0) return -1;
  uint8_t bytes[kLogHeaderSize] = {};
  // Under the lock nobody writes the head: a view of it shows it whole.
  const int32_t got =
      ViewLogHead(bytes) ? int32_t{kLogHeaderSize} : amReadFile(f, 0, bytes, kLogHeaderSize);
  if (take) amUnlock(f, 0, kLogHeaderSize);
  if (got < 0) return -1;
  if (tZnResult rc = ReadLogHeader(bytes, kLogHeaderSize, const_records_, state)) {
    amSetErrorName(SysFileName(kTfLog));
    return rc;
  }
  if (IsShared()) SeeLogHead(bytes, state);
  return 0;
}

tZnResult tTab::WriteLogHead() {
  if (tZnResult rc = PublishLogHead(); rc < 0) return rc;
  return files_[kTfLog] != nullptr && files_[kTfLog]->FileFlushWritten() < 0 ? -1 : 0;
}

tZnResult tTab::PublishLogHead() {
  tDBFile* f = files_[kTfLog];
  if (f == nullptr) return 0;
  // The head must never count an image or entry that a power cut could still take away, not
  // even while it waits for its own flush: another station may read it and build on it. The
  // 32-byte head sits in one sector, so it lands whole or not at all. Images and entries go
  // to the device together, in about the time of one flush.
  tDBFile* const appended[] = {files_[kTfImages], f};
  if (tDBFile::FlushWrittenTogether(appended, 2) < 0) return -1;
  return WriteHeadBytes();
}

tZnResult tTab::WriteLogLabel() {
  tDBFile* f = files_[kTfLog];
  if (f == nullptr) return 0;
  return WriteHeadBytes();
}

tZnResult tTab::WriteHeadBytes() {
  uint8_t bytes[kLogHeaderSize];
  WriteLogHeader(log_, bytes);
  if (amWriteFile(files_[kTfLog], 0, bytes, false, kLogHeaderSize) < 0) {
    seen_valid_ = false;  // what the head holds now is not known
    return -1;
  }
  tLogState written;
  if (IsShared() && ReadLogHeader(bytes, kLogHeaderSize, const_records_, written) == 0) {
    const bool published = kept_entry_published_;  // this head is this table's own
    SeeLogHead(bytes, written);
    kept_entry_published_ = published;
  }
  // A head that counts the kept entry without a label publishes it; one that counts less
  // (a rollback, a truncation) leaves its place to whatever comes next.
  if (kept_entry_at_ >= 0) {
    if (log_.EntriesEnd() < kept_entry_at_ + int64_t{kLogEntrySize})
      KeepEntry(-1, nullptr);
    else if (IsEmptyTransId(log_.trans_id) && IsShared())
      kept_entry_published_ = true;
  }
  return 0;
}

tZnResult tTab::CommitLog() {
  if (state_ & kTsInTrans) return 0;
  return WriteLogHead();
}

tZnResult tTab::CommitLogFlushedOnUnlock() {
  if ((state_ & kTsInTrans) || !(state_ & kTsLogLocked)) return CommitLog();
  if (tZnResult rc = PublishLogHead(); rc < 0) return rc;
  head_due_ = true;
  return 0;
}

void tTab::ResetLogState() {
  log_ = tLogState();
  log_.total = const_records_;
  log_.surrogate = const_surrogate_;
}

tZnResult tTab::TruncateLog() {
  if (mode_ & kOmShared) return -kZnForbidden;
  ResetLogState();
  if (tZnResult rc = WriteLogHead(); rc < 0) return rc;
  // Images written from now on take the places of the old ones: the cached pages go.
  const bool cached = zdr_image_ != nullptr;
  DropCacheImage(kTfImages);
  for (int k = kTfLog; k <= kTfImages; ++k)
    if (files_[k] != nullptr && amSetSize(files_[k], kLogHeaderSize) < 0) return -1;
  if (cached) AttachZDRImage();
  return 0;
}

tZnResult amLockDiffHead(tTab& table, tLogState& state, bool wait_for_trans, bool fail_if_cut) {
  tTableManager& tm = table.Manager();
  const uint32_t start = core::GetTickCount();
  const uint32_t limit = static_cast<uint32_t>(tm.Settings().time_out) * 1000u;
  tTransId cleared{};  // the label last rolled back here
  for (;;) {
    if (table.State() & kTsNoLocks) {
      state = table.LogState();
      return 0;
    }
    const bool in_trans = (table.State() & kTsInTrans) != 0;
    // Only the table's head is locked: its label alone tells whether a transaction holds the
    // table, and a change that waited here for the transaction log's head as well kept every
    // other station off that log meanwhile.
    if (table.IsShared()) {
      if (tZnResult rc = table.LockLogHead(); rc < 0) return rc;
    }
    tLogState disk;
    if (tZnResult rc = table.ReadLogHead(disk); rc < 0) {
      table.UnLockLogHead();
      return rc;
    }
    if (!in_trans) {
      const tTransId label = disk.trans_id;
      disk.trans_id = tTransId{};  // another station's label is no state of ours
      table.LogState() = disk;
      if (IsEmptyTransId(label) || !wait_for_trans) {
        state = disk;
        return 0;
      }
      // Held by another station's transaction: nothing stays locked while it is waited for.
      // One whose station is gone, or which outlived its expiry, is rolled back at once.
      table.UnLockLogHead();
      tTransLog& log = tm.TransLog();
      const bool dead = IsDeadTransId(label, TransNow()) || log.OwnerGone(label);
      const bool fresh = label != cleared;
      if (dead && tm.RollBackDeadLabel(table, label) == 0 && fresh) {
        cleared = label;
        continue;
      }
      const uint32_t elapsed = core::GetTickCount() - start;
      if (elapsed >= limit) {
        amSetErrorName(table.FullTabName());
        return -kZnTableInTransactions;
      }
      // The holder's station keeps its sequence byte while the transaction lives: waiting
      // for that byte ends when the transaction does.
      const uint32_t nap = static_cast<uint32_t>(std::max(1, tm.Settings().stations)) * 55u;
      if (RealTimeWaits() && log.Available() && !dead)
        log.WaitTransEnd(label, limit - elapsed);
      else
        EngineSleep(nap);
      continue;
    }
    if (!table.IsShared() || disk.trans_id == table.LogState().trans_id) {
      state = table.LogState();
      return 0;
    }
    table.SetState(kTsTransCut);  // another station cleared our label
    if (fail_if_cut) {
      table.UnLockLogHead();
      amSetErrorName(table.FullTabName());
      return -kZnTransCut;
    }
    state = table.LogState();
    return 0;
  }
}

tZnResult amUnlockDiffHead(tTab& table) {
  return table.UnLockLogHead();
}

int32_t amLogAppend(tTab& table, uint32_t number, uint8_t* record) {
  if (tZnResult rc = table.Activate(); rc < 0) return rc;
  // What the record routines forbid: any change, or changes of this kind.
  const uint32_t forbidding = record == nullptr ? kTsState20000
                              : number == 0     ? kTsNoAdd
                                                : kTsNoModify;
  if ((table.State() & (kTsReadOnly | kTsRestricted | forbidding)) || table.busy > 0)
    return -kZnForbidden;
  if (table.File(kTfLog) == nullptr || table.File(kTfImages) == nullptr) return -kZnForbidden;
  ++table.busy;
  tLogState current;
  tZnResult rc = amLockDiffHead(table, current, true, true);
  if (rc < 0) {
    --table.busy;
    return rc;
  }
  tLogState& log = table.LogState();
  const tLogState saved = log;
  const uint32_t length = table.RecordLength();
  int32_t result = 0;
  uint8_t entry[kLogEntrySize];
  // A deleted record is neither deleted again nor changed, as the record routines refuse.
  if (number != 0) {
    try {
      uint32_t address = 0;
      result = std::min<int32_t>(0, amIsRecordExist(table, current, number, address));
    } catch (const std::exception& e) {
      tContext* c = CurrentContext();
      result = c != nullptr ? c->error_info.SaveException(e) : -kZnException;
    }
  }
  if (result < 0) {
    // Refused before anything is written.
  } else if (record == nullptr) {
    if (number < 1 || number > log.total) {
      result = -kZnBadRecordNumber;
    } else {
      SetDiffer(entry, number, 0);
      if (amWriteFile(table.File(kTfLog), static_cast<int32_t>(log.EntriesEnd()), entry, false,
                      kLogEntrySize) < 0)
        result = -1;
      else
        ++log.deleted;
    }
  } else {
    const bool fresh = number == 0;
    if (fresh) number = log.total + 1;
    if (number < 1 || number > (fresh ? kMaxRecNum : log.total) || log.NextImage() > kMaxRecNum) {
      result = fresh ? -kZnLogOverflow : -kZnBadRecordNumber;
    } else {
      PosToRecNum(number, record);
      if (fresh && table.SurrogateOffset() != 0) {
        ++log.surrogate;
        PutU32(record + table.SurrogateOffset(), log.surrogate);
      }
      std::vector<uint8_t> image(record, record + length);
      CryptLogRecord(image.data(), length, amPswdAddr(&table.DataKey()));
      const uint32_t position = log.NextImage();
      SetDiffer(entry, number, position);
      if (amWriteFile(table.File(kTfImages),
                      static_cast<int32_t>(log.ImageOffset(position, length)), image.data(), false,
                      static_cast<int32_t>(length)) < 0 ||
          amWriteFile(table.File(kTfLog), static_cast<int32_t>(log.EntriesEnd()), entry, false,
                      kLogEntrySize) < 0) {
        result = -1;
      } else {
        result = static_cast<int32_t>(position);
        table.KeepEntry(static_cast<int64_t>(log.EntriesEnd()), entry);
        if (fresh) {
          ++log.added;
          ++log.total;
        } else {
          ++log.changed;
        }
      }
    }
  }
  if (result >= 0 && table.CommitLogFlushedOnUnlock() < 0) result = -1;
  if (result < 0) {
    log = saved;
    table.KeepEntry(-1, nullptr);
  }
  if (amUnlockDiffHead(table) < 0 && result >= 0) result = -1;
  --table.busy;
  return result;
}

}  // namespace engine
