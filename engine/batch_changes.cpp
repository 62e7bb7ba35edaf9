// Deleting records through the change log, the reject table "PROBLEM", and the batch bracket.
#include "engine/batch_changes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/bit_set.h"
#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/file_routines.h"
#include "engine/log_snapshot.h"
#include "engine/runtime.h"
#include "engine/table_manager.h"

namespace engine {

namespace {

// Deletes records by appending entries to a table's log file past its current end; the entries
// count only once the deleted counter is raised and the log head committed, and a failure puts the
// saved counters back. AMDELETERECORDS does this for a whole bit set and znRecordDelete for one
// number, each under the log head lock. DelAndOutDenyRecs joins the parts: it photographs the
// table, wraps the bits as a result set, has the rows copied out if asked, then deletes through
// that same set.
bool ForbidsDeletion(const tTab& t) {
  return (t.State() & (kTsReadOnly | kTsRestricted | kTsState20000)) != 0 || t.busy > 0;
}

}  // namespace

// The bit set of a type-1 result as bytes (record r in bit r mod 8 of byte r div 8).
std::vector<uint8_t> ResultBitBytes(tReqResult& result) {
  std::vector<uint8_t> out;
  tVile d;
  if (amBuildResultVile(result, d) < 0) return out;
  out.resize(static_cast<size_t>(d.size));
  int32_t available = 0;
  amSeekVile(d, 0, 0, nullptr, available);
  int32_t at = 0;
  // A read may give fewer bytes than asked, so the loop goes on until the buffer is full; zero or
  // an error ends it, and the vector is then cut to what was really read.
  while (at < static_cast<int32_t>(out.size())) {
    const int32_t got =
        amReadVile(d, out.data() + at, static_cast<int32_t>(out.size()) - at, nullptr);
    if (got <= 0) break;
    at += got;
  }
  amCloseVile(d);
  out.resize(static_cast<size_t>(at));
  return out;
}

// Gives `result` the bit bytes as its rows.
tZnResult AssignBitBytes(tReqResult& result, const std::vector<uint8_t>& bytes) {
  tVile d;
  if (tZnResult rc = amCreateVile(d, static_cast<uint32_t>(bytes.size()), 1, 0, 0); rc < 0)
    return rc;
  if (!bytes.empty() &&
      amWritePosVile(d, 0, bytes.data(), static_cast<int32_t>(bytes.size())) < 0) {
    amDeleteVile(d);
    return -kZnIOError;
  }
  amCloseSAB(result, d);
  // Counted from the bytes themselves, so row_count agrees with the bits: 0x05 followed by 0x80
  // gives 3 rows, records 0, 2 and 15.
  result.row_count = amCountBits(bytes.data(), bytes.size());
  return 0;
}

tZnResult amOpenWholeRecords(tReqResult& result, tTab& table) {
  // Column 0 must come first: OutDenyRows writes the new record number over the start of each row.
  std::vector<uint32_t> columns = {ColNum(0, 0)};
  for (uint16_t f = 1; f <= table.Fields(); ++f) columns.push_back(ColNum(f, 0));
  return amOpenResults(result, columns.data(), static_cast<int>(columns.size()), 1);
}

// On failure the busy count is taken back and nothing is held, so FinishBatchOperation belongs
// only after a 0 answer. Success may still leave `locked` false, when a transaction made the lock
// needless.
tZnResult StartBatchOperation(tTab& table, bool& locked, tLogState& state) {
  locked = false;
  if (tZnResult rc = table.Activate(); rc < 0) return rc;
  ++table.busy;
  if (tZnResult rc = amLockDiffHead(table, state, true, true); rc < 0) {
    --table.busy;
    return rc;
  }
  locked = true;
  if ((table.Mode() & kOmShared) && (table.State() & kTsInTrans)) {
    amUnlockDiffHead(table);  // the transaction keeps other stations out
    locked = false;
  }
  return 0;
}

// Takes the flag StartBatchOperation set, so a lock already given up there is not released a
// second time.
void FinishBatchOperation(tTab& table, bool locked) {
  if (locked) amUnlockDiffHead(table);
  --table.busy;
}

int32_t amDeleteByBits(tDBFile* zdn, tVile& bits, int64_t position) {
  // A multiple of 6, at least 6 even when memory is short: 65536 bytes or more free give 65532,
  // 1000 give 996, 4 give 6.
  const int32_t room =
      static_cast<int32_t>(std::max<uint32_t>(6, std::min<uint32_t>(65536, amMemoLeft()) / 6 * 6));
  std::vector<uint8_t> buffer;
  buffer.reserve(static_cast<size_t>(room));
  int64_t written = 0;
  // Moves `position` past what it wrote, so the next block follows without a gap, and empties the
  // buffer for reuse.
  auto flush = [&]() -> bool {
    if (buffer.empty()) return true;
    const auto n = static_cast<int32_t>(buffer.size());
    if (amWriteFile(zdn, static_cast<int32_t>(position), buffer.data(), false, n) < 0) return false;
    position += n;
    written += n;
    buffer.clear();
    return true;
  };
  std::vector<uint8_t> chunk(8192);
  for (int64_t first = 0; first < bits.size; first += static_cast<int64_t>(chunk.size())) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(chunk.size(), bits.size - first));
    if (amReadPosVile(bits, first, chunk.data(), n) != n) return -1;
    for (int32_t i = 0; i < n; ++i) {
      if (chunk[static_cast<size_t>(i)] == 0) continue;
      for (int b = 0; b < 8; ++b) {
        if (!((chunk[static_cast<size_t>(i)] >> b) & 1)) continue;
        uint8_t entry[kLogEntrySize];
        // The record number comes from the bit's place in the whole set, not in the chunk: first
        // 8192, byte 3, bit 5 give 8195 * 8 + 5 = 65565.
        SetDiffer(entry, static_cast<uint32_t>((first + i) * 8 + b), 0);
        buffer.insert(buffer.end(), entry, entry + kLogEntrySize);
        if (static_cast<int32_t>(buffer.size()) >= room && !flush()) return -1;
      }
    }
  }
  if (!flush()) return -1;
  return static_cast<int32_t>(written / kLogEntrySize);
}

int32_t AMDELETERECORDS(tReqResult* result) {
  if (result == nullptr) return -kZnBadOperand;
  if (!result->IsBitSet()) return -kZnBadOperandType;
  if (result->row_count == 0) return 0;
  tTab* table = result->main_table;
  if (table == nullptr) return -kZnBadTableHandle;
  if (tZnResult rc = table->Activate(); rc < 0) return rc;
  if (ForbidsDeletion(*table)) return -kZnForbidden;
  auto* photo = dynamic_cast<tPhoto*>(result->snapshot.get());
  if (photo == nullptr) return -kZnBadOperand;
  const std::vector<uint8_t> rows = ResultBitBytes(*result);
  tLogState state;
  if (tZnResult rc = amLockDiffHead(*table, state, true, true); rc < 0) return rc;
  ++table->busy;
  int32_t answer = 0;
  std::unique_ptr<tReqResult> live;
  const tLogState saved = table->LogState();
  try {
    // A counter lower than in the photo means the log no longer continues the state the result was
    // built on, so its record numbers cannot be relied on. Higher counters pass: deletions made
    // since are sorted out below.
    if (state.added < photo->state.added || state.deleted < photo->state.deleted ||
        state.changed < photo->state.changed) {
      answer = -kZnOperandObsolete;
    } else if (int64_t{state.Entries()} + result->row_count >= 0xFFFFFF) {
      answer = -kZnLogOverflow;
    } else if (tZnResult rc = amCreateRecPhotoSAB(nullptr, live, *table); rc < 0) {
      answer = rc;
    } else {
      std::vector<uint8_t> bits = ResultBitBytes(*live);
      // Keeps only the rows that still exist, so a record deleted since the photo gets no second
      // entry: live 0x0E and rows 0x07 leave 0x06. Bytes beyond the result's end become 0.
      for (size_t i = 0; i < bits.size(); ++i) bits[i] &= i < rows.size() ? rows[i] : 0;
      const uint32_t count = amCountBits(bits.data(), bits.size());
      if (count > 0) {
        tVile v;
        answer = amCreateVile(v, static_cast<uint32_t>(bits.size()), 1, 0, 0);
        if (answer == 0 && amWritePosVile(v, 0, bits.data(), static_cast<int32_t>(bits.size())) < 0)
          answer = -kZnIOError;
        int32_t n = answer == 0 ? amDeleteByBits(table->File(kTfLog), v, state.EntriesEnd()) : 0;
        amDeleteVile(v);
        if (answer == 0 && n < 0) answer = n;
        // The entries reach the file before the head counts them; in the other order a failure
        // could leave a head counting entries that were never written.
        if (answer == 0 && table->File(kTfLog)->FileFlush() < 0) answer = -1;
        if (answer == 0) {
          table->LogState().deleted += static_cast<uint32_t>(n);
          if (table->CommitLog() < 0) answer = -1;
        }
        if (answer == 0) answer = n;
      }
    }
  } catch (const std::exception& e) {
    answer = ZnCaught(e);
  }
  // Done while the head is still locked, so the raised counter is withdrawn before others can take
  // the lock.
  if (answer < 0) table->RollBackLog(saved);
  --table->busy;
  amUnlockDiffHead(*table);
  return answer;
}

int32_t znDeleteRecords(tReqResult* result) {
  return ZnEntry([&] { return AMDELETERECORDS(result); });
}

tZnResult znRecordDelete(tTableHandle handle, uint32_t number) {
  return ZnEntry([&]() -> tZnResult {
    tTab* table = nullptr;
    if (tZnResult rc = amTestTableHandle(handle, 0, table); rc < 0) return rc;
    if (ForbidsDeletion(*table)) return -kZnForbidden;
    tLogState state;
    if (tZnResult rc = amLockDiffHead(*table, state, true, true); rc < 0) return rc;
    tZnResult rc = 0;
    const tLogState saved = table->LogState();
    try {
      uint32_t address = 0;
      rc = amIsRecordExist(*table, state, number, address);
      if (rc >= 0) {
        // A positive answer also means the record was found; the caller gets a plain 0 for
        // success.
        rc = 0;
        uint8_t entry[kLogEntrySize];
        SetDiffer(entry, number, 0);
        if (amWriteFile(table->File(kTfLog), static_cast<int32_t>(state.EntriesEnd()), entry, false,
                        kLogEntrySize) < 0)
          rc = -1;
        if (rc == 0) {
          ++table->LogState().deleted;
          if (table->CommitLogFlushedOnUnlock() < 0) rc = -1;
        }
      }
    } catch (const std::exception& e) {
      rc = ZnCaught(e);
    }
    if (rc < 0) table->RollBackLog(saved);
    // A failing unlock makes a success fail, but does not hide an earlier error.
    if (amUnlockDiffHead(*table) < 0 && rc == 0) rc = -1;
    return rc;
  });
}

tZnResult OutDenyRows(tTab& table, const tRowSource& read) {
  tTableHandle ph = nullptr;
  if (tZnResult rc = amCreateProblemTable(table, ph); rc < 0) return rc;
  tTab& problem = **ph;
  tZnResult rc = 0;
  try {
    const uint32_t length = table.RecordLength();
    // Room for whole rows only, and for at least one: length 100 gives 655 rows (65500 bytes),
    // length 70000 a single row.
    std::vector<uint8_t> rows(std::max<size_t>(1, 65536 / length) * length);
    std::vector<uint8_t> entries;
    // Images and entries advance in step from the headers of their two files, so the n-th entry
    // belongs to the n-th image.
    int64_t image_at = kLogHeaderSize, entry_at = kLogHeaderSize;
    uint32_t written = 0;
    while (rc == 0) {
      const int32_t got = read(rows.data(), static_cast<int32_t>(rows.size()));
      if (got < 0) rc = static_cast<tZnResult>(got);
      if (got <= 0) break;
      entries.clear();
      for (int32_t at = 0; at < got; at += static_cast<int32_t>(length)) {
        uint8_t* r = &rows[static_cast<size_t>(at)];
        ++written;
        // Rows are renumbered from 1, so rejected records 7 and 12 become 1 and 2. The number goes
        // in before the row is encrypted with the key of the new table.
        PosToRecNum(written, r);
        CryptLogRecord(r, length, amPswdAddr(&problem.DataKey()));
        uint8_t entry[kLogEntrySize];
        // The second number is the image's, equal to the record's here because both start at 1; a
        // deletion entry has 0 in its place.
        SetDiffer(entry, written, written);
        entries.insert(entries.end(), entry, entry + kLogEntrySize);
      }
      if (amWriteFile(problem.File(kTfImages), static_cast<int32_t>(image_at), rows.data(), false,
                      got) < 0 ||
          amWriteFile(problem.File(kTfLog), static_cast<int32_t>(entry_at), entries.data(), false,
                      static_cast<int32_t>(entries.size())) < 0)
        rc = -1;
      image_at += got;
      entry_at += static_cast<int64_t>(entries.size());
    }
    if (rc == 0) {
      problem.LogState().added += written;
      problem.LogState().total += written;
      // The copy is on the device before the caller deletes the originals.
      if (problem.File(kTfImages)->FileFlush() < 0 || problem.File(kTfLog)->FileFlush() < 0 ||
          problem.WriteLogHead() < 0)
        rc = -1;
    }
  } catch (const std::exception& e) {
    rc = ZnCaught(e);
  }
  if (rc < 0) {
    // Dropping the files may itself change the error info, so the first cause is kept aside and
    // put back for the caller.
    const tErrorInfo saved = table.IO().ErrorInfo().Info();
    problem.DropFiles(true);
    table.IO().ErrorInfo().Restore(saved);
  }
  amTableClose(ph);
  return rc;
}

tZnResult OutDenyRecs(tTableHandle handle, tReqResult& result) {
  if (result.row_count == 0) return 0;
  tTab& table = **handle;
  tZnResult rc = amOpenWholeRecords(result, table);
  if (rc == 0)
    rc = OutDenyRows(
        table, [&](uint8_t* rows, int32_t room) { return amReadResults(result, rows, room); });
  // Released on failure too, so the result goes on to the deletion without an open reader.
  result.reader.reset();
  return rc;
}

// Call it outside the StartBatchOperation bracket: AMDELETERECORDS refuses a table whose busy
// count is above zero.
tZnResult DelAndOutDenyRecs(tTableHandle handle, tVile& bits, int32_t& count, bool copy) {
  if (count == 0) return 0;
  tTab& table = **handle;
  tPhoto* photo = nullptr;
  // AMDELETERECORDS needs a snapshot to compare the log with, and the result set built here has
  // none of its own.
  if (tZnResult rc = amMakePhoto(table, photo); rc < 0) return rc;
  tReqResult result(kResBitSet);
  result.AddTable(&table, true, table.BaseName());
  result.snapshot = HoldPhoto(photo);
  amCloseSAB(result, bits);
  result.row_count = static_cast<uint32_t>(count);
  // The copy comes first: a record leaves the table only once it is safe in "PROBLEM".
  if (copy) {
    if (tZnResult rc = OutDenyRecs(handle, result); rc < 0) return rc;
  }
  const int32_t deleted = AMDELETERECORDS(&result);
  if (deleted < 0) return static_cast<tZnResult>(deleted);
  // May be lower than the count passed in, as records already gone are not deleted again; on an
  // error `count` stays as it was.
  count = deleted;
  return 0;
}

}  // namespace engine
