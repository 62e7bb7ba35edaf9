// Transactions across the tables of a database, over the engine's transactions. Tables are
// registered, the start waits (through the wait hook, with growing delays) while another
// station holds one of them, and starts nest: only the outermost commit reaches the engine.
// When a transaction ends, "B5H7U7GKX" tells the record change controllers whether it was
// committed. A transaction still open when the engine shuts down is rolled back.
//
// A failed change rolls the whole transaction back, whatever levels its callers hold. The
// levels open at a rollback never answer as committed: a later Commit or CommitTrans of one
// of them raises the logged EError "Транзакция откатилась, изменения не сохранены:" with the
// tables, and closes it. A RollBack when nothing runs is harmless and closes the level of
// whoever calls it, so callers roll back on an error whether or not a transaction still
// runs. The level of whoever rolled back is closed as well by the next start. A Commit of no
// level that was rolled back (one without a start) answers as it always did.
//
// States: 0 not prepared, 1 a start recorded without the manager, 2 prepared, 3 tables
// registered, 4 running, 5 broken (a rollback failed; everything but RollBack refuses).
#ifndef DBLAYER_TRANS_MAN_H_
#define DBLAYER_TRANS_MAN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/object_base.h"
#include "engine/table_manager.h"

namespace dblayer {

class tAHandler;
class tASubd;

inline constexpr const char* kEvFinishTransaction = "B5H7U7GKX";  // uint8_t: 1 committed

// Prepares the manager (state 2) and its shut-down handler; TransExitProc ends it.
void TransPrep();
void TransExitProc();
// Called when the engine starts: an engine without transactions leaves the prepared manager
// unprepared (state 0), so changes go on without an engine transaction instead of failing;
// an engine with them prepares it again.
void TransEngineStarted(bool engine_transactions);

uint8_t TransState();
bool IsTransaction();
// The table or record's handler (its owner of kind 64) takes part.
void AddTransTab(core::TObject* table);
void AddTransSub(tASubd* database, std::string_view name);
// In the main database.
void AddTransSub(std::string_view name);
void AddTransHandler(tAHandler* handler);
void ClearTrans();
// The engine's transaction time-out: n × "TransKvant".
void SetTransTimeOut(uint32_t n);

void StartTransaction(int16_t& level);
// Raises for a level whose transaction was rolled back (see above).
void CommitTrans(int16_t level);
// Commits (rolling back when that fails); the outermost commit tells the tables (notify) and
// the change controllers. A level already rolled back raises and tells nobody of a commit.
void Commit(int16_t level, bool notify);
// Rolls back the whole running transaction; with none running it only closes a rolled-back
// level (see above).
void RollBack();

std::string GetTransTabNames();
// Raises the logged EError naming the tables when a transaction runs.
void WarnActiveTrans();
std::string TransErrorToStatus(int result);

// Called while a start waits (show, status, delay in ms): true tries again; called with
// (false, "", 0) at the end. The default answers false.
using TraStartWaitHook = bool (*)(bool show, const std::string& status, int32_t delay);
TraStartWaitHook SetTraStartWaitHook(TraStartWaitHook hook);

// The engine's end of a transaction (commit 1, roll back 0), replaceable so that a test can
// play an engine that fails to roll back.
using ZnTransFinisher = int (*)(engine::tTrans*& trans, int commit);
ZnTransFinisher SetZnTransFinisher(ZnTransFinisher finisher);

}  // namespace dblayer

#endif  // DBLAYER_TRANS_MAN_H_
