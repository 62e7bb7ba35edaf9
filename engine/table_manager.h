// The table manager of an engine context: its open tables, the freeing of file handles by
// closing idle tables' files, and transactions over several tables and stations recorded in
// the shared transaction log.
//
// A transaction (`tTrans`) lives in three places: the object here, its entry in
// "ZARNEX.TRT" (station, identifier, tables) and the label (identifier) in each shared
// table's log head. Its tables' changes are appended to their logs as usual but the heads
// keep the counts of the start, so other stations see nothing until commit rewrites them.
// A station that dies leaves the entry and labels, but no longer holds the transaction's
// sequence byte in the log: the next station that meets them rolls it back at once
// (RollBackAnyTrans). A live station's transaction is rolled back by others once its
// identifier's expiry passes, and the station's own leftovers at its next start. Once the
// heads are published (or restored by a rollback) the transaction has ended for every station:
// a failure after that (the log's write, the heads' flush) leaves the answer success, a line in
// the program log, and an entry that lists no held table and is removed by the next write.
#ifndef ENGINE_TABLE_MANAGER_H_
#define ENGINE_TABLE_MANAGER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_entry.h"
#include "engine/table.h"
#include "engine/trans_log.h"

namespace engine {

class tTableManager;

class tTrans {
 public:
  tTrans(tTableManager& manager, const tTransId& id);
  ~tTrans();
  tTrans(const tTrans&) = delete;
  tTrans& operator=(const tTrans&) = delete;

  // Locks the table's log head, saves its state, labels it and marks it 0x400.
  tZnResult AddTab(tTab& table);
  bool UsedInTrans(const tTab& table) const;
  // With `heads`, each published head is left for the caller to flush once it
  // has let every lock go, and its table is added there. On a failure the tables
  // published before it are committed and leave the transaction; the rest stay for
  // RollBack.
  tZnResult CommitTrans(std::vector<tTab*>* heads = nullptr);
  // The images and entries of every table on the device, side by side: 0, or -1 recorded.
  tZnResult FlushChanges();
  void RollBack(bool in_log);
  const tTransId& Id() const { return id_; }
  std::vector<tTab*>& Tables() { return tables_; }
  // Rolled back behind the caller's back (a table of it was closed): finishing gives -71.
  bool cut_off = false;

 private:
  // Clears the table's label and writes its head from its current counts.
  tZnResult PublishTab(tTab& table, std::vector<tTab*>* heads);
  tTableManager& manager_;
  std::vector<tTab*> tables_;  // sorted by address, no duplicates
  tTransId id_;
};

class tTableManager : public tTableManagerBase {
 public:
  explicit tTableManager(tContext& context);
  ~tTableManager() override;
  tTableManager* AsTableManager() override { return this; }

  void SetParams(const tTableManagerSettings& settings) override;
  // Activates the log and removes this station's transactions left from an earlier run.
  tZnResult Activate() override;

  tDataIOManager& IO() const;
  tTransLog& TransLog() { return log_; }
  const std::vector<tTab*>& Tables() const { return tables_; }
  void AddTable(tTab* table) { tables_.push_back(table); }
  void RemoveTable(tTab* table);

  tTableHandle HandleByName(const std::string& path) const;
  bool TableExists(const std::string& path) const { return HandleByName(path) != nullptr; }
  // Closes idle tables' files until `count` more files may open; -60 when none can.
  tZnResult FreeHandles(int32_t count);
  void CloseTables();
  // Zeroes the label in the log head of the table `full_name` (open here or not).
  tZnResult ClearTransLabel(const std::string& full_name);
  // Rolls back every dead transaction of the log; locks the log unless held.
  tZnResult RollBackAnyTrans();
  // Called when a table meets a dead label: dead transactions are rolled back and a label
  // whose transaction the log no longer has is cleared.
  tZnResult RollBackDeadLabel(tTab& table, const tTransId& id);
  // Locks and reads the log for a start, rolling back dead transactions. While another
  // station's live transaction holds one of the tables, lets the head go and waits for that
  // transaction to end, up to the time-out; the head stays locked unless locking it failed.
  tZnResult LockLogForStart(tTab* const* tables, int count, const tTrans* trans);
  // A table held by another live transaction is waited for (LockLogForStart) before -72.
  tZnResult StartTrans(tTab* const* tables, int count, tTrans*& trans);
  // Fails only while the outcome is not yet in the heads.
  tZnResult FinishTrans(tTrans*& trans, bool commit);
  // A table being freed inside a transaction: the whole transaction is rolled back and left
  // cut off for its owner.
  void RollBackTableTrans(tTab& table);

  void SetTransTimeOut(uint32_t seconds) { settings_.trans_time_out = seconds < 1 ? 1 : seconds; }
  std::vector<tTrans*>& Transactions() { return transactions_; }

 private:
  tContext& context_;
  std::vector<tTab*> tables_;
  std::vector<tTrans*> transactions_;
  tTransLog log_;
};

// The table manager of the calling thread's context, or null.
tTableManager* CurrentTableManager();
std::unique_ptr<tTableManagerBase> CreateTableManager(tContext& context);

// Transaction API (each inside the engine bracket).
void znSetTransTimeOut(uint32_t seconds);
tZnResult znStartTransaction(const tTableHandle* handles, int count, tTrans*& trans);
tZnResult znFinishTransaction(tTrans*& trans, int commit);
tZnResult znIsTransactionalTable(tTableHandle handle);

}  // namespace engine

#endif  // ENGINE_TABLE_MANAGER_H_
