// The four checks of a table and their entry.
#include "engine/table_verify.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <source_location>
#include <vector>

#include "core/crc32.h"
#include "engine/batch_changes.h"
#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/file_header.h"
#include "engine/index_builder.h"
#include "engine/log_snapshot.h"
#include "engine/runtime.h"
#include "engine/table_index.h"
#include "engine/table_views.h"

namespace engine {

namespace {

// Checks one opened table and stops at the first problem: the change log, then the constant part,
// then on request the index checksums and the uniqueness of keys. The log and the constant part
// are each read through two views walked in step, so that a stored record is compared at once with
// the entry that points to it, and the totals are compared at the end of the walk. The entry
// function opens the table, picks the checks by the flags and by what the table holds, and turns
// exceptions into result codes.
constexpr int kProgressVerifyConst = 13;
constexpr int kProgressVerifyLog = 14;

// The log line of the damage names the check that found it.
tZnResult LogDamaged(tTab& table,
                     const std::source_location& where = std::source_location::current()) {
  amSetErrorName(table.SysFileName(kTfLog));
  // The default argument is evaluated where LogDamaged is called, so a helper put between it and
  // the checks would have to pass its own location on.
  return ZnFail(kZnBadLog, where);
}

// Closes the progress a check started on every way out.
struct tStopPI {
  ~tStopPI() { amStopPI(); }
};

}  // namespace

// Replays the log as the record routines wrote it. With 10 constant records the entries (11,1),
// (3,2), (11,0) read as: record 11 added with version 1, record 3 changed with version 2, record
// 11 deleted; the log head must then say one of each and a total of 11.
tZnResult amVerifyDiff(tTab& table) {
  const tLogState& log = table.LogState();
  const uint32_t entries = log.Entries();
  if (entries == 0) return 0;
  auto zdn = table.BuildZdnAr();
  auto zdr = table.BuildZdrAr();
  zdn->StartScan(kScanRead, 0);
  zdr->StartScan(false);
  amStartPI(kProgressVerifyLog, static_cast<int32_t>(entries),
            FormatEngineText("Проверка журнала таблицы %s . . .", {table.FullTabName()}));
  // Declared after the progress is started, so that each return below closes it.
  tStopPI stop;
  // Numbers of added records continue after the constant part, so the highest known number starts
  // there.
  uint32_t max = table.ConstRecords(), added = 0, deleted = 0, changed = 0, place = 0, step = 0;
  // The records deleted so far: the record routines never delete or change one of them, so
  // an entry that does is damage too, though the counters may still add up.
  std::vector<bool> gone;
  while (const uint8_t* entry = zdn->GetNext()) {
    const uint32_t n = DifferToNum(entry), r = DifferToPos(entry);
    if (n == max + 1) {
      ++added;
      ++max;
    } else if (n > 0 && n <= max) {
      if (n < gone.size() && gone[n]) return LogDamaged(table);
      if (r == 0) {
        ++deleted;
        // One bit per record number, index 0 unused, grown only by a deletion. A number beyond the
        // end has therefore not been deleted, which is why the test above looks at the size first.
        if (n >= gone.size()) gone.resize(std::max<size_t>(n + 1, size_t{max} + 1));
        gone[n] = true;
      } else {
        ++changed;
      }
    } else {
      return LogDamaged(table);
    }
    // Versions lie in the order of the entries that refer to them, so the places must run 1, 2, 3
    // without a gap. A deletion has place 0 and takes no version; reading one for it would shift
    // all later pairs.
    if (r != 0) {
      const uint8_t* version = zdr->GetNext();
      ++place;
      if (version == nullptr || r != place || ReadRecNum(version) != n) return LogDamaged(table);
      if (tZnResult rc = table.ValidRecord(version, false); rc < 0) return rc;
    }
    amDrawPI(static_cast<int32_t>(++step));
  }
  // An entry list that is sound in itself may still be cut short or disagree with the head, so
  // every counter of the head is compared too.
  if (step != entries || changed != log.changed || deleted != log.deleted || added != log.added ||
      max != log.total)
    return LogDamaged(table);
  return 0;
}

// The associator holds one offset more than there are records: 0, then the end of each packed
// record. Two records packed to 10 and 12 bytes give 0, 10, 22, and the data view must stand at 10
// and 22 after reading them.
tZnResult amVerifyConst(tTab& table, bool with_index_builder) {
  std::unique_ptr<tIndexBuilder> builder;
  if (with_index_builder) {
    builder = std::make_unique<tIndexBuilder>(table, true);
    builder->Prepare(0, false);
  }
  auto offsets = table.BuildAssoAr();
  auto data = table.BuildZdtAr();
  offsets->StartScan(kScanRead, 0);
  data->StartScan(false);
  const uint32_t records = table.ConstRecords();
  amStartPI(kProgressVerifyConst, static_cast<int32_t>(records),
            FormatEngineText("Проверка пост.части таблицы %s . . .", {table.BaseName()}));
  tStopPI stop;
  const uint8_t* first = offsets->GetNext();
  if (first == nullptr || GetU32(first) != 0) return -kZnBadDataFile;
  uint32_t i = 0, crc = 0xFFFFFFFF;
  for (;;) {
    // Taken before the read, because GetNext moves on to the end of the record and the message
    // needs its start.
    const int64_t position = data->Position();
    const uint8_t* record = data->GetNext();
    if (record == nullptr) break;
    ++i;
    const uint8_t* end = offsets->GetNext();
    if (end == nullptr) return -kZnBadDataFile;
    if (GetU32(end) != static_cast<uint32_t>(data->Position())) return -kZnBadDataFile;
    tZnResult code = 0;
    const char* problem = nullptr;
    // Constant records are stored by number without gaps, so the n-th one must carry n.
    if (ReadRecNum(record) != i) {
      code = -92;
      problem = "неверный номер";
    } else if (tZnResult rc = table.ValidRecord(record, true); rc < 0) {
      code = rc;
      // Three of the codes of ValidRecord become the record codes of this check and get a text for
      // the verification log; any other passes through unchanged and without a message.
      if (rc == -kZnBadKeyValue) {
        code = -92;
        problem = "недопустимое значение поля";
      } else if (rc == -kZnBadNullKey) {
        code = -93;
        problem = "NULL значение недопустимо";
      } else if (rc == -kZnBadSurrogate) {
        code = -94;
        problem = "недопустимое значение суррогатного поля";
      }
    }
    if (code < 0) {
      if (problem != nullptr) {
        amVrfyError(
            FormatEngineText("Проверка постоянной части таблицы \"%s\" : запись %d (смещение = $",
                             {table.BaseName(), int64_t{i}}) +
            [&] {
              char hex[16];
              // The offset is written in hexadecimal after the "$" of the message: 4096 appears as
              // $1000.
              std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(position));
              return std::string(hex);
            }() +
            "): " + problem);
      }
      return code;
    }
    // The checksum runs over the unpacked records in their order, not over the stored bytes, and
    // is compared below without a final inversion.
    crc = core::UpDateCRC(crc, record, table.RecordLength());
    if (builder) builder->WriteItem(record);
    amDrawPI(static_cast<int32_t>(i));
  }
  if (offsets->GetNext() != nullptr) return -kZnBadDataFile;
  if (i != records) {
    amVrfyError(
        FormatEngineText("Проверка постоянной части таблицы \"%s\" : кол-во записей %d, имеется %d",
                         {table.BaseName(), int64_t{i}, int64_t{records}}));
    return -kZnBadDataFile;
  }
  if (crc != table.ConstCrc()) return ZnFail(kZnBadDataFile);
  if (builder) {
    // The builder's items are buffered, so they are flushed before the keys are built from them.
    for (auto& e : builder->Entries()) e.items->FlushBuf();
    builder->BuildKeysPartition(nullptr);
  }
  return 0;
}

void amVerifyIndexCRC(tTab& table) {
  // Elements count from 1; those without an index are skipped.
  for (int i = 1; i <= table.Elements(); ++i)
    if (tTableIndex* index = table.Index(i)) index->CheckCRC();
}

// Writes the values of each unique key into an array of its own, sorts it and counts the distinct
// ones. Values 5, 7, 5 sort to 5, 5, 7: two distinct in three rows, so the key is a duplicate.
tZnResult amVerifyUniq(tTab& table) {
  std::vector<int> keys;
  for (int i = 1; i <= table.Elements(); ++i)
    if (table.Detail(i).key_kind == kKeyUnique) keys.push_back(i);
  if (keys.empty()) return 0;
  std::unique_ptr<tReqResult> live;
  if (tZnResult rc = amCreateRecPhotoSAB(nullptr, live, table); rc < 0) return rc;
  if (live->row_count == 0) return 0;
  std::vector<std::unique_ptr<tVArray>> values;
  for (int k : keys) {
    values.push_back(CreateVA(live->row_count, table.Detail(k).length));
    values.back()->StartScan(kScanWrite, 0);
  }
  if (tZnResult rc = amOpenWholeRecords(*live, table); rc < 0) return rc;
  const uint32_t length = table.RecordLength();
  // Room for whole records only, at least one: a length of 100 gives 655 records, 65500 bytes.
  std::vector<uint8_t> rows(std::max<size_t>(1, 65536 / length) * length);
  for (int32_t got;
       (got = amReadResults(*live, rows.data(), static_cast<int32_t>(rows.size()))) != 0;) {
    if (got < 0) return static_cast<tZnResult>(got);
    for (int32_t at = 0; at < got; at += static_cast<int32_t>(length))
      for (size_t k = 0; k < keys.size(); ++k) {
        const tElemDetail& d = table.Detail(keys[k]);
        values[k]->PutNext(&rows[static_cast<size_t>(at) + d.offset]);
      }
  }
  for (size_t k = 0; k < keys.size(); ++k) {
    tVArray& v = *values[k];
    v.FlushBuf();
    v.SetCompare(table.Detail(keys[k]).key_compare);
    v.Sort();
    v.StartScan(kScanRead, 0);
    std::vector<uint8_t> previous;
    uint32_t distinct = 0;
    while (const uint8_t* item = v.GetNext()) {
      // Sorting and counting use the same comparison, so values equal under the key's own order
      // stand together and count once, even if their bytes differ.
      if (previous.empty() || table.Detail(keys[k]).key_compare(previous.data(), item) != 0) {
        ++distinct;
        // Copied, so that the comparison does not depend on the item staying in place after the
        // next GetNext.
        previous.assign(item, item + v.ItemSize());
      }
    }
    if (distinct != live->row_count) {
      amSetErrorName(table.FullTabName());
      return -kZnDuplicateKey;
    }
  }
  return 0;
}

tZnResult znTableVerify(const std::string& path, const std::string& access_password,
                        const std::string& second_password, uint32_t flags) {
  return ZnEntry([&]() -> tZnResult {
    tTableHandle handle = nullptr;
    tZnResult rc = 0;
    try {
      rc = amTableOpen(path, access_password, second_password, handle, 0);
      if (rc < 0) return rc;
      tTab& table = **handle;
      if (!table.LogState().Empty()) rc = amVerifyDiff(table);
      // An empty constant part is skipped, and the index checksums with it.
      if (rc >= 0 && table.ConstRecords() != 0) {
        rc = amVerifyConst(table, (flags & kVerifyIndexBuild) != 0);
        if (rc >= 0 && (flags & kVerifyIndexCrc)) amVerifyIndexCRC(table);
      }
      if (rc >= 0 && (flags & kVerifyUnique) && table.Keyed() > 0) rc = amVerifyUniq(table);
    } catch (const std::exception& e) {
      rc = ZnCaught(e);
    }
    if (handle != nullptr) amTableClose(handle);
    return rc < 0 ? rc : 0;
  });
}

}  // namespace engine
