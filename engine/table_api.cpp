// The public table routines: open and close, whole-table copy, rename and drop, description,
// handles, the broken-maintenance routines and the result-set routines.
#include "engine/table_api.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/case_tables.h"
#include "core/files.h"
#include "engine/byte_order.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/db_file.h"
#include "engine/engine.h"
#include "engine/engine_entry.h"
#include "engine/error_info.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/file_system.h"
#include "engine/table_manager.h"
#include "engine/table_pack_swap.h"
#include "platform/name_cache.h"

namespace engine {

namespace {

constexpr uint32_t kHeadOnlyMode = kOmHeadOnly | kOmSecondFails;
constexpr int32_t kCopyChunk = 1 << 20;  // large sequential reads and writes
constexpr int kProgressCopy = 5;

std::string KindFile(const std::string& table, int kind) {
  return amSysFileName(table, kind);
}

// The technical copy of a table: "$TECHTAB" beside it, under its name.
std::string TechName(const std::string& table) {
  const size_t slash = table.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? std::string() : table.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? table : table.substr(slash + 1);
  return dir + kTechTabFolder + FileSystem().PathDelimiter() + base;
}

tZnResult CheckedHandle(tTableHandle handle, tTab*& table) {
  table = handle != nullptr ? *handle : nullptr;
  return table == nullptr ? -kZnBadTableHandle : 0;
}

// Copies `length` bytes from the start of `from` into the new file `to_name`; the file is
// left open in `to`, not yet flushed; `behind`: handed to the device while written, for the
// flush to come.
tZnResult CopyFilePart(tDBFile* from, const std::string& to_name, int64_t length, tDBFile*& to,
                       int64_t& done, bool behind) {
  if (amCreate(to_name, to) < 0) return -1;
  if (behind) to->WriteBehind(0, tDBFile::kWriteBehindStep);
  std::vector<uint8_t> chunk;
  for (int64_t at = 0; at < length;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(kCopyChunk, length - at));
    // Inside the system where it can; else, or on any failure, by a read and a write, where
    // a source that ends early fails the exact read with the end-of-file code.
    if (to->TryCopyFrom(*from, static_cast<int32_t>(at), n) != n) {
      chunk.resize(static_cast<size_t>(kCopyChunk));
      if (amReadFile(from, static_cast<int32_t>(at), chunk.data(), n) != n) return -1;
      if (amWriteFile(to, static_cast<int32_t>(at), chunk.data(), false, n) != n) return -1;
    }
    at += n;
    done += n;
    amDrawPI(static_cast<int32_t>(std::min<int64_t>(done, INT32_MAX)));
  }
  return 0;
}

tZnResult CopyTable(const std::string& destination, const std::string& source,
                    const std::string& access_password, uint32_t mode, tCopyFlush flush) {
  std::string dest_name, source_name;
  if (tZnResult rc = amTableName(destination, dest_name)) return rc;
  if (tZnResult rc = amTableName(source, source_name)) return rc;
  if (core::CompareText(dest_name, source_name) == 0) {
    amSetErrorName(destination);
    return -kZnNameNotUnique;
  }
  tTableHandle handle = nullptr;
  if (tZnResult rc = amTableOpen(source, access_password, "", handle, mode); rc < 0) return rc;
  tTab& table = **handle;
  // Room for the copies too: they stay open until the end.
  tZnResult rc = amFreeHandles(table.FileHandleCount() + (kTfImages - kTfHead + 1), &table);
  // The state the copy covers: read under the log-head lock, which is let go at once.
  tLogState state = table.LogState();
  if (rc == 0 && !(table.State() & kTsNoLocks)) {
    rc = amLockDiffHead(table, state, false, false);
    if (rc == 0) amUnlockDiffHead(table);
  }
  state.trans_id = tTransId{};
  int64_t lengths[kFkReservedLL + 1] = {};
  int64_t total = 0;
  for (int k = kTfHead; rc == 0 && k <= kTfImages; ++k) {
    tDBFile* f = table.File(k);
    if (f == nullptr) continue;
    if (k == kTfLog)
      lengths[k] = state.EntriesEnd();
    else if (k == kTfImages)
      lengths[k] = state.ImagesEnd(table.RecordLength());
    else
      lengths[k] = amFileLength(f);
    if (lengths[k] < 0) rc = static_cast<tZnResult>(lengths[k]);
    total += lengths[k];
  }
  std::vector<std::string> written;
  // Open until every copied file is flushed, all side by side at the end: the answer of a copy
  // on the device means the whole copy is there (a rename across drives drops the source after).
  std::vector<tDBFile*> copied;
  if (rc == 0) {
    amStartPI(kProgressCopy, static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)), source);
    int64_t done = 0;
    for (int k = kFkHead; rc == 0 && k <= kFkReservedLL; ++k) {
      const std::string to_name = KindFile(dest_name, k);
      tDBFile* from = k <= kTfImages ? table.File(k) : nullptr;
      if (from == nullptr) {
        const int32_t gone = amUnlinkIfExists(to_name);
        if (gone < 0) rc = static_cast<tZnResult>(gone);
        continue;
      }
      tDBFile* to = nullptr;
      written.push_back(to_name);
      MaintenanceStep(("copy " + std::string(ZnKindExtension(k)).substr(1)).c_str());
      rc = CopyFilePart(from, to_name, lengths[k], to, done, flush == tCopyFlush::kOnDevice);
      if (to != nullptr) copied.push_back(to);
      if (rc == 0 && k == kTfLog) {
        uint8_t head[kLogHeaderSize];
        WriteLogHeader(state, head);  // no transaction identifier
        if (amWriteFile(to, 0, head, false, kLogHeaderSize) < 0) rc = -1;
      }
    }
    if (rc == 0 && flush == tCopyFlush::kOnDevice &&
        tDBFile::FlushTogether(copied.data(), copied.size()) < 0)
      rc = -1;
    amStopPI();
  }
  // The head last, as the first file a reader looks for.
  for (auto f = copied.rbegin(); f != copied.rend(); ++f) amClose(*f);
  amTableClose(handle);
  if (rc < 0) {
    // Nothing half-copied stays behind; the failure's details stay as they were.
    const tErrorInfo saved = CurrentIO()->ErrorInfo().Info();
    for (const std::string& name : written) amUnlinkIfExists(name);
    CurrentIO()->ErrorInfo().Restore(saved);
  }
  return rc;
}

}  // namespace

tUnflushedFolderScope::tUnflushedFolderScope(const std::string& folder)
    : declared_(AddUnflushedFolder(folder)) {}

tUnflushedFolderScope::~tUnflushedFolderScope() { RemoveUnflushedFolder(declared_); }

namespace {

tZnResult DropTable(const std::string& path, const std::string& access_password,
                    const std::string& second_password) {
  std::string name;
  if (tZnResult rc = amTableName(path, name)) return rc;
  const int32_t exists = amFileExists(KindFile(name, kFkHead));
  if (exists <= 0) return static_cast<tZnResult>(exists);
  tTableHandle handle = nullptr;
  if (tZnResult rc = amTableOpen(path, access_password, second_password, handle, kHeadOnlyMode);
      rc < 0)
    return rc;
  tTab& table = **handle;
  for (int k = kTfAssoc; k <= kTfImages; ++k) table.DropFile(k);
  table.DropFile(kTfHead);
  amTableClose(handle);
  return 0;
}

tZnResult RenameTable(const std::string& path, const std::string& access_password,
                      const std::string& second_password, const std::string& new_path) {
  std::string old_name, new_name;
  if (tZnResult rc = amTableName(path, old_name)) return rc;
  if (tZnResult rc = amTableName(new_path, new_name)) return rc;
  tFileSystem& fs = FileSystem();
  if (core::CompareText(fs.DriveRoot(old_name), fs.DriveRoot(new_name)) != 0) {
    if (tZnResult rc = CopyTable(new_path, path, access_password, 0, tCopyFlush::kOnDevice);
        rc < 0)
      return rc;
    return DropTable(path, access_password, second_password);
  }
  tTableHandle handle = nullptr;
  if (tZnResult rc = amTableOpen(path, access_password, second_password, handle, kHeadOnlyMode);
      rc < 0)
    return rc;
  tTab& table = **handle;
  tZnResult rc = 0;
  if (CurrentTableManager()->TableExists(new_path)) {
    amSetErrorName(new_path);
    rc = -kZnTableOpen;
  } else if (core::FileExists(KindFile(new_name, kFkHead))) {
    amSetErrorName(new_path);
    rc = -kZnTableExists;
  }
  // A file under the new name that the table lacks may be the table's own, moved there by a
  // rename that was cut off before its head followed; deleting it as stale would lose the
  // data. Nothing is touched: the named file is for a person or the repair to judge.
  for (int k = kTfAssoc; rc == 0 && k <= kTfImages; ++k) {
    const std::string to = KindFile(new_name, k);
    if (!core::FileExists(KindFile(old_name, k)) && core::FileExists(to)) {
      amSetErrorName(to);
      rc = -kZnTableExists;
    }
  }
  // A table with some files under each name opens under neither: when a step fails, the
  // files already moved go back, the last first. A file that cannot go back is the one the
  // error names.
  std::vector<std::pair<std::string, std::string>> moved;
  for (int k = kTfAssoc; rc == 0 && k <= kTfImages; ++k) {
    const std::string from = KindFile(old_name, k), to = KindFile(new_name, k);
    table.CloseFile(k);
    if (!core::FileExists(from)) continue;
    if (const int32_t r = amRename(from, to); r < 0)
      rc = static_cast<tZnResult>(r);
    else
      moved.emplace_back(from, to);
  }
  if (rc == 0) {
    table.CloseFiles(true);
    if (amRename(KindFile(old_name, kFkHead), KindFile(new_name, kFkHead)) < 0) rc = -1;
  }
  if (rc < 0)
    for (auto m = moved.rbegin(); m != moved.rend(); ++m) amRename(m->second, m->first);
  amTableClose(handle);
  return rc;
}

}  // namespace

// --- Opening and closing -----------------------------------------------------------------------

tZnResult znTableOpen(const std::string& path, const std::string& access_password,
                      const std::string& second_password, tTableHandle& handle, uint32_t mode) {
  handle = nullptr;
  return ZnEntry([&] { return amTableOpen(path, access_password, second_password, handle, mode); });
}

tZnResult amTableOpenC(const char* path, const char* access_password, const char* second_password,
                       tTableHandle& handle, uint32_t mode) {
  handle = nullptr;
  auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
  try {
    return amTableOpen(text(path), text(access_password), text(second_password), handle, mode);
  } catch (const std::exception& e) {
    return ZnCaught(e);
  }
}

tZnResult znTableClose(tTableHandle& handle) {
  return ZnEntry([&] { return amTableClose(handle); });
}

tZnResult znTableCreate(const std::string& path, const std::string& data_password,
                        const std::string& access_password, tTableHandle& handle,
                        const std::vector<tElemDesc>& elements, uint32_t mode,
                        const std::string& second_password) {
  handle = nullptr;
  return ZnEntry([&]() -> tZnResult {
    return amTableCreate(path, data_password, access_password, handle, elements, mode,
                         second_password);
  });
}

tZnResult znDupTableHandle(tTableHandle handle, tTableHandle& out) {
  out = nullptr;
  return ZnEntry([&]() -> tZnResult {
    tTab* table = nullptr;
    if (tZnResult rc = CheckedHandle(handle, table)) return rc;
    out = table->AddHandle();
    return 0;
  });
}

tZnResult znTableHandleByName(const std::string& path, tTableHandle& out) {
  out = nullptr;
  return ZnEntry([&]() -> tZnResult {
    out = CurrentTableManager()->HandleByName(path);
    return out != nullptr ? 0 : -kZnNoHandles;
  });
}

// --- Whole tables ------------------------------------------------------------------------------

tZnResult znTableCopy(const std::string& destination, const std::string& source,
                      const std::string& access_password, uint32_t mode, tCopyFlush flush) {
  return ZnEntry([&]() -> tZnResult {
    // Every file of both tables is found through the same folders.
    platform::NameCacheScope names;
    try {
      return CopyTable(destination, source, access_password, mode, flush);
    } catch (...) {
      amStopPI();
      throw;
    }
  });
}

tZnResult znTableRename(const std::string& path, const std::string& access_password,
                        const std::string& second_password, const std::string& new_path) {
  return ZnEntry([&] { return RenameTable(path, access_password, second_password, new_path); });
}

tZnResult znDropTable(const std::string& path, const std::string& access_password,
                      const std::string& second_password) {
  return ZnEntry([&] { return DropTable(path, access_password, second_password); });
}

// --- The head alone ----------------------------------------------------------------------------

tZnResult znTableHeadOpen(const std::string& name, const std::string& data_password,
                          const std::string& access_password, tTableHeadRec* head, uint16_t flags,
                          const std::string& second_password) {
  return ZnEntry([&]() -> tZnResult {
    return amTableHeadOpen(name, data_password, access_password, head, flags, second_password);
  });
}

tZnResult znTableHeadClose(tTableHeadRec* head) {
  return ZnEntry([&] { return amTableHeadClose(head, nullptr); });
}

tZnResult znTableHeadRead(tTableHeadRec* head, std::vector<tElemDesc>& elements) {
  return ZnEntry([&]() -> tZnResult {
    if (head == nullptr) return -kZnBadOperand;
    elements.assign(head->elements, tElemDesc());
    const int32_t n = amTableHeadRead(head, elements.data(), static_cast<int32_t>(elements.size()));
    if (n < 0) return static_cast<tZnResult>(n);
    elements.resize(static_cast<size_t>(n));
    return 0;
  });
}

// --- An open table -----------------------------------------------------------------------------

tZnResult znTableInfo(tTableHandle handle, tTableInfo& info) {
  tTab* table = nullptr;
  if (tZnResult rc = CheckedHandle(handle, table)) return rc;
  info = tTableInfo();
  info.directory = table->Directory();
  info.base_name = table->BaseName();
  info.fields = table->Fields();
  for (int i = table->Fields() + 1; i <= table->Elements(); ++i) {
    if (table->Detail(i).kind == kElemCompound) ++info.compound_keys;
    if (table->Detail(i).kind == kElemPart) ++info.part_keys;
  }
  info.record_length = table->RecordLength() - 3;
  info.mode = table->Mode();
  return 0;
}

tZnResult znTableState(tTableHandle handle, tTableState& state) {
  state = tTableState();
  return ZnEntry([&]() -> tZnResult {
    tTab* table = nullptr;
    if (tZnResult rc = amTestTableHandle(handle, 0, table); rc < 0) return rc;
    tLogState log;
    if (tZnResult rc = table->ReadLogHead(log); rc < 0) return rc;
    state.const_records = table->ConstRecords();
    state.added = log.added;
    state.changed = log.changed;
    state.deleted = log.deleted;
    state.surrogate = log.surrogate;
    return 0;
  });
}

tZnResult znTableElement(tTableHandle handle, int number, tElemDesc& element) {
  return ZnEntry([&]() -> tZnResult {
    tTab* table = nullptr;
    if (tZnResult rc = CheckedHandle(handle, table)) return rc;
    return table->GetElement(element, number);
  });
}

tZnResult znTableElementList(tTableHandle handle, std::vector<tElemDesc>& elements) {
  return ZnEntry([&]() -> tZnResult {
    tTab* table = nullptr;
    if (tZnResult rc = CheckedHandle(handle, table)) return rc;
    return table->GetElements(elements);
  });
}

tZnResult znGetElementRank(tTableHandle handle, int number, tCmpMethod& rank) {
  return ZnEntry([&]() -> tZnResult {
    tTab* table = nullptr;
    if (tZnResult rc = CheckedHandle(handle, table)) return rc;
    if (number < 0 || number > table->Elements()) return -kZnBadKeyNumber;
    rank = table->Detail(number).key_compare;
    return 0;
  });
}

// --- A broken maintenance ----------------------------------------------------------------------

bool znIsTableMaintenanceBreaked(const std::string& path) {
  std::string name;
  if (amTableName(path, name, true) != 0) return false;
  return !core::FileExists(KindFile(name, kFkData)) && core::FileExists(KindFile(TechName(name), kFkData));
}

tZnResult znTableTechFileName(const std::string& path, std::string& name) {
  std::string table;
  if (tZnResult rc = amTableName(path, table, true)) return rc;
  name = KindFile(TechName(table), kFkData);
  return 0;
}

static int32_t GetTableZDNStart(const std::string& path) {
  std::string name;
  if (tZnResult rc = amTableName(path, name)) return rc;
  const std::string zdn = KindFile(name, kFkLogEntries);
  if (FileSystem().FileSize(zdn) < static_cast<int64_t>(kLogHeaderSize)) return 0;
  tDBFile* f = nullptr;
  if (amOpen(zdn, kZnOpenShared | kZnOpenReadOnly, f) < 0) return -1;
  uint8_t head[kLogHeaderSize];
  const int32_t got = amReadFile(f, 0, head, kLogHeaderSize);
  amClose(f);
  if (got < 0) return -1;
  return static_cast<int32_t>(GetU24(head + kLogTotal)) -
         static_cast<int32_t>(GetU24(head + kLogAdded)) + 1;
}

int32_t znGetTableZDNStart(const std::string& path) {
  return ZnEntry([&] { return GetTableZDNStart(path); });
}

static tZnResult RepairBreakedMaintenance(const std::string& path, int mode) {
  std::string name;
  if (tZnResult rc = amTableName(path, name, true)) return rc;
  const std::string tech = TechName(name);
  // Whatever the way out, an emptied "$TECHTAB" goes; one still holding files (other tables'
  // packed files waiting for their replace) stays.
  struct tEmptyFolderDrop {
    std::string folder;
    ~tEmptyFolderDrop() { FileSystem().RemoveEmptyDirectory(folder); }
  } drop{tech.substr(0, tech.find_last_of("/\\"))};
  // Past the commit of a swap the table's data file is gone: the copy is all there is of its
  // constant part, and the table's log may already be the copy's. Only completing keeps them.
  if (mode != 1 && !core::FileExists(KindFile(name, kFkData)) && core::FileExists(KindFile(tech, kFkData))) {
    amSetErrorName(name);
    return -kZnForbidden;
  }
  if (mode <= 0) {
    for (int k : {kFkLogEntries, kFkLogImages})
      if (int32_t r = amUnlinkIfExists(KindFile(name, k)); r < 0) return static_cast<tZnResult>(r);
  }
  if (mode <= 1) {
    // A swap deletes the table's data file first and moves the copy's last, so while the
    // data file is missing every file the copy still holds is newer than the table's own
    // (the head excepted: both heads describe the same table). The data file comes last:
    // a table whose data file is back is whole again.
    if (!core::FileExists(KindFile(name, kFkData)) && core::FileExists(KindFile(tech, kFkData))) {
      for (int k : {kFkHead, kFkAssociator, kFkLogEntries, kFkLogImages, kFkData}) {
        const std::string mine = KindFile(name, k), copy = KindFile(tech, k);
        if (!core::FileExists(copy) || (k == kFkHead && core::FileExists(mine))) continue;
        if (int32_t r = amUnlinkIfExists(mine); r < 0) return static_cast<tZnResult>(r);
        if (int32_t r = amRename(copy, mine); r < 0) return static_cast<tZnResult>(r);
      }
    }
    const tErrorInfo saved =
        CurrentIO() != nullptr ? CurrentIO()->ErrorInfo().Info() : tErrorInfo();
    for (int k = kFkHead; k <= kFkReservedLL; ++k) amUnlinkIfExists(KindFile(tech, k));
    amUnlinkIfExists(KindFile(tech, kFkNumberTable));
    if (CurrentIO() != nullptr) CurrentIO()->ErrorInfo().Restore(saved);
    return 0;
  }
  for (int k = kFkHead; k <= kFkReservedLL; ++k)
    if (int32_t r = amUnlinkIfExists(KindFile(tech, k)); r < 0) return static_cast<tZnResult>(r);
  // Packed files waiting for a replace bring their number table along.
  if (int32_t r = amUnlinkIfExists(KindFile(tech, kFkNumberTable)); r < 0)
    return static_cast<tZnResult>(r);
  return 0;
}

tZnResult znRepairBreakedMaintenance(const std::string& path, int mode) {
  return ZnEntry([&] { return RepairBreakedMaintenance(path, mode); });
}

// --- Result sets -------------------------------------------------------------------------------

int32_t znResultsRecCount(const tReqResult* result) {
  return ZnEntry([&]() -> int32_t {
    return result == nullptr ? -kZnBadOperand : static_cast<int32_t>(result->row_count);
  });
}

void znClearResults(std::unique_ptr<tReqResult>& result) {
  result.reset();
}

tZnResult znCopyResults(std::unique_ptr<tReqResult>& out, const tReqResult* source) {
  out.reset();
  return ZnEntry([&]() -> tZnResult {
    if (source == nullptr) return -kZnBadOperand;
    auto copy = std::make_unique<tReqResult>(source->Type());
    copy->Copy(*source);
    out = std::move(copy);
    return 0;
  });
}

tZnResult znTableHeadExists(const std::string& path) {
  return ZnEntry([&]() -> tZnResult {
    std::string name;
    if (tZnResult r = amTableName(path, name); r < 0) return r;
    return FileSystem().FileSize(amSysFileName(name, kFkHead)) >= 0 ? 1 : 0;
  });
}

}  // namespace engine
