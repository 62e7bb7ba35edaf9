// The number table: written by the pack from the bit set of the live records, read back by
// the replace where its changes need it.
#include "engine/number_table.h"

#include <algorithm>
#include <cstring>

#include "engine/bit_set.h"
#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/db_file.h"
#include "engine/error_info.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/log_snapshot.h"
#include "engine/result_set.h"
#include "engine/table.h"

namespace engine {

// `out` must have room for kNumberTableHeadSize bytes. All of them are zeroed first, so bytes that
// belong to no field have a fixed value in the file.
void WriteNumberTableHead(const tNumberTableHead& h, uint8_t* out) {
  std::memset(out, 0, kNumberTableHeadSize);
  amFormZarnexHeader(out, kFkNumberTable);
  PutU32(out + kNtConstRecords, h.const_records);
  PutU32(out + kNtLogEnd, h.log_end);
  PutU32(out + kNtTotal, h.total);
  PutU32(out + kNtAdded, h.added);
  PutU32(out + kNtModified, h.modified);
  PutU32(out + kNtDeleted, h.deleted);
  PutU32(out + kNtLive, h.live);
  PutU32(out + kNtSurrogate, h.surrogate);
}

// The common header is tested before the size, and the size before the fixed offsets are read. `h`
// is changed only on success.
tZnResult ReadNumberTableHead(const uint8_t* in, size_t size, tNumberTableHead& h) {
  if (tZnResult rc = amTestZnHeader(in, size, kFkNumberTable)) return rc;
  if (size < kNumberTableHeadSize) return -kZnBadTableFile;
  h.const_records = GetU32(in + kNtConstRecords);
  h.log_end = GetU32(in + kNtLogEnd);
  h.total = GetU32(in + kNtTotal);
  h.added = GetU32(in + kNtAdded);
  h.modified = GetU32(in + kNtModified);
  h.deleted = GetU32(in + kNtDeleted);
  h.live = GetU32(in + kNtLive);
  h.surrogate = GetU32(in + kNtSurrogate);
  return 0;
}

// With `enable` false no file is written, `written` stays null and the finish returns 0.
tZnResult amBuildNumberTable(tTab& table, tReqResult* result, bool enable) {
  tDBFile* written = nullptr;
  if (tZnResult rc = amWriteNumberTable(table, result, enable, written); rc < 0) return rc;
  return amFinishNumberTable(table, written, true);
}

// Completes or discards a file left open by amWriteNumberTable. A failed flush also deletes it, so
// no incomplete table stays behind; the result is then -1, whereas a requested discard returns 0.
tZnResult amFinishNumberTable(tTab& table, tDBFile* written, bool keep) {
  if (written == nullptr) return 0;
  if (keep && amFlush(written) == 0) {
    amClose(written);
    return 0;
  }
  amClose(written);
  const std::string name = amSysFileName(table.FullTabName(), kFkNumberTable);
  // Deleting the file can overwrite the error record, so the original cause is saved and put back.
  const tErrorInfo saved = table.IO().ErrorInfo().Info();
  amUnlinkIfExists(name);
  table.IO().ErrorInfo().Restore(saved);
  return keep ? -1 : 0;
}

// Writes the head and, where needed, one 4-byte entry per record. On success the file is handed
// over open and unflushed in `written`, and the caller must pass it to amFinishNumberTable.
tZnResult amWriteNumberTable(tTab& table, tReqResult* result, bool enable, tDBFile*& written) {
  written = nullptr;
  if (!enable) return 0;
  const tLogState& log = table.LogState();
  tNumberTableHead h;
  h.const_records = table.ConstRecords();
  h.total = log.total;
  h.added = log.added;
  h.modified = log.changed;
  h.deleted = log.deleted;
  h.surrogate = log.surrogate;
  h.log_end = static_cast<uint32_t>(log.EntriesEnd());
  // For example, 100 constant records with 5 deleted and 20 added leave 115.
  h.live = table.ConstRecords() - log.deleted + log.added;
  tPhoto* photo = nullptr;
  if (result != nullptr) {
    photo = dynamic_cast<tPhoto*>(result->snapshot.get());
    // The bit set describes its snapshot, so the log end must be the snapshot's and not the
    // table's current one.
    if (photo != nullptr) h.log_end = static_cast<uint32_t>(photo->LogEnd());
    h.live = result->row_count;
  }
  const std::string name = amSysFileName(table.FullTabName(), kFkNumberTable);
  tDBFile* f = nullptr;
  if (amCreate(name, f) < 0) return -1;
  // Written once, front to back: the flush at the end waits on little.
  f->WriteBehind(0, tDBFile::kWriteBehindStep);
  uint8_t head[kNumberTableHeadSize];
  WriteNumberTableHead(h, head);
  // The file is closed before it is deleted, and the error that led here survives the deletion.
  auto fail = [&](tZnResult rc) {
    amClose(f);
    const tErrorInfo saved = table.IO().ErrorInfo().Info();
    amUnlinkIfExists(name);
    table.IO().ErrorInfo().Restore(saved);
    return rc;
  };
  if (amWriteFile(f, 0, head, false, kNumberTableHeadSize) < 0) return fail(-1);
  // If all records live, the numbers do not change and the head is enough: tNumberMap then finds
  // no entries and Map returns each number as it is.
  if (result != nullptr && result->row_count > 0 && h.live < h.total) {
    tVile holder;
    std::unique_ptr<tVArray> bits = SABToVile(*result, holder);
    bits->StartScan(kScanRead, 0);
    // Both possible sizes are multiples of 4, so `used` meets the buffer's end exactly and no
    // entry is split.
    std::vector<uint8_t> out(std::min<size_t>(65536, size_t{4} * h.total));
    size_t used = 0;
    int32_t at = kNumberTableHeadSize;
    uint32_t next = 0, n = 0;
    auto flush = [&]() -> bool {
      if (used == 0) return true;
      const auto len = static_cast<int32_t>(used);
      if (amWriteFile(f, at, out.data(), false, len) < 0) return false;
      at += len;
      used = 0;
      return true;
    };
    // Bits are taken lowest first, with `n` as the record number; the bits after the last record
    // are ignored.
    for (const uint8_t* byte; n <= h.total && (byte = bits->GetNext()) != nullptr;) {
      const uint8_t live = *byte;
      for (int b = 0; b < 8 && n <= h.total; ++b, ++n) {
        if (n == 0) continue;  // record 0 does not exist
        // Live records are numbered consecutively and the others get 0: with record 2 of 4 deleted
        // the entries are 1, 0, 2, 3.
        PutU32(&out[used], (live >> b) & 1 ? ++next : 0);
        used += 4;
        if (used == out.size() && !flush()) return fail(-1);
      }
    }
    if (!flush()) return fail(-1);
  }
  written = f;
  return 0;
}

// The file is not owned and must stay open while Prepare or Map may read from it. Entries are not
// loaded here, and the previous contents of the map stay when the head is refused.
tZnResult tNumberMap::Load(tDBFile* file) {
  const int32_t length = amFileLength(file);
  if (length < 0) return -1;
  uint8_t head[kNumberTableHeadSize] = {};
  const int32_t got = std::min<int32_t>(length, kNumberTableHeadSize);
  if (got > 0 && amReadFile(file, 0, head, got) < 0) return -1;
  if (tZnResult rc = ReadNumberTableHead(head, static_cast<size_t>(got), head_); rc < 0) return rc;
  file_ = file;
  // Counted from the file's length, not from the head; a partial entry at the end is ignored.
  count_ = std::max<int64_t>(0, (int64_t{length} - kNumberTableHeadSize) / 4);
  known_.clear();
  dropped_.clear();
  by_dropped_ = false;
  return 0;
}

// An upper estimate: one read per lookup, but no more than it takes to cover the whole table in
// pages.
uint64_t tNumberMap::LookupReads(uint64_t lookups) const {
  return count_ == 0
             ? 0
             : std::min<uint64_t>(lookups, static_cast<uint64_t>(count_) / kPageEntries + 1);
}

// Needs `dropped_` in ascending order. The new number is the old one less the dropped numbers
// below it: with 3 and 5 dropped, 4 gives 3, 7 gives 5 and 5 itself gives 0.
uint32_t tNumberMap::RankAmongKept(uint32_t old_number) const {
  const auto it = std::lower_bound(dropped_.begin(), dropped_.end(), old_number);
  if (it != dropped_.end() && *it == old_number) return 0;
  return old_number - static_cast<uint32_t>(it - dropped_.begin());
}

// Lets Map calculate instead of reading, once the ascending list is shown to agree with the file.
// For a total of 10 with 4 and 7 dropped, the probes expect 4 to give 0, 10 to give 8 and 3 to
// give 3. On false, Map goes on reading the file.
bool tNumberMap::TakeDropped(std::vector<uint32_t> dropped) {
  if (count_ == 0 || count_ != head_.total || dropped.empty() ||
      dropped.size() != head_.Dropped() || dropped.front() < 1 || dropped.back() > head_.total)
    return false;
  std::vector<uint32_t> probes{dropped.front(), head_.total};
  if (dropped.front() > 1) probes.push_back(dropped.front() - 1);
  // Must come before by_dropped_ is set, since Prepare does nothing after that and the probes
  // would not be loaded.
  Prepare(probes);
  dropped_ = std::move(dropped);
  for (uint32_t n : probes) {
    if (known_.at(n) != RankAmongKept(n)) {
      dropped_.clear();
      return false;
    }
  }
  by_dropped_ = true;
  return true;
}

// Loads many numbers in few reads and keeps them for Map. Numbers out of range or already known
// are skipped, and sorting lets neighbours share a read.
void tNumberMap::Prepare(std::vector<uint32_t> old_numbers) const {
  if (count_ == 0 || by_dropped_) return;
  std::erase_if(old_numbers, [this](uint32_t n) {
    return n < 1 || n > count_ || known_.find(n) != known_.end();
  });
  std::sort(old_numbers.begin(), old_numbers.end());
  old_numbers.erase(std::unique(old_numbers.begin(), old_numbers.end()), old_numbers.end());
  uint8_t bytes[kPageEntries * 4];
  for (size_t i = 0; i < old_numbers.size();) {
    const uint32_t first = old_numbers[i];
    size_t j = i + 1;
    while (j < old_numbers.size() && old_numbers[j] - first < kPageEntries) ++j;
    const uint32_t last = old_numbers[j - 1];
    // The read spans from the first to the last wanted number, gaps included: 10 and 12 take 3
    // entries, 12 bytes, starting 36 bytes after the head.
    const auto size = static_cast<int32_t>((last - first + 1) * 4);
    if (amReadFile(file_, static_cast<int32_t>(kNumberTableHeadSize + int64_t{first - 1} * 4),
                   bytes, size) != size)
      ZnAbort(kZnIOError);
    // Only the requested numbers are remembered, not those in the gaps.
    for (; i < j; ++i)
      known_.emplace(old_numbers[i], GetU32(&bytes[4 * (old_numbers[i] - first)]));
  }
}

// Returns 0 for a number out of range or a dropped record, and the number itself when the table
// has no entries. An unknown number costs a read of its own, so callers with many should use
// Prepare first.
uint32_t tNumberMap::Map(uint32_t old_number) const {
  if (count_ == 0) return old_number;
  if (old_number < 1 || old_number > count_) return 0;
  if (by_dropped_) return RankAmongKept(old_number);
  auto it = known_.find(old_number);
  if (it == known_.end()) {
    Prepare({old_number});
    it = known_.find(old_number);
  }
  return it->second;
}

}  // namespace engine
