// The swap of a pack or a replace: probe, commit by deleting the data file, clear, move the
// copy in with the data file last, tidy up.
#include "engine/table_pack_swap.h"

#include <array>
#include <cassert>
#include <vector>

#include "core/files.h"
#include "engine/context.h"
#include "engine/data_io_manager.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/file_system.h"
#include "engine/seams.h"
#include "engine/table.h"
#include "engine/table_layout.h"
#include "platform/last_error.h"

namespace engine {

namespace {

std::string Name(const std::string& table, int kind) {
  return amSysFileName(table, kind);
}

tZnResult Delete(const char* step, const std::string& name) {
  if (!core::FileExists(name)) return 0;
  MaintenanceStep(step);
  return amUnlink(name) < 0 ? -1 : 0;
}

// The table's files, held open without sharing from the probe until each is deleted: a
// station that opened the table between the probe and the commit could write a change into
// the log that the swap then deletes.
class tHeldFiles {
 public:
  tHeldFiles(tDBFile* head, std::vector<tDBFile*>* deleted_open) : deleted_open_(deleted_open) {
    files_[kFkHead] = head;
  }
  ~tHeldFiles() {
    for (tDBFile*& f : files_) amClose(f);
  }
  tHeldFiles(const tHeldFiles&) = delete;
  tHeldFiles& operator=(const tHeldFiles&) = delete;

  // Opening exclusively fails while any other handle holds the file.
  tZnResult Probe(int kind, const std::string& name) {
    if (files_[kind] != nullptr || !core::FileExists(name)) return 0;
    return amOpen(name, 0, files_[kind]) < 0 ? -1 : 0;
  }
  tZnResult Delete(const char* step, int kind, const std::string& name) {
    if (files_[kind] == nullptr) return engine::Delete(step, name);
    MaintenanceStep(step);
    const tZnResult rc = files_[kind]->FileDeleteOpen() < 0 ? -1 : 0;
    if (rc == 0 && deleted_open_ != nullptr && kind != kFkHead) {
      deleted_open_->push_back(files_[kind]);
      files_[kind] = nullptr;
    }
    amClose(files_[kind]);
    return rc;
  }
  // A file not held: deleted by name, or through a handle kept for the caller to close.
  tZnResult DeleteUnheld(const char* step, const std::string& name) {
    tDBFile* f = nullptr;
    if (deleted_open_ == nullptr || !core::FileExists(name) || amOpen(name, 0, f) < 0) {
      amClose(f);
      return engine::Delete(step, name);
    }
    MaintenanceStep(step);
    const tZnResult rc = f->FileDeleteOpen() < 0 ? -1 : 0;
    if (rc == 0)
      deleted_open_->push_back(f);
    else
      amClose(f);
    return rc;
  }

 private:
  std::array<tDBFile*, kFkLogImages + 1> files_{};
  std::vector<tDBFile*>* deleted_open_;
};

std::string Folder(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : name.substr(0, slash);
}

// Which folders a sync makes durable: the copy's only where a later step needs its new
// names found. The names a move takes out of it may come back after a power cut beside the
// moved ones (the same files): the repair and the tidying take them for the copy's.
enum class tSyncFolders { kBoth, kTable };

// Makes the renames and deletes so far durable in the folders; a failure stops the swap where
// it stands, as a failed rename would.
tZnResult SyncFolders(const char* step, const tSwapFiles& f, tSyncFolders which) {
  MaintenanceStep(step);
  std::vector<std::string> folders{Folder(f.table)};
  if (which == tSyncFolders::kBoth) folders.insert(folders.begin(), Folder(f.tech));
  for (const std::string& d : folders) {
    if (!FileSystem().SyncDirectory(d)) {
      CurrentIO()->ErrorInfo().IOError(d, kOpWrite, platform::GetLastError());
      return -1;
    }
  }
  return 0;
}

tZnResult Move(const char* step, const std::string& from, const std::string& to) {
  if (!core::FileExists(from)) return 0;
  MaintenanceStep(step);
  return amRename(from, to) < 0 ? -1 : 0;
}

}  // namespace

std::string TechTableName(const std::string& table) {
  const size_t slash = table.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? std::string() : table.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? table : table.substr(slash + 1);
  return dir + kTechTabFolder + FileSystem().PathDelimiter() + base;
}

void MaintenanceStep(const char* step) {
  if (const tMaintenanceStepHook hook = Seams().maintenance_step) hook(step);
}

void CheckSwapInvariants(const tSwapFiles& files, tSwapState state) {
#ifndef NDEBUG
  const bool table_data = core::FileExists(Name(files.table, kFkData));
  const bool tech_data = core::FileExists(Name(files.tech, kFkData));
  switch (state) {
    case tSwapState::kPrepared:
    case tSwapState::kProbed:
      assert(!files.log_parts ||
             (core::FileExists(Name(files.tech, kFkLogEntries)) && core::FileExists(Name(files.tech, kFkLogImages))));
      assert(tech_data && core::FileExists(Name(files.tech, kFkAssociator)));
      break;
    case tSwapState::kCommitted:
    case tSwapState::kCleared:
    case tSwapState::kMoved:
      assert(!table_data && tech_data && "a broken maintenance until the data file moves");
      break;
    case tSwapState::kDone:
      assert(table_data == files.const_part && !tech_data);
      break;
  }
#else
  (void)files;
  (void)state;
#endif
}

tZnResult amSwapTableFiles(const tSwapFiles& f) {
  tHeldFiles held(f.with_head ? f.head : nullptr, f.deleted_open);
  const tErrorInfo before = CurrentIO()->ErrorInfo().Info();
  for (int k : {kFkAssociator, kFkData, kFkLogEntries, kFkLogImages}) {
    if (!f.log_parts && (k == kFkLogEntries || k == kFkLogImages)) continue;
    if (!core::FileExists(Name(f.tech, k))) {
      amSetErrorName(Name(f.tech, k));
      return -kZnMissingFile;
    }
  }
  CheckSwapInvariants(f, tSwapState::kPrepared);
  for (int k : {kFkHead, kFkAssociator, kFkData, kFkLogEntries, kFkLogImages}) {
    if (k == kFkHead && !f.with_head) continue;  // the caller may hold its own head
    if (!f.log_parts && (k == kFkLogEntries || k == kFkLogImages)) continue;
    if (tZnResult rc = held.Probe(k, Name(f.table, k)); rc < 0) return rc;
  }
  CheckSwapInvariants(f, tSwapState::kProbed);
  // The copy's names (and "$TECHTAB" itself) must be on the device before the table's data
  // file goes: after a power cut the repair then finds every file it moves forward.
  if (tZnResult rc = SyncFolders("sync before commit", f, tSyncFolders::kBoth); rc < 0) return rc;

  if (tZnResult rc = held.Delete("delete ZDT", kFkData, Name(f.table, kFkData)); rc < 0) return rc;
  CheckSwapInvariants(f, tSwapState::kCommitted);
  // The number table is spent once the swap is committed: a replace must not run twice.
  if (tZnResult rc = held.DeleteUnheld("delete ZNN", Name(f.tech, kFkNumberTable)); rc < 0)
    return rc;
  if (tZnResult rc = held.Delete("delete ZAS", kFkAssociator, Name(f.table, kFkAssociator)); rc < 0)
    return rc;
  if (f.log_parts) {
    if (tZnResult rc = held.Delete("delete ZDN", kFkLogEntries, Name(f.table, kFkLogEntries));
        rc < 0)
      return rc;
    if (tZnResult rc = held.Delete("delete ZDR", kFkLogImages, Name(f.table, kFkLogImages)); rc < 0)
      return rc;
  }
  if (f.with_head && core::FileExists(Name(f.tech, kFkHead))) {
    if (tZnResult rc = held.Delete("delete ZNB", kFkHead, Name(f.table, kFkHead)); rc < 0)
      return rc;
  }
  CheckSwapInvariants(f, tSwapState::kCleared);

  if (f.with_head) {
    if (tZnResult rc = Move("rename ZNB", Name(f.tech, kFkHead), Name(f.table, kFkHead)); rc < 0)
      return rc;
  }
  if (f.const_part) {
    if (tZnResult rc =
            Move("rename ZAS", Name(f.tech, kFkAssociator), Name(f.table, kFkAssociator));
        rc < 0)
      return rc;
  }
  if (tZnResult rc = Move("rename ZDN", Name(f.tech, kFkLogEntries), Name(f.table, kFkLogEntries));
      rc < 0)
    return rc;
  if (tZnResult rc = Move("rename ZDR", Name(f.tech, kFkLogImages), Name(f.table, kFkLogImages));
      rc < 0)
    return rc;
  CheckSwapInvariants(f, tSwapState::kMoved);
  // Every other file must have moved durably before the data file does: a table whose data
  // file is back counts as whole, so its rename must not reach the device first. The table's
  // folder holds every new name.
  if (tZnResult rc = SyncFolders("sync before ZDT", f, tSyncFolders::kTable); rc < 0) return rc;

  if (f.const_part) {
    if (tZnResult rc = Move("rename ZDT", Name(f.tech, kFkData), Name(f.table, kFkData)); rc < 0)
      return rc;
  } else {
    // The stand-in pair goes, its data file first: then the table is whole without one.
    if (tZnResult rc = Delete("delete tech ZDT", Name(f.tech, kFkData)); rc < 0) return rc;
    if (tZnResult rc = Delete("delete tech ZAS", Name(f.tech, kFkAssociator)); rc < 0) return rc;
  }
  CheckSwapInvariants(f, tSwapState::kDone);
  // The swap is reported done only once its end is durable: callers delete their sources
  // (the packer its temporary copy) after it.
  // Without a constant part the deletes in the copy's folder are what ends the swap.
  if (tZnResult rc = SyncFolders("sync after ZDT", f,
                                 f.const_part ? tSyncFolders::kTable : tSyncFolders::kBoth);
      rc < 0)
    return rc;
  // Leftovers of the copy; a file that stays is no failure.
  for (int k = kFkHead; k <= kFkReservedLL; ++k) amUnlinkIfExists(Name(f.tech, k));
  // Only when empty: other tables' packed files may wait there for their own replace.
  FileSystem().RemoveEmptyDirectory(Folder(f.tech));
  CurrentIO()->ErrorInfo().Restore(before);
  return 0;
}

tZnResult amWriteEmptyConstPart(const tTab& like, const std::string& name) {
  std::vector<uint8_t> asso(kAssocHeaderSize + 4 + kKeyHeadSize * like.Elements(), 0);
  WriteAssocHeader({0, like.Elements(), true}, asso.data());
  tDataHeader data;
  data.storage = kStoreTrim;
  data.record_length = static_cast<uint16_t>(like.RecordLength());
  data.data_pswd = like.DataKey();
  data.surrogate = like.ConstSurrogate();
  const std::vector<uint8_t> zdt = BuildDataFile(data, {});
  for (auto [kind, bytes] :
       {std::pair<int, const std::vector<uint8_t>*>{kFkAssociator, &asso}, {kFkData, &zdt}}) {
    tDBFile* f = nullptr;
    if (amCreate(Name(name, kind), f) < 0) return -1;
    const auto n = static_cast<int32_t>(bytes->size());
    const bool ok = amWriteFile(f, 0, bytes->data(), true, n) == n;
    amClose(f);
    if (!ok) return -1;
  }
  return 0;
}

}  // namespace engine
