// The table manager: open tables, freeing handles, and transactions with the shared log.
#include "engine/table_manager.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <typeinfo>

#include "core/case_tables.h"
#include "core/clock.h"
#include "core/log_hook.h"
#include "engine/byte_order.h"
#include "engine/data_io_manager.h"
#include "engine/engine_entry.h"
#include "engine/file_header.h"
#include "engine/file_routines.h"
#include "engine/file_system.h"
#include "engine/io_state.h"
#include "engine/log_snapshot.h"

namespace engine {

namespace {

// The head file name a path opens; empty for a name no table can have.
std::string HeadNameOf(const std::string& path) {
  std::string name;
  if (amTableName(path, name) != 0) return std::string();
  return name + std::string(ZnKindExtension(kFkHead));
}

}  // namespace

// --- tTrans ----------------------------------------------------------------------------------

tTrans::tTrans(tTableManager& manager, const tTransId& id) : manager_(manager), id_(id) {
  manager_.Transactions().push_back(this);
}

tTrans::~tTrans() {
  std::erase(manager_.Transactions(), this);
}

bool tTrans::UsedInTrans(const tTab& table) const {
  return std::binary_search(tables_.begin(), tables_.end(), const_cast<tTab*>(&table));
}

tZnResult tTrans::AddTab(tTab& table) {
  if (tZnResult rc = table.OpenFiles(); rc < 0) return rc;
  if (tZnResult rc = table.LockLogHead(); rc < 0) return rc;
  tLogState disk;
  tZnResult rc = table.ReadLogHead(disk);
  if (rc == 0 && table.IsShared() && !IsEmptyTransId(disk.trans_id) && disk.trans_id != id_ &&
      !IsDeadTransId(disk.trans_id, TransNow())) {
    amSetErrorName(table.FullTabName());
    rc = -kZnTableInTransactions;
  }
  if (rc < 0) {
    table.UnLockLogHead();
    return rc;
  }
  disk.trans_id = tTransId{};
  table.SavedLogState() = disk;
  table.LogState() = disk;
  table.LogState().trans_id = id_;
  table.SetState(kTsInTrans);
  table.ClearState(kTsTransCut);
  if (table.IsShared()) rc = table.WriteLogLabel();
  table.UnLockLogHead();
  if (rc < 0) {
    table.LogState() = table.SavedLogState();
    table.ClearState(kTsInTrans);
    return rc;
  }
  tables_.insert(std::upper_bound(tables_.begin(), tables_.end(), &table), &table);
  table.CheckInvariants();
  return 0;
}

tZnResult tTrans::PublishTab(tTab& t, std::vector<tTab*>* heads) {
  if (t.State() & kTsTransCut) {
    amSetErrorName(t.FullTabName());
    return -kZnTransCut;
  }
  if (tZnResult rc = t.OpenFiles(); rc < 0) return rc;
  if (tZnResult rc = t.LockLogHead(); rc < 0) return rc;
  tLogState disk;
  tZnResult rc = t.ReadLogHead(disk);
  if (rc == 0 && t.IsShared() && disk.trans_id != id_) {
    t.SetState(kTsTransCut);  // the label went while nobody looked
    amSetErrorName(t.FullTabName());
    rc = -kZnTransCut;
  }
  if (rc == 0) {
    t.LogState().trans_id = tTransId{};
    rc = heads != nullptr ? t.PublishLogHead() : t.WriteLogHead();  // publishes the changes
    if (rc == 0 && heads != nullptr) heads->push_back(&t);
  }
  t.UnLockLogHead();
  return rc;
}

tZnResult tTrans::CommitTrans(std::vector<tTab*>* heads) {
  size_t published = 0;
  tZnResult rc = 0;
  while (published < tables_.size() && (rc = PublishTab(*tables_[published], heads)) == 0)
    ++published;
  // A published head is free to other stations at once and they may have built on it: it
  // stays committed whatever happens to the tables after it.
  for (size_t i = 0; i < published; ++i) {
    tTab* t = tables_[i];
    t->ClearState(kTsInTrans | kTsTransCut);
    t->CommitPhoto(id_);
    t->SavedLogState() = tLogState();
    t->CheckInvariants();
  }
  if (rc < 0 && published > 0) {
    std::string committed;
    for (size_t i = 0; i < published; ++i)
      committed += (i > 0 ? ", " : "") + tables_[i]->FullTabName();
    core::LogPrintLn("ZARNEX.TRT: the commit failed (" + std::to_string(rc) + ") at " +
                     tables_[published]->FullTabName() + "; committed before it: " + committed);
  }
  tables_.erase(tables_.begin(), tables_.begin() + static_cast<std::ptrdiff_t>(published));
  return rc;
}

tZnResult tTrans::FlushChanges() {
  std::vector<tDBFile*> files;
  for (tTab* t : tables_) {
    if (tZnResult rc = t->OpenFiles(); rc < 0) return rc;
    files.push_back(t->File(kTfImages));
    files.push_back(t->File(kTfLog));
  }
  return tDBFile::FlushWrittenTogether(files.data(), files.size()) < 0 ? -1 : 0;
}

void tTrans::RollBack(bool in_log) {
  for (tTab* t : tables_) t->SetState(kTsTransCut);
  for (tTab* t : tables_) {
    t->ClearState(kTsInTrans | kTsTransCut);
    t->RollBackPhoto(t->SavedLogState(), id_);
    t->LogState() = t->SavedLogState();
    if (in_log && t->IsShared() && t->OpenFiles() == 0) {
      const bool held = (t->State() & kTsLogLocked) != 0;
      if (held || t->LockLogHead() == 0) {
        t->WriteLogHead();
        if (!held) t->UnLockLogHead();
      }
    }
    t->SavedLogState() = tLogState();
    t->CheckInvariants();
  }
  tables_.clear();
}

// --- tTableManager ---------------------------------------------------------------------------

tTableManager::tTableManager(tContext& context) : context_(context) {}

tTableManager::~tTableManager() {
  CloseTables();
  while (!transactions_.empty()) delete transactions_.back();
  log_.Close();
}

tDataIOManager& tTableManager::IO() const {
  tContextIO* c = context_.AsIO();
  if (c == nullptr) throw std::bad_cast();
  return c->io;
}

void tTableManager::SetParams(const tTableManagerSettings& settings) {
  tTableManagerBase::SetParams(settings);
  log_.SetParam(settings.station_name, settings.trans_log_path, settings.mode);
}

tZnResult tTableManager::Activate() {
  if (!log_.Available()) return 0;
  if (tZnResult rc = log_.Activate(); rc < 0) return rc;
  if (tZnResult rc = log_.LockTransLogHead(); rc < 0) return rc;
  tZnResult rc = log_.ReadTransLog();
  if (rc < 0) {
    // Keep what could be read, so that the next activation finds a readable log; the
    // damaged bytes stay beside it.
    const tErrorInfo saved = context_.error_info.Info();
    if (rc == -kZnBadTransLog) log_.KeepAside();
    log_.MarkChanged();
    log_.WriteTransLog();
    log_.UnLockTransLogHead();
    context_.error_info.Restore(saved);
    return rc;
  }
  // Transactions this station left when it stopped last time.
  std::vector<tTransData> own;
  // A process still running under the same station name keeps its transactions.
  for (const tTransData& t : log_.List())
    if (core::CompareText(t.station, log_.Station()) == 0 &&
        (log_.Exclusive() || log_.OwnerGone(t.id)))
      own.push_back(t);
  for (const tTransData& t : own) {
    for (const std::string& name : t.tables)
      if ((rc = ClearTransLabel(name)) < 0) break;
    if (rc < 0) break;
    log_.Delete(t.id);
  }
  const tZnResult wrc = log_.WriteTransLog();
  log_.UnLockTransLogHead();
  return rc < 0 ? rc : wrc;
}

void tTableManager::RemoveTable(tTab* table) {
  std::erase(tables_, table);
}

tTableHandle tTableManager::HandleByName(const std::string& path) const {
  const std::string head = HeadNameOf(path);
  if (head.empty()) return nullptr;
  for (tTab* t : tables_)
    if (core::CompareText(t->SysFileName(kTfHead), head) == 0) return t->FirstHandle();
  return nullptr;
}

tZnResult tTableManager::FreeHandles(int32_t count) {
  while (!IO().FreeHandles(count)) {
    auto it = std::find_if(tables_.begin(), tables_.end(),
                           [](const tTab* t) { return t->IsDeactivateable(); });
    if (it == tables_.end()) return -kZnFewHandles;
    (*it)->Deactivate();
  }
  return 0;
}

void tTableManager::CloseTables() {
  while (!tables_.empty()) delete tables_.back();
}

tZnResult tTableManager::ClearTransLabel(const std::string& full_name) {
  static const uint8_t kZero[6] = {};
  for (tTab* t : tables_) {
    if (core::CompareText(t->FullTabName(), full_name) != 0) continue;
    tDBFile* f = t->File(kTfLog);
    if (f == nullptr || (f->Mode() & 3) != 2) break;
    const bool held = (t->State() & kTsLogLocked) != 0;
    if (!held) {
      if (tZnResult rc = t->LockLogHead(); rc < 0) return rc;
    }
    const tZnResult rc = amWriteFile(f, kLogTransId, kZero, true, 6) < 0 ? -1 : 0;
    if (!held) t->UnLockLogHead();
    return rc;
  }
  const std::string path = full_name + std::string(ZnKindExtension(kFkLogEntries));
  // No table has a longer name: such an entry comes from a damaged log and names no file.
  if (path.size() > kMaxSysFileName) return 0;
  tDBFile* f = nullptr;
  const tErrorInfo saved = context_.error_info.Info();
  if (amOpen(path, kZnOpenShared, f) < 0) {
    context_.error_info.Restore(saved);
    return 0;  // a part that cannot be opened holds no label to clear
  }
  // Another station named this file: make sure it is a change-log part before writing.
  uint8_t header[kZnHeaderSize] = {};
  const int32_t length = amFileLength(f);
  if (length < static_cast<int32_t>(kLogHeaderSize) ||
      amReadFile(f, 0, header, kZnHeaderSize) < 0 ||
      amTestZnHeader(header, kZnHeaderSize, kFkLogEntries) != 0) {
    amClose(f);
    context_.error_info.Restore(saved);
    core::LogPrintLn("ZARNEX.TRT: " + path + " is no change log; its label is left alone");
    return 0;
  }
  tZnResult rc = 0;
  if (amLock(f, 0, kLogHeaderSize) < 0) {
    rc = -1;
  } else {
    if (amWriteFile(f, kLogTransId, kZero, true, 6) < 0) rc = -1;
    amUnlock(f, 0, kLogHeaderSize);
  }
  amClose(f);
  return rc;
}

tZnResult tTableManager::RollBackAnyTrans() {
  if (!log_.Available()) return 0;
  FreeHandles(1);
  const bool took = !log_.HeadLocked();
  if (took) {
    if (tZnResult rc = log_.LockTransLogHead(); rc < 0) return rc;
    if (tZnResult rc = log_.ReadTransLog(); rc < 0) {
      log_.UnLockTransLogHead();
      return rc;
    }
  }
  const uint32_t now = TransNow();
  std::vector<tTransData> dead;
  for (const tTransData& t : log_.List())
    if ((IsDeadTransId(t.id, now) && !log_.Committing(t.id)) || log_.OwnerGone(t.id))
      dead.push_back(t);
  tZnResult rc = 0;
  for (const tTransData& t : dead) {
    for (const std::string& name : t.tables)
      if (tZnResult r = ClearTransLabel(name); r < 0) rc = r;
    log_.Delete(t.id);
  }
  if (took) {
    if (tZnResult r = log_.WriteTransLog(); r < 0) rc = r;
    log_.UnLockTransLogHead();
  }
  return rc;
}

tZnResult tTableManager::RollBackDeadLabel(tTab& table, const tTransId& id) {
  if (tZnResult rc = log_.LockTransLogHead(); rc < 0) return rc;
  tZnResult rc = log_.ReadTransLog();
  if (rc == 0) rc = RollBackAnyTrans();
  if (rc == 0 && !log_.Exists(id)) {
    // A label whose transaction the log no longer has would hold the table for ever.
    tLogState disk;
    if (table.ReadLogHead(disk) == 0 && disk.trans_id == id)
      rc = ClearTransLabel(table.FullTabName());
  }
  if (tZnResult w = log_.WriteTransLog(); rc == 0) rc = w;
  log_.UnLockTransLogHead();
  return rc;
}

tZnResult tTableManager::LockLogForStart(tTab* const* tables, int count, const tTrans* trans) {
  const uint32_t start = core::GetTickCount();
  const uint32_t limit = static_cast<uint32_t>(settings_.time_out) * 1000u;
  for (;;) {
    if (tZnResult rc = log_.LockTransLogHead(); rc < 0) return rc;
    tZnResult rc = log_.ReadTransLog();
    if (rc == 0) rc = RollBackAnyTrans();
    if (rc < 0) return rc;
    tTransId holder{};
    for (int i = 0; i < count && IsEmptyTransId(holder); ++i) {
      const tTab* t = tables[i];
      if (t == nullptr || !t->IsShared() || (t->State() & kTsReadOnly)) continue;
      const tTransData* used = log_.UsedInTrans(t->FullTabName());
      if (used != nullptr && (trans == nullptr || used->id != trans->Id())) holder = used->id;
    }
    // Free tables, a transaction of this log object (it would wait for itself), or the time
    // is up: the caller goes on, refusing a held table.
    const uint32_t elapsed = core::GetTickCount() - start;
    if (IsEmptyTransId(holder) || log_.HoldsLive(holder) || elapsed >= limit) return 0;
    // Nothing stays locked while the holder is waited for.
    log_.WriteTransLog();
    log_.UnLockTransLogHead();
    if (RealTimeWaits())
      log_.WaitTransEnd(holder, limit - elapsed);
    else
      EngineSleep(static_cast<uint32_t>(std::max(1, settings_.stations)) * 55u);
  }
}

tZnResult tTableManager::StartTrans(tTab* const* tables, int count, tTrans*& trans) {
  if (!log_.Available()) return -kZnNoTransactions;
  if (tables == nullptr || count <= 0) return -kZnBadOperand;
  tZnResult rc = LockLogForStart(tables, count, trans);
  if (!log_.HeadLocked()) return rc;
  std::vector<tTab*> list;
  for (int i = 0; rc == 0 && i < count; ++i) {
    tTab* t = tables[i];
    if (t == nullptr) {
      rc = -kZnBadTableHandle;
      break;
    }
    if ((t->State() & kTsReadOnly) || std::find(list.begin(), list.end(), t) != list.end())
      continue;
    const bool joined = trans != nullptr && trans->UsedInTrans(*t);
    const tTransData* used = t->IsShared() ? log_.UsedInTrans(t->FullTabName()) : nullptr;
    if ((used != nullptr && (trans == nullptr || used->id != trans->Id())) ||
        ((t->State() & kTsInTrans) && !joined)) {
      amSetErrorName(t->FullTabName());
      rc = -kZnTableInTransactions;
      break;
    }
    list.push_back(t);
  }
  tTransId id{};
  bool fresh = false;
  if (rc == 0) {
    FreeHandles(1);
    if (trans != nullptr) {
      if (trans->cut_off || log_.FindTrans(trans->Id(), log_.Station()) == nullptr)
        rc = -kZnTransCut;
      else
        id = trans->Id();
    } else {
      rc = log_.CreateTrans(settings_.trans_time_out, id);
      fresh = rc == 0;
    }
  }
  if (rc == 0) {
    tTransData* entry = log_.FindTrans(id, log_.Station());
    for (tTab* t : list) {
      if (!t->IsShared()) continue;
      const std::string name = t->FullTabName();
      if (std::none_of(entry->tables.begin(), entry->tables.end(),
                       [&](const std::string& s) { return core::CompareText(s, name) == 0; })) {
        entry->tables.push_back(name);
        log_.MarkChanged();
      }
    }
    rc = log_.WriteTransLog();
  }
  if (rc == 0) {
    tTrans* target = trans != nullptr ? trans : new tTrans(*this, id);
    std::vector<tTab*> added;
    for (tTab* t : list) {
      if (target->UsedInTrans(*t)) continue;
      if ((rc = target->AddTab(*t)) < 0) break;
      added.push_back(t);
    }
    if (rc < 0) {
      // Undo this call's part: a new transaction goes whole, a joined one loses the tables.
      if (fresh) {
        target->RollBack(true);
        delete target;
        log_.Delete(id);
        log_.ReleaseLive(id);
      } else {
        tTrans part(*this, id);
        for (tTab* t : added) {
          std::erase(target->Tables(), t);
          part.Tables().push_back(t);
        }
        part.RollBack(true);
        if (tTransData* entry = log_.FindTrans(id, log_.Station())) {
          for (tTab* t : added)
            std::erase_if(entry->tables, [&](const std::string& s) {
              return core::CompareText(s, t->FullTabName()) == 0;
            });
          log_.MarkChanged();
        }
      }
    } else {
      trans = target;
    }
  } else if (fresh) {
    log_.Delete(id);
    log_.ReleaseLive(id);
  }
  if (tZnResult w = log_.WriteTransLog(); rc == 0) rc = w;
  log_.UnLockTransLogHead();
  return rc;
}

tZnResult tTableManager::FinishTrans(tTrans*& trans, bool commit) {
  if (!log_.Available()) return -kZnNoTransactions;
  if (trans == nullptr) return -kZnBadOperand;
  // What the heads will count goes to the device before the log's head is taken, so that
  // stations finishing transactions over other tables never wait for this flush. The commit
  // byte keeps the transaction from being taken for expired meanwhile (without byte locks
  // nothing is held, and an expired transaction is found gone below).
  tZnResult flushed = 0;
  if (commit && !trans->cut_off) {
    log_.BeginCommit(trans->Id());
    flushed = trans->FlushChanges();
  }
  tZnResult rc = log_.LockTransLogHead();
  bool in_log = false;
  tTransData entry;  // as the log lists the transaction
  std::vector<tTab*> heads;  // published, their flush still due
  if (rc == 0) rc = log_.ReadTransLog();
  if (rc == 0) {
    RollBackAnyTrans();
    FreeHandles(1);
    if (const tTransData* listed = log_.FindTrans(trans->Id(), log_.Station())) {
      in_log = true;
      entry = *listed;
    }
  }
  if (trans->cut_off) {
    if (rc == 0) rc = -kZnTransCut;
  } else {
    if (rc == 0 && commit) {
      if (flushed < 0) {
        rc = flushed;  // nothing was published
      } else if (!in_log) {
        if (!trans->Tables().empty()) amSetErrorName(trans->Tables().front()->FullTabName());
        rc = -kZnTransCut;
      } else {
        rc = trans->CommitTrans(&heads);
      }
      if (rc == 0) log_.Delete(trans->Id());
    }
    if (!commit || rc < 0) {
      trans->RollBack(in_log);
      if (in_log) log_.Delete(trans->Id());
    }
  }
  const tTransId id = trans->Id();
  delete trans;
  trans = nullptr;
  // Without a failure so far the heads already tell every station the outcome: a commit
  // other stations may have built on, or a rollback. What fails from here on cannot undo
  // that, and an error would make the caller undo or repeat a change that stands; so the
  // answer stays, and the failure goes to the program log, where the engine notes a partial
  // commit too (a later call that failed for it would blame work of its own).
  if (tZnResult w = log_.WriteTransLog(); w < 0 && rc == 0) {
    // The entry stays in the file, listing no table anybody holds: this object leaves it out
    // of what it reads, so the next write removes it, and never rolls it back meanwhile.
    if (in_log) log_.Finished(entry);
    core::LogPrintLn("ZARNEX.TRT: the entry of a finished transaction was not removed (" +
                     std::to_string(w) + "); the tables hold its outcome, the entry stays " +
                     "until the next write of the log");
  }
  // The head with the bytes: a station waiting for the transaction goes on to find it free.
  log_.UnLockTransLogHeadAndRelease(id);
  // The answer waits for the heads to reach the device; the others need not: whatever head
  // they read and build on counts only what is there already.
  std::vector<tDBFile*> files;
  std::string names;
  for (tTab* t : heads) {
    files.push_back(t->File(kTfLog));
    names += (names.empty() ? "" : ", ") + t->FullTabName();
  }
  if (tDBFile::FlushWrittenTogether(files.data(), files.size()) < 0 && rc == 0)
    core::LogPrintLn("ZARNEX.TRT: the heads of a committed transaction are not on the device "
                     "(-1): " + names);
  return rc;
}

void tTableManager::RollBackTableTrans(tTab& table) {
  for (tTrans* t : transactions_) {
    if (!t->UsedInTrans(table)) continue;
    const tErrorInfo saved = context_.error_info.Info();
    bool in_log = false;
    if (log_.LockTransLogHead() == 0) {
      if (log_.ReadTransLog() == 0) in_log = log_.FindTrans(t->Id(), log_.Station()) != nullptr;
      t->RollBack(in_log);
      if (in_log) log_.Delete(t->Id());
      log_.WriteTransLog();
      log_.ReleaseLive(t->Id());
      log_.UnLockTransLogHead();
    } else {
      t->RollBack(false);
      log_.ReleaseLive(t->Id());
    }
    t->cut_off = true;
    context_.error_info.Restore(saved);
    return;
  }
}

// --- Entry points ----------------------------------------------------------------------------

tTableManager* CurrentTableManager() {
  tContext* context = CurrentContext();
  tContextTM* c = context != nullptr ? context->AsTM() : nullptr;
  return c != nullptr && c->table_manager != nullptr ? c->table_manager->AsTableManager() : nullptr;
}

std::unique_ptr<tTableManagerBase> CreateTableManager(tContext& context) {
  return std::make_unique<tTableManager>(context);
}

void znSetTransTimeOut(uint32_t seconds) {
  tZnBracket b;
  if (!b.Ok()) return;
  if (tTableManager* tm = CurrentTableManager()) tm->SetTransTimeOut(seconds);
}

tZnResult znStartTransaction(const tTableHandle* handles, int count, tTrans*& trans) {
  return ZnEntry([&]() -> tZnResult {
    tTableManager* tm = CurrentTableManager();
    if (tm == nullptr) return -kZnNotInitialised;
    std::vector<tTab*> tables;
    for (int i = 0; i < count; ++i) {
      if (handles == nullptr || handles[i] == nullptr || *handles[i] == nullptr)
        return -kZnBadTableHandle;
      tables.push_back(*handles[i]);
    }
    return tm->StartTrans(tables.data(), count, trans);
  });
}

tZnResult znFinishTransaction(tTrans*& trans, int commit) {
  return ZnEntry([&]() -> tZnResult {
    tTableManager* tm = CurrentTableManager();
    if (tm == nullptr) return -kZnNotInitialised;
    try {
      return tm->FinishTrans(trans, commit != 0);
    } catch (...) {
      delete trans;
      trans = nullptr;
      throw;
    }
  });
}

tZnResult znIsTransactionalTable(tTableHandle handle) {
  return ZnEntry([&]() -> tZnResult {
    if (handle == nullptr || *handle == nullptr) return -kZnBadTableHandle;
    return ((*handle)->State() & kTsInTrans) ? 1 : 0;
  });
}

}  // namespace engine
