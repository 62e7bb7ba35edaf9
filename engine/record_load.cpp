// The loader of constant parts.
#include "engine/record_load.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <vector>

#include "core/crc32.h"
#include "engine/bit_set.h"
#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/data_repack.h"
#include "engine/db_file.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/file_system.h"
#include "engine/index_builder.h"
#include "engine/runtime.h"
#include "engine/table_api.h"
#include "engine/table_pack_swap.h"
#include "engine/table_views.h"

namespace engine {

namespace {

constexpr uint32_t kLowBits = 3;
// Records are read and packed in batches of about this many bytes: the CRC runs over a
// batch at once and the offsets go in whole, and a batch stays in the processor's cache.
constexpr size_t kBatchBytes = 65536;
// Room before a batch's packed bytes for what the data file's buffer still holds when they
// are written from there: less than a page of the file.
constexpr size_t kCarried = 4096;

// Records as loaded, and what packing made of them: the packed bytes and where each record
// starts in the data file.
struct tBatch {
  std::vector<uint8_t> records, packed, positions;
  uint32_t room = 0, count = 0;
  size_t packed_size = 0;
  // The records not yet packed: before `count`, from this one on.
  uint32_t unpacked = 0;
#ifndef NDEBUG
  std::vector<uint8_t> check;  // a record packed again, to compare with its stored bytes
#endif

  // Room for a batch's records, or for `limit` when that is fewer (0: no limit).
  void Make(uint32_t length, uint32_t max_packed, uint64_t limit) {
    if (room != 0) return;
    uint64_t fits = std::max<uint64_t>(1, kBatchBytes / length);
    if (limit != 0) fits = std::min(fits, limit);
    room = static_cast<uint32_t>(fits);
    records.resize(size_t{room} * length);
    packed.resize(kCarried + size_t{room} * max_packed);
    positions.resize(size_t{room} * 4);
  }
  void Start() {
    count = unpacked = 0;
    packed_size = 0;
  }
  // Packs the records filled and not yet packed, after the data file's bytes so far in
  // `position`.
  void Pack(const tPVArray& data, uint32_t length, int64_t& position) {
    for (; unpacked < count; ++unpacked)
      Put(data.Pack(&records[size_t{unpacked} * length], &packed[kCarried + packed_size]),
          position);
  }
  // The record just filled, the last one, as `stored` (`size` bytes) but with its own number:
  // the records before it are packed first.
  void PutStored(const tPVArray& data, uint32_t length, const uint8_t* stored, size_t size,
                 int64_t& position) {
    --count;
    Pack(data, length, position);
    ++count;
    uint8_t* out = &packed[kCarried + packed_size];
    CopyFew(out, stored, size);
    std::memcpy(out, &records[size_t{unpacked} * length], kRecNumSize);
#ifndef NDEBUG
    check.resize(data.MaxPacked());
    assert(data.Pack(&records[size_t{unpacked} * length], check.data()) == size &&
           std::memcmp(check.data(), out, size) == 0 && "stored bytes are not what Pack makes");
#endif
    Put(size, position);
    ++unpacked;
  }
  void Put(size_t size, int64_t& position) {
    PutU32(&positions[size_t{unpacked} * 4], static_cast<uint32_t>(position));
    packed_size += size;
    position += static_cast<int64_t>(size);
  }
  // The CRC over the records so far in `crc`, after the batches before it.
  void Crc(uint32_t length, uint32_t& crc) const {
    crc = core::UpDateCRC(crc, records.data(), size_t{count} * length);
  }
  void Write(tPVArray& data, tAVArray& offsets) {
    data.PutPacked(packed.data() + kCarried, packed_size, count, kCarried);
    // The offsets' buffer holds at least 64 KB.
    constexpr uint32_t kPerPut = 65536 / 4;
    for (uint32_t done = 0; done < count;) {
      const uint32_t k = std::min(count - done, kPerPut);
      std::memcpy(offsets.PutPacket(k), &positions[size_t{done} * 4], size_t{k} * 4);
      done += k;
    }
  }
};

// Writes a new constant part into `dest` (its associator and data file made afresh): the
// records of `existing` first when given, then those of the source. The data header, the
// associator head and an empty log follow the result. `keys`, when given, takes the key
// values of every record written, so that the indexes need not read the data file back; it
// is dropped when the records are not the plain sequence it expects.
tZnResult WriteConstPart(tTab& dest, tTab* existing, uint32_t count, tRecordCallback source,
                         void* user, const tStoredSource* stored_source, uint32_t& loaded,
                         std::unique_ptr<tIndexBuilder>& keys,
                         std::unique_ptr<tDBFile::tPendingFlush>& flush) {
  loaded = 0;
  for (int kind : {kTfAssoc, kTfData}) {
    dest.CloseFile(kind);
    tDBFile* f = nullptr;
    if (amCreate(dest.SysFileName(kind), f) < 0) return -1;
    amClose(f);
    if (tZnResult rc = dest.OpenWritten(kind); rc < 0) return rc;
    // The heads are written again at the end; what follows them goes to the device while
    // the records are packed, so that the flush below waits on little.
    dest.File(kind)->WriteBehind(dest.HeaderSize(kind), tDBFile::kWriteBehindStep);
  }
  const tLogState start = dest.LogState();
  uint32_t surrogate = start.surrogate;
  // While loading, any surrogate value passes the check; the counter is set at the end.
  dest.SetConstPart(0, 0, 0xFFFFFFFF, 0xFFFFFFFF);
  auto data = dest.BuildZdtAr();
  auto offsets = dest.BuildAssoAr();
  const bool whole_records = stored_source != nullptr;
  // Records stored as this table stores them need not be packed again.
  if (stored_source != nullptr && !stored_source->StoredIn().StoresAs(*data))
    stored_source = nullptr;
  data->StartScan(true);
  offsets->StartScan(kScanWrite, 0);
  uint32_t crc = 0xFFFFFFFF, n = 0;
  const uint32_t length = dest.RecordLength();
  const uint32_t sur_at = dest.SurrogateOffset();
  const bool draws = amDrawsPI();
  auto put = [&](const uint8_t* record) {
    if (sur_at != 0) surrogate = std::max(surrogate, GetU32(record + sur_at));
    ++n;
    if (keys) {
      if (ReadRecNum(record) == n)
        keys->WriteItem(record);
      else
        keys.reset();
    }
    if (draws) amDrawPI(static_cast<int32_t>(n));
  };
  std::unique_ptr<tPVArray> old;
  if (existing != nullptr && existing->ConstRecords() > 0) {
    keys.reset();  // the records kept are checked as the indexes read them
    old = existing->BuildZdtAr();
    old->StartScan(false);
  }
  uint32_t next = 0, next_surrogate = 0, asked = 0;
  auto start_source = [&] {
    next = start.total + n + 1;
    next_surrogate = surrogate + 1;
  };
  if (!old) start_source();
  // Fills `b` with the records kept, then those of the source, each checked and counted in
  // order: until the batch is full, the records end (`ended`) or one fails (`failed`), so
  // that the source is never asked past a failure.
  tZnResult failed = 0;
  bool ended = false;
  int64_t position = 0;
  // A load of known size takes no more room than it needs.
  const uint64_t expected =
      count == 0 ? 0 : uint64_t{count} + (old ? existing->ConstRecords() : 0) + 1;
  auto fill = [&](tBatch& b) {
    b.Make(length, data->MaxPacked(), expected);
    b.Start();
    // What the source does not fill stays zero.
    if (!whole_records) std::fill(b.records.begin(), b.records.end(), 0);
    while (b.count < b.room) {
      uint8_t* record = &b.records[size_t{b.count} * length];
      if (old) {
        if (old->GetNext(record) == nullptr) {
          old.reset();
          start_source();
          continue;
        }
        ++b.count;
        put(record);
        continue;
      }
      if (count != 0 && asked >= count) break;
      if (next >= kMaxRecNum) {
        failed = -kZnLogOverflow;
        return;
      }
      PosToRecNum(next, record);
      if (sur_at != 0) PutU32(record + sur_at, next_surrogate);
      const int16_t answer = source(user, record);
      if (answer < 0) {
        dest.IO().ErrorInfo().SetUserBreak(dest.FullTabName());
        failed = -1;
        return;
      }
      if (answer == 0) break;
      ++asked;
      PosToRecNum(next, record);  // the number is the loader's
      size_t size = 0;
      const uint8_t* stored =
          stored_source != nullptr ? stored_source->LastStored(size) : nullptr;
      // Unpacked from its stored bytes, a record has no zero byte in its texts.
      const bool canonized = dest.CanonizeFields(record, stored != nullptr);
      if (tZnResult rc = dest.ValidRecord(record, true); rc < 0) {
        amSetErrorName(dest.FullTabName());
        failed = rc;
        return;
      }
      ++b.count;
      if (stored != nullptr && !canonized) b.PutStored(*data, length, stored, size, position);
      put(record);
      ++next;
      if (sur_at != 0) next_surrogate = std::max(next_surrogate + 1, surrogate + 1);
      ++loaded;
    }
    ended = b.count < b.room;
  };
  tBatch batch;
  do {
    fill(batch);
    // The kept records' hashes, while the batch still holds them.
    if (keys) keys->HashKept();
    if (failed < 0) return failed;
    batch.Pack(*data, length, position);
    batch.Crc(length, crc);
    batch.Write(*data, *offsets);
  } while (!ended);
  PutU32(offsets->PutNext(), static_cast<uint32_t>(data->Position()));
  data->Flush();
  offsets->FlushBuf();
  dest.SetConstPart(n, static_cast<uint32_t>(data->Length()), surrogate, crc);
  dest.SetState(kTsHasConst);
  dest.ClearState(kTsIndexed);
  // Both on the device before the log is cut (FinishConstPart); side by side, they cost
  // about one flush, so the heads are not flushed one by one. The flush goes on while the
  // indexes are built, which take the table as it will be once its log is cut.
  if (tZnResult rc = dest.VetlanDataHead(false); rc < 0) return rc;
  if (tZnResult rc = dest.VetlanAssoHead(false, false); rc < 0) return rc;
  tDBFile* const written[] = {dest.File(kTfAssoc), dest.File(kTfData)};
  flush = tDBFile::StartFlushTogether(written, 2);
  // The log did not move, so a photo taken before would pass for the new constant part and
  // hide its records from the removal of duplicates.
  dest.Photos().clear();
  dest.ResetLogState();
  return 0;
}

// The constant part written by WriteConstPart on the device, with what its indexes changed
// since, then its log cut.
tZnResult FinishConstPart(tTab& table, std::unique_ptr<tDBFile::tPendingFlush> flush) {
  if (flush && flush->Finish() < 0) return -1;
  tDBFile* const written[] = {table.File(kTfAssoc), table.File(kTfData)};
  if (tDBFile::FlushWrittenTogether(written, 2) < 0) return -1;
  return table.TruncateLog();
}

// Builds the indexes of a freshly written constant part while `flush` puts the rest of it on
// the device, and removes (or counts) the duplicates of unique keys.
int32_t IndexAndReject(tTab& table, uint32_t flags, std::unique_ptr<tIndexBuilder> keys,
                       std::unique_ptr<tDBFile::tPendingFlush> flush) {
  if (!(flags & kLoadIndexes)) return FinishConstPart(table, std::move(flush));
  tVile dups;
  tRepackStats stats;
  const bool repack = (flags & kLoadRepack) != 0;
  tZnResult built = keys     ? BuildCollectedIndexes(*keys, &dups, repack ? &stats : nullptr)
                    : repack ? BuildTableIndexes(table, &dups, stats)
                             : BuildTableIndexes(table, 0, &dups);
  keys.reset();
  // The log cut before it takes any deletion.
  if (tZnResult rc = FinishConstPart(table, std::move(flush)); built >= 0 && rc < 0) built = rc;
  if (built < 0) {
    amDeleteVile(dups);
    return built;
  }
  if (flags & kLoadRepack) {
    if (tZnResult rc = PackDataIfNeed(table, stats); rc < 0) {
      amDeleteVile(dups);
      return rc;
    }
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(0, dups.size)));
  if (!bytes.empty()) amReadPosVile(dups, 0, bytes.data(), static_cast<int32_t>(bytes.size()));
  int32_t count = static_cast<int32_t>(amCountBits(bytes.data(), bytes.size()));
  if (count == 0 || (flags & kLoadKeepDuplicates)) {
    amDeleteVile(dups);
    return count;
  }
  const tZnResult rc =
      DelAndOutDenyRecs(table.FirstHandle(), dups, count, (flags & kLoadCopyRejects) != 0);
  amDeleteVile(dups);
  return rc < 0 ? rc : count;
}

bool HasFile(const tTab& table, int kind) {
  return table.File(kind) != nullptr || FileSystem().FileSize(table.SysFileName(kind)) >= 0;
}

// What a table without a constant part had before a load wrote one in place.
struct tBareTable {
  explicit tBareTable(tTab& t)
      : log(t.LogState()),
        surrogate(t.ConstSurrogate()),
        crc(t.ConstCrc()),
        length(t.DataLength()),
        state(t.State() & (kTsHasConst | kTsIndexed)) {}
  // The load failed: the table goes back to having no constant part, its log head as it was.
  void Restore(tTab& t) const {
    const tErrorInfo saved = t.IO().ErrorInfo().Info();
    t.DropFile(kTfAssoc);
    t.DropFile(kTfData);
    t.SetConstPart(0, length, surrogate, crc);
    t.ClearState(kTsHasConst | kTsIndexed);
    t.SetState(state);
    t.LogState() = log;
    t.WriteLogHead();
    t.IO().ErrorInfo().Restore(saved);
  }
  tLogState log;
  uint32_t surrogate, crc, length, state;
};

}  // namespace

int32_t amLoadRecords(tTab& table, uint32_t count, uint32_t flags, tRecordCallback source,
                      void* user, tIndexOrigin* origin, const tStoredSource* stored) {
  if (flags & kLoadRepack) flags |= kLoadIndexes;
  if ((flags & kLowBits) != kLoadNoIndexes) flags |= kLoadIndexes;
  // The load rewrites the constant part and empties the log, which only a table held
  // without sharing may have done to it: refused before anything is written.
  if (table.State() & kTsReadOnly) return -kZnForbidden;
  if (table.Mode() & kOmShared) return -kZnForbidden;
  if (source == nullptr) return -kZnBadOperand;
  if (flags & kLoadSpaceCheck) {
    if (tZnResult rc = CheckUpdateSpace(table.ConstRecords() + count, table); rc < 0) return rc;
  }
  int32_t result = 0;
  tTableHandle tech = nullptr;
  // Only a table that has no constant part at all is loaded in place: a failed load then
  // takes away what it made, and nothing was there to lose.
  const bool in_place =
      table.ConstRecords() == 0 && !HasFile(table, kTfAssoc) && !HasFile(table, kTfData);
  const tBareTable bare(table);
  try {
    amStartPI(12, static_cast<int32_t>(count), table.FullTabName());
    uint32_t loaded = 0;
    // The keys are gathered while the records are written.
    std::unique_ptr<tIndexBuilder> keys;
    auto gather = [&](tTab& dest) {
      if (!(flags & kLoadIndexes) || count == 0) return;  // no count: sized as they are read
      keys = std::make_unique<tIndexBuilder>(dest);
      keys->Prepare(0, (flags & kLoadRepack) != 0, count);
      // The template statistics need every value: only a plain build takes the old order.
      if (!(flags & kLoadRepack)) keys->SetOrigin(origin);
    };
    std::unique_ptr<tDBFile::tPendingFlush> flush;
    if (in_place) {
      gather(table);
      result = WriteConstPart(table, nullptr, count, source, user, stored, loaded, keys, flush);
      if (result == 0) result = IndexAndReject(table, flags, std::move(keys), std::move(flush));
    } else {
      // A constant part is there already: the whole new one is built beside the table and
      // put in place by the swap, so that a failure or a crash leaves one of the two whole.
      std::string path;
      result = table.CreateSameTempTable(path, table.DataPasswordText(), tech,
                                         kOmDeleteFirst | kOmSecondFails | kOmWriteAll);
      if (result == 0) {
        (*tech)->LogState().surrogate = table.LogState().surrogate;
        gather(**tech);
        result = WriteConstPart(**tech, &table, count, source, user, stored, loaded, keys, flush);
      }
      if (result == 0) result = IndexAndReject(**tech, flags, std::move(keys), std::move(flush));
      if (result >= 0) {
        const int32_t rejected = result;
        const std::string name = table.FullTabName();
        amTableClose(tech);
        table.CloseFiles(false);
        result = amSwapTableFiles({name, TechTableName(name), false, true});
        if (result == 0) result = table.OpenFiles();
        if (result == 0) result = rejected;
      }
    }
  } catch (const std::exception& e) {
    result = ZnCaught(e);
  }
  amStopPI();
  if (in_place && result < 0) bare.Restore(table);
  // The log did not move, so a photo taken before would still be handed out and show the
  // table without what was loaded; results holding one keep it.
  if (result >= 0) table.Photos().clear();
  if (tech != nullptr) {
    (*tech)->DropFiles(true);
    amTableClose(tech);
    // Only when empty: other tables' packed files may wait there.
    const std::string folder = TechTableName(table.FullTabName());
    FileSystem().RemoveEmptyDirectory(folder.substr(0, folder.find_last_of("/\\")));
  }
  return result;
}

int32_t znLoadRecords(tTableHandle handle, uint32_t count, uint32_t flags, tRecordCallback source,
                      void* user) {
  return ZnEntry([&]() -> int32_t {
    tTab* table = nullptr;
    if (tZnResult rc = amTestTableHandle(handle, 0, table); rc < 0) return rc;
    tLogState state;
    if (tZnResult rc = amLockDiffHead(*table, state, true, true); rc < 0) return rc;
    int32_t result =
        state.Empty() ? amLoadRecords(*table, count, flags, source, user) : -kZnLogNotEmpty;
    amUnlockDiffHead(*table);
    return result;
  });
}

int32_t znLoadRecords(const std::string& path, const std::string& access_password,
                      const std::string& second_password, uint32_t flags, tRecordCallback source,
                      void* user, uint32_t count) {
  if (source == nullptr) return -kZnBadOperand;
  return ZnEntry([&]() -> int32_t {
    tTableHandle handle = nullptr;
    if (tZnResult rc = amTableOpen(path, access_password, second_password, handle,
                                   kOmSecondFails | kOmWriteAll);
        rc < 0)
      return rc;
    const int32_t result = znLoadRecords(handle, count, flags, source, user);
    znTableClose(handle);
    return result;
  });
}

}  // namespace engine
