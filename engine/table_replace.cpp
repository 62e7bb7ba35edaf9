// The replace: checks against the number table, the new log written in "$TECHTAB" from the
// entries and versions that came after the copy, then the swap.
#include "engine/table_replace.h"

#include <algorithm>
#include <vector>

#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/file_system.h"
#include "engine/number_table.h"
#include "engine/runtime.h"
#include "engine/table.h"
#include "engine/table_pack_swap.h"
#include "platform/name_cache.h"

namespace engine {

namespace {

constexpr int32_t kChunk = 65536;

// Old record numbers to new: through the number table for records the copy had, shifted by
// the records the pack dropped for those added after the copy. 0 for a record the pack
// dropped.
uint32_t NewNumber(const tNumberMap& map, uint32_t n) {
  const tNumberTableHead& h = map.Head();
  if (n > h.total) return n - h.Dropped();
  return map.Map(n);
}

struct tReplaceLog {
  tDBFile* zdn = nullptr;
  tDBFile* zdr = nullptr;
  ~tReplaceLog() {
    amClose(zdn);
    amClose(zdr);
  }
};

// Copies the entries written after the copy, translated, into the new ".ZDN" and writes its
// head from what they add up to.
tZnResult CopyNewNumbers(tTab& t, const tNumberMap& map, const tLogState& now, tDBFile* out) {
  const tNumberTableHead& h = map.Head();
  uint32_t highest = h.live, added = 0, changed = 0, deleted = 0;
  std::vector<uint8_t> chunk(kChunk / kLogEntrySize * kLogEntrySize);
  int64_t at = h.log_end, to = kLogHeaderSize;
  const int64_t end = now.EntriesEnd();
  while (at < end) {
    const auto n =
        static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), end - at));
    if (amReadFile(t.File(kTfLog), static_cast<int32_t>(at), chunk.data(), n) != n) return -1;
    std::vector<uint32_t> numbers;
    for (int32_t i = 0; i < n; i += kLogEntrySize)
      numbers.push_back(DifferToNum(&chunk[static_cast<size_t>(i)]));
    map.Prepare(std::move(numbers));
    for (int32_t i = 0; i < n; i += kLogEntrySize) {
      uint8_t* e = &chunk[static_cast<size_t>(i)];
      const uint32_t number = NewNumber(map, DifferToNum(e));
      uint32_t ref = DifferToPos(e);
      if (DifferToNum(e) == 0 || number == 0) return -kZnSystemMismatch;
      if (ref == 0) {
        ++deleted;
      } else {
        if (number > highest) {
          ++added;
          highest = number;
        } else {
          ++changed;
        }
        if (ref <= h.Images()) return -kZnSystemMismatch;
        ref -= h.Images();
      }
      SetDiffer(e, number, ref);
    }
    if (amWriteFile(out, static_cast<int32_t>(to), chunk.data(), false, n) != n) return -1;
    at += n;
    to += n;
  }
  if (h.added + added != now.added || h.modified + changed != now.changed ||
      h.deleted + deleted != now.deleted || highest != h.live + (now.added - h.added))
    return -kZnSystemMismatch;
  tLogState s;
  s.surrogate = now.surrogate;
  s.total = highest;
  s.added = added;
  s.deleted = deleted;
  s.changed = changed;
  uint8_t head[kLogHeaderSize];
  WriteLogHeader(s, head);
  return amWriteFile(out, 0, head, false, kLogHeaderSize) < 0 ? -1 : 0;
}

// Copies the record versions written after the copy: deciphered under their old numbers,
// renumbered, enciphered again under the new ones.
tZnResult CopyNewRecords(tTab& t, const tNumberMap& map, const tLogState& now, tDBFile* out) {
  const uint32_t length = t.RecordLength();
  const tPswdKey* key = amPswdAddr(&t.DataKey());
  uint8_t head[kLogHeaderSize];
  WriteImagesHeader(static_cast<uint16_t>(length), t.DataKey(), head);
  if (amWriteFile(out, 0, head, false, kLogHeaderSize) < 0) return -1;
  int64_t at = kLogHeaderSize + int64_t{map.Head().Images()} * length;
  const int64_t end = now.ImagesEnd(length);
  int64_t to = kLogHeaderSize;
  std::vector<uint8_t> chunk(std::max<size_t>(1, kChunk / length) * length);
  while (at < end) {
    const auto n =
        static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), end - at));
    if (amReadFile(t.File(kTfImages), static_cast<int32_t>(at), chunk.data(), n) != n) return -1;
    std::vector<uint32_t> numbers;
    for (int32_t i = 0; i < n; i += static_cast<int32_t>(length))
      numbers.push_back(ReadRecNum(&chunk[static_cast<size_t>(i)]));
    map.Prepare(std::move(numbers));
    for (int32_t i = 0; i < n; i += static_cast<int32_t>(length)) {
      uint8_t* r = &chunk[static_cast<size_t>(i)];
      const uint32_t old = ReadRecNum(r);
      const uint32_t number = old == 0 ? 0 : NewNumber(map, old);
      if (number == 0) return -kZnSystemMismatch;
      CryptLogRecord(r, length, key);
      PosToRecNum(number, r);
      CryptLogRecord(r, length, key);
    }
    if (amWriteFile(out, static_cast<int32_t>(to), chunk.data(), false, n) != n) return -1;
    at += n;
    to += n;
  }
  return 0;
}

// The records a pack drops are those deleted in the copy's log. Where reading the copy's
// part of the table's log costs less than the number table's pages the changes would touch
// (spread over a big table, a read each), the deleted numbers are offered to the map, which
// checks them against its head and entries before it trusts them.
tZnResult OfferDropped(tTab& t, tNumberMap& map, const tLogState& now) {
  const tNumberTableHead& h = map.Head();
  const uint64_t entries = uint64_t{h.added} + h.modified + h.deleted;
  if (h.Dropped() == 0 || h.log_end != kLogHeaderSize + kLogEntrySize * entries) return 0;
  const uint64_t lookups = static_cast<uint64_t>(now.EntriesEnd() - h.log_end) / kLogEntrySize +
                           (uint64_t{now.added} + now.changed - h.Images());
  // Per entry a few bytes read, per deleted one a sort step; per lookup a system call.
  if (entries + 16 * uint64_t{h.deleted} > 256 * map.LookupReads(lookups)) return 0;
  std::vector<uint32_t> dropped;
  dropped.reserve(h.deleted);
  std::vector<uint8_t> chunk(kChunk / kLogEntrySize * kLogEntrySize);
  for (int64_t at = kLogHeaderSize; at < h.log_end;) {
    const auto n =
        static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), h.log_end - at));
    if (amReadFile(t.File(kTfLog), static_cast<int32_t>(at), chunk.data(), n) != n) return -1;
    for (int32_t i = 0; i < n; i += kLogEntrySize) {
      const uint8_t* e = &chunk[static_cast<size_t>(i)];
      const uint32_t number = DifferToNum(e);
      if (number == 0 || number > h.total) return 0;
      if (DifferToPos(e) == 0) dropped.push_back(number);
    }
    at += n;
  }
  if (dropped.size() != h.deleted) return 0;
  std::sort(dropped.begin(), dropped.end());
  dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
  map.TakeDropped(std::move(dropped));
  return 0;
}

tZnResult Replace(tTab& t, std::vector<tDBFile*>& deleted_open) {
  const std::string name = t.FullTabName();
  const std::string tech = TechTableName(name);
  const std::string znn = amSysFileName(tech, kFkNumberTable);
  // The number table stays open while the new log is written; closed before the swap.
  struct tOpenFile {
    tDBFile* f = nullptr;
    ~tOpenFile() { amClose(f); }
  } znn_file;
  tNumberMap map;
  if (amOpen(znn, kZnOpenReadOnly | kZnOpenShared, znn_file.f) < 0) return -1;
  if (tZnResult rc = map.Load(znn_file.f); rc < 0) {
    amSetErrorName(znn);
    return rc;
  }
  const tNumberTableHead& h = map.Head();
  tLogState now;
  if (tZnResult rc = t.ReadLogHead(now); rc < 0) return rc;
  if (t.ConstRecords() != h.const_records || now.total < h.total || now.EntriesEnd() < h.log_end ||
      now.added < h.added || now.changed < h.modified || now.deleted < h.deleted) {
    amSetErrorName(znn);
    return -kZnSystemMismatch;
  }
  if (t.ConstRecords() == h.live && h.log_end == kLogHeaderSize) return 0;  // nothing packed
  const bool const_part = h.live != 0;
  if (const_part) {
    for (int k : {kFkAssociator, kFkData}) {
      const int64_t size = FileSystem().FileSize(amSysFileName(tech, k));
      if (size <= 0) {
        amSetErrorName(amSysFileName(tech, k));
        return -kZnMissingFile;
      }
    }
  }
  if (now.EntriesEnd() == h.log_end && (now.total != h.total || now.added != h.added ||
                                        now.changed != h.modified || now.deleted != h.deleted)) {
    amSetErrorName(znn);
    return -kZnSystemMismatch;
  }
  if (tZnResult rc = OfferDropped(t, map, now); rc < 0) return rc;
  // The new log goes to "$TECHTAB" whole, also when it is empty, so that a crash in the
  // swap is repaired with it.
  tZnResult rc = 0;
  {
    tReplaceLog log;
    if (amCreate(amSysFileName(tech, kFkLogEntries), log.zdn) < 0 ||
        amCreate(amSysFileName(tech, kFkLogImages), log.zdr) < 0)
      rc = -1;
    // Many changes make megabytes: handed to the device while written, the heads (written
    // last) left to the flushes.
    for (tDBFile* f : {log.zdn, log.zdr})
      if (f != nullptr) f->WriteBehind(kLogHeaderSize, tDBFile::kWriteBehindStep);
    if (rc == 0) {
      MaintenanceStep("write ZDN");
      rc = CopyNewNumbers(t, map, now, log.zdn);
    }
    if (rc == 0) {
      MaintenanceStep("write ZDR");
      rc = CopyNewRecords(t, map, now, log.zdr);
    }
    // Both parts side by side, at about the cost of one flush.
    tDBFile* const parts[] = {log.zdn, log.zdr};
    if (rc == 0 && tDBFile::FlushTogether(parts, 2) < 0) rc = -1;
  }
  if (rc == 0 && !const_part) rc = amWriteEmptyConstPart(t, tech);
  if (rc < 0) {
    const tErrorInfo saved = t.IO().ErrorInfo().Info();
    for (int k : {kFkLogEntries, kFkLogImages}) amUnlinkIfExists(amSysFileName(tech, k));
    t.IO().ErrorInfo().Restore(saved);
    return rc;
  }
  amClose(znn_file.f);
  znn_file.f = nullptr;
  t.CloseFiles(false);
  tSwapFiles files{name, tech, false, const_part};
  files.deleted_open = &deleted_open;
  const tZnResult swapped = amSwapTableFiles(files);
  // Refused before its commit (the table's data file is still there): the table stands as it
  // was, and the new log goes as when it could not be written; nothing would ever read it.
  if (swapped < 0 && FileSystem().FileSize(amSysFileName(name, kFkData)) >= 0) {
    const tErrorInfo saved = t.IO().ErrorInfo().Info();
    for (int k : {kFkLogEntries, kFkLogImages}) amUnlinkIfExists(amSysFileName(tech, k));
    t.IO().ErrorInfo().Restore(saved);
  }
  return swapped;
}

}  // namespace

tZnResult amTableReplace(const std::string& path, const std::string& access_password,
                         const std::string& second_password) {
  // The run resolves the same few names hundreds of times.
  platform::NameCacheScope names;
  std::string name;
  if (tZnResult rc = amTableName(path, name, true)) return rc;
  tTableHandle handle = nullptr;
  if (tZnResult rc = amTableOpen(path, access_password, second_password, handle, 0); rc < 0)
    return rc;
  tZnResult rc = 0;
  std::vector<tDBFile*> deleted_open;
  try {
    rc = Replace(**handle, deleted_open);
  } catch (const std::exception& e) {
    rc = ZnCaught(e);
  }
  amTableClose(handle);
  // The old files go only now, with the table free for the stations again.
  for (tDBFile* f : deleted_open) amCloseDeleted(f);
  return rc;
}

tZnResult znTableReplace(const char* path, const char* access_password,
                         const char* second_password) {
  return ZnEntry([&]() -> tZnResult {
    auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
    return amTableReplace(text(path), text(access_password), text(second_password));
  });
}

}  // namespace engine
