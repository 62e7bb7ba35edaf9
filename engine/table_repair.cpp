// The log repair: analysis of the old parts, the new log built from them, the swap.
#include "engine/table_repair.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byte_codes.h"
#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/file_system.h"
#include "engine/runtime.h"
#include "engine/table.h"
#include "engine/table_repair_counts.h"
#include "engine/table_repair_format.h"

namespace engine {

namespace {

constexpr int kProgressRepairLog = 11;

// The most entries, versions and record numbers a change log holds, as its appends allow.
uint32_t g_log_capacity = kMaxRecNum;

// Builds the new log by replaying the old images in file order. BuildNums copies or replaces
// versions and FilterDeleted then adds the old deletions, and both append to the same two output
// files. Counts, next number and file positions live in the object, so a plain copy of it is a
// snapshot of how far the log had got. The four file handles are borrowed, and the caller closes
// them.
class tLogRebuild {
 public:
  tLogRebuild(tTab& t, tDBFile* zdn, tDBFile* zdr, tDBFile* out_zdn, tDBFile* out_zdr)
      : t_(t), zdn_(zdn), zdr_(zdr), out_zdn_(out_zdn), out_zdr_(out_zdr) {}

  tLogState state;       // the new head
  uint32_t next = 0;     // the next record number
  uint32_t place = 0;    // versions written
  // Kept between calls, so a second BuildNums goes on where the first one stopped.
  uint32_t version = 0;  // old versions read

  // Versions up to `last` (1-based, exclusive bound of the old versions present).
  tZnResult BuildNums(uint32_t last) {
    // A version numbered below `next` is a change, and one numbered exactly `next` is an addition.
    // With `next` at 11, an image of record 7 is a change, 11 adds a record, and 0 or 15 is
    // impossible and is treated as a damaged record 11.
    const uint32_t length = t_.RecordLength();
    std::vector<uint8_t> v(length), plain(length);
    while (version < last) {
      ++version;
      if (amReadFile(zdr_, static_cast<int32_t>(kLogHeaderSize + int64_t{version - 1} * length),
                     v.data(), static_cast<int32_t>(length)) != static_cast<int32_t>(length))
        return -1;
      // The check needs the decoded record, while `v` keeps the stored bytes that Put writes back
      // unchanged.
      plain = v;
      CryptLogRecord(plain.data(), length, amPswdAddr(&t_.DataKey()));
      uint32_t n = ReadRecNum(plain.data());
      bool impossible = n == 0 || n > next;
      if (impossible) n = next;
      const bool valid = !impossible && t_.ValidRecord(plain.data(), false) >= 0;
      if (valid && Room(1, n == next)) {
        if (tZnResult rc = Put(v.data(), n); rc < 0) return rc;
        if (n == next) {
          ++next;
          ++state.added;
          if (t_.SurrogateOffset() != 0) ++state.surrogate;
        } else {
          ++state.changed;
        }
      } else if ((!impossible && n != next) || !Room(2, true)) {
        LogFix("пропущена", v);
      } else {
        LogFix("удалена  ", v);
        // A damaged addition still has to use up its number, or the following additions would no
        // longer match `next`. An otherwise zero record takes the number and a deletion entry
        // follows at once, hence the room for two entries and the counts in both added and
        // deleted.
        std::vector<uint8_t> filler(length, 0);
        PosToRecNum(next, filler.data());
        if (t_.SurrogateOffset() != 0) PutU32(&filler[t_.SurrogateOffset()], ++state.surrogate);
        // The same call that decoded the stored image above encodes the filler here, so it lies in
        // the file in the same form as its neighbours.
        CryptLogRecord(filler.data(), length, amPswdAddr(&t_.DataKey()));
        if (tZnResult rc = Put(filler.data(), next); rc < 0) return rc;
        if (tZnResult rc = Entry(next, 0); rc < 0) return rc;
        ++next;
        ++state.added;
        ++state.deleted;
      }
      amDrawPI(static_cast<int32_t>(version));
    }
    return 0;
  }

  // Deletions of records that exist, from the old entries.
  tZnResult FilterDeleted(uint32_t entries) {
    std::vector<uint8_t> e(kLogEntrySize);
    for (uint32_t i = 0; i < entries; ++i) {
      if (amReadFile(zdn_, static_cast<int32_t>(kLogHeaderSize + int64_t{i} * kLogEntrySize),
                     e.data(), kLogEntrySize) != static_cast<int32_t>(kLogEntrySize))
        return -1;
      // An entry is a record number and the place of its image. Place 0 marks a deletion, so
      // entries with an image are passed over here: BuildNums has already written new ones for
      // them.
      const uint32_t n = DifferToNum(e.data());
      if (DifferToPos(e.data()) != 0 || n < 1 || n >= next) continue;
      // The entry count only grows, so once the log is full no later deletion can fit either.
      if (!Room(1, false)) break;
      if (tZnResult rc = Entry(n, 0); rc < 0) return rc;
      ++state.deleted;
    }
    return 0;
  }

  // Byte position of the next entry. It starts behind the header, which is written only after all
  // entries are in.
  int64_t entries_at = kLogHeaderSize;

 private:
  // The log's counts are 24 bits wide: what would pass its capacity is not taken over.
  bool Room(uint32_t entries, bool adds) const {
    // With a capacity of 10 and 9 entries used, a change still fits, but a filler with its
    // deletion does not.
    return state.Entries() + entries <= g_log_capacity && (!adds || next <= g_log_capacity);
  }
  tZnResult Put(const uint8_t* image, uint32_t n) {
    const uint32_t length = t_.RecordLength();
    // Places count from 1 because 0 in an entry means deletion. Place 3 therefore lies two record
    // lengths behind the header.
    ++place;
    if (amWriteFile(out_zdr_, static_cast<int32_t>(kLogHeaderSize + int64_t{place - 1} * length),
                    image, false, static_cast<int32_t>(length)) < 0)
      return -1;
    return Entry(n, place);
  }
  tZnResult Entry(uint32_t n, uint32_t ref) {
    uint8_t e[kLogEntrySize];
    SetDiffer(e, n, ref);
    if (amWriteFile(out_zdn_, static_cast<int32_t>(entries_at), e, false, kLogEntrySize) < 0)
      return -1;
    entries_at += kLogEntrySize;
    return 0;
  }
  // The version as stored: a table with a data password never shows its records in the clear.
  void LogFix(const char* verdict, const std::vector<uint8_t>& stored) {
    // The verdicts are padded to equal width so that the record bodies line up in the messages.
    const std::string line = FormatEngineText(
        "Запись журнала (номер в журнале) %d %s, тело записи: %s\r\n",
        {int64_t{version}, std::string(verdict), core::BinaryToStr(stored.data(), stored.size())});
    t_.IO().ErrorInfo().InfoMessage(kInfoLogFix, {line});
  }

  tTab& t_;
  tDBFile* zdn_;
  tDBFile* zdr_;
  tDBFile* out_zdn_;
  tDBFile* out_zdr_;
};

// Sets the old log parts aside under the old-log extensions and gives the new ones their names.
// Leftovers of an earlier repair are deleted first to free those names. An old part may be absent,
// but both new ones must exist.
tZnResult RenameLogs(const std::string& base) {
  const std::string zdn = amSysFileName(base, kFkLogEntries),
                    zdr = amSysFileName(base, kFkLogImages);
  const std::string old_dn = base + kOldLogEntriesExt, old_dr = base + kOldLogImagesExt;
  const std::string new_dn = base + kNewLogEntriesExt, new_dr = base + kNewLogImagesExt;
  amUnlinkIfExists(old_dn);
  amUnlinkIfExists(old_dr);
  tZnResult rc = 0;
  auto exists = [](const std::string& n) { return FileSystem().FileSize(n) >= 0; };
  if (exists(zdn) && amRename(zdn, old_dn) < 0) rc = -1;
  if (exists(zdr) && amRename(zdr, old_dr) < 0) rc = -1;
  if (amRename(new_dn, zdn) < 0) rc = -1;
  if (amRename(new_dr, zdr) < 0) rc = -1;
  return rc;
}

}  // namespace

// Writes the new log under separate names while the old parts are only read, and renames after
// every handle is closed. A failure before the renames thus leaves the old log in place.
tZnResult amRepairTableLog(const std::string& path, const std::string& access_password,
                           const std::string& second_password, bool committed_only) {
  tTableHandle handle = nullptr;
  if (tZnResult rc =
          amTableOpen(path, access_password, second_password, handle, kOmRepair | kOmNoLog);
      rc < 0)
    return rc;
  tTab& t = **handle;
  const std::string base = t.FullTabName();
  tDBFile *zdn = nullptr, *zdr = nullptr, *out_zdn = nullptr, *out_zdr = nullptr;
  // Four files are opened below: two old log parts and two new ones.
  tZnResult rc = amFreeHandles(4, &t);
  try {
    // A data head's count is believed only as far as the other witnesses and the data area
    // bear it out: from a count too high the log's additions would read as changes of records
    // that do not exist, and its 24-bit total would wrap. Asked before the old parts are held.
    const uint32_t records = rc == 0 ? WalkCounts(t).base : 0;
    const int64_t zdn_size = FileSystem().FileSize(amSysFileName(base, kFkLogEntries));
    const int64_t zdr_size = FileSystem().FileSize(amSysFileName(base, kFkLogImages));
    const uint32_t length = t.RecordLength();
    tLogState old;
    bool head_read = false;
    if (rc == 0 && zdr_size >= static_cast<int64_t>(kLogHeaderSize))
      rc = amOpen(amSysFileName(base, kFkLogImages), kZnOpenReadOnly, zdr) < 0 ? -1 : 0;
    if (rc == 0 && zdn_size >= static_cast<int64_t>(kLogHeaderSize)) {
      rc = amOpen(amSysFileName(base, kFkLogEntries), kZnOpenReadOnly, zdn) < 0 ? -1 : 0;
      uint8_t head[kLogHeaderSize];
      if (rc == 0 &&
          amReadFile(zdn, 0, head, kLogHeaderSize) != static_cast<int32_t>(kLogHeaderSize))
        rc = -1;
      if (rc == 0) {
        amFormZarnexHeader(head, kFkLogEntries);  // whatever the first ten bytes said
        old.surrogate = GetU32(head + kLogSurrogate);
        old.added = GetU24(head + kLogAdded);
        old.deleted = GetU24(head + kLogDeleted);
        old.changed = GetU24(head + kLogChanged);
        // A nonzero byte here overrides the caller's choice: versions beyond the head's counts are
        // then left out of the new head.
        for (int i = 0; i < 6; ++i)
          if (head[kLogTransId + i] != 0) committed_only = true;
        head_read = true;
      }
    }
    // Without a readable head the committed counts are all zero, and keeping only committed
    // versions would give an empty log.
    if (!head_read) committed_only = false;
    // The division drops an incomplete version at the end: 250 bytes of images at a record length
    // of 100 give 2 versions.
    const uint32_t versions =
        zdr != nullptr ? static_cast<uint32_t>((zdr_size - kLogHeaderSize) / length) : 0;
    const uint32_t entries =
        zdn != nullptr ? static_cast<uint32_t>((zdn_size - kLogHeaderSize) / kLogEntrySize) : 0;
    if (rc == 0 && (amCreate(base + kNewLogEntriesExt, out_zdn) < 0 ||
                    amCreate(base + kNewLogImagesExt, out_zdr) < 0))
      rc = -1;
    if (rc == 0) {
      tLogRebuild b(t, zdn, zdr, out_zdn, out_zdr);
      // Surrogate values already handed out stay given out.
      b.state.surrogate = std::max(t.ConstSurrogate(), old.surrogate);
      // Numbers up to `records` belong to the constant part, so the log's first addition must
      // carry the one after them.
      b.next = records + 1;
      // Any surrogate value passes the record check while the versions are read.
      t.LogState().surrogate = 0xFFFFFFFF;
      amStartPI(kProgressRepairLog, static_cast<int32_t>(versions + entries),
                FormatEngineText("Восстановление журнала таблицы %s . . .", {base}));
      // Each committed version was counted as added or changed, so 5 added and 3 changed make the
      // first 8 versions the committed ones. The file size bounds the sum in case the head claims
      // more.
      rc = b.BuildNums(std::min(versions, old.added + old.changed));
      if (rc == 0) rc = b.FilterDeleted(std::min(entries, old.Entries()));
      // The snapshot holds the committed state. The versions after it are written in either case,
      // and the head alone decides whether they count. Deletion entries beyond the old head's
      // count are not taken over.
      const tLogRebuild saved = b;
      if (rc == 0) rc = b.BuildNums(versions);
      amStopPI();
      tLogState s = committed_only ? saved.state : b.state;
      // `next` is one past the highest record number, so the total is one less.
      s.total = (committed_only ? saved.next : b.next) - 1;
      uint8_t head[kLogHeaderSize];
      WriteLogHeader(s, head);
      if (rc == 0 && amWriteFile(out_zdn, 0, head, true, kLogHeaderSize) < 0) rc = -1;
      WriteImagesHeader(static_cast<uint16_t>(length), t.DataKey(), head);
      if (rc == 0 && amWriteFile(out_zdr, 0, head, true, kLogHeaderSize) < 0) rc = -1;
    }
  } catch (const std::exception& e) {
    amStopPI();
    rc = ZnCaught(e);
  }
  amClose(zdn);
  amClose(zdr);
  amClose(out_zdn);
  amClose(out_zdr);
  amTableClose(handle);
  if (rc == 0) return RenameLogs(base);
  // The deletes below could replace the error information, and the caller should see what stopped
  // the repair.
  const tErrorInfo saved = CurrentIO()->ErrorInfo().Info();
  amUnlinkIfExists(base + kNewLogEntriesExt);
  amUnlinkIfExists(base + kNewLogImagesExt);
  CurrentIO()->ErrorInfo().Restore(saved);
  return rc;
}

// Lets a test reach the full-log branches with a small log. The value is global and holds for
// later repairs until it is set again.
void TEST_SetLogRepairCapacity(uint32_t capacity) {
  g_log_capacity = capacity;
}

tZnResult znRepairTableLog(const std::string& path, const std::string& access_password,
                           const std::string& second_password, bool committed_only) {
  return ZnEntry([&]() -> tZnResult {
    return amRepairTableLog(path, access_password, second_password, committed_only);
  });
}

}  // namespace engine
