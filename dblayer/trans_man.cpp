// The transaction manager.
#include "dblayer/trans_man.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/format.h"
#include "core/named_events.h"
#include "core/subjects.h"
#include "dblayer/db_errors.h"
#include "dblayer/dbms.h"
#include "dblayer/engine_start.h"
#include "dblayer/net_config.h"
#include "engine/context.h"
#include "engine/error_info.h"
#include "engine/io_state.h"
#include "engine/table_manager.h"

namespace dblayer {

namespace {

constexpr uint16_t kMsgTransactionEnd = 54824;

bool WithOutWaitTraStart(bool, const std::string&, int32_t) {
  return false;
}
TraStartWaitHook g_wait = WithOutWaitTraStart;
int EngineFinish(engine::tTrans*& trans, int commit) {
  return engine::znFinishTransaction(trans, commit);
}
ZnTransFinisher g_finish = EngineFinish;

// The retry state of each set of tables started together, so that a repeated start over the
// same tables continues the same growing delay.
struct StartSet {
  std::vector<TSubSchema*> tables;  // sorted by identity
  std::unique_ptr<engine::tIOState> state;
};

struct TransDef {
  uint8_t state = 0;
  int16_t level = 0;
  engine::tTrans* trans = nullptr;
  std::vector<tAHandler*> handlers;
  std::vector<StartSet>* sets = nullptr;
  // Levels 0 .. rolled_back-1 were open when their transaction was rolled back and wait for
  // their holders: a Commit of one of them refuses instead of answering as committed.
  int16_t rolled_back = 0;
  // The topmost of them is the level of whoever called RollBack: it ends with the next start
  // or RollBack, as that caller never commits it.
  bool own_rolled_back = false;
  std::string rolled_back_tables;
} g_t;

[[noreturn]] void Broken() {
  core::Raise(EDBException(3));
}

// A rollback of the running transaction with `open` levels handed out.
void MarkRolledBack(int16_t open) {
  if (open <= 0) return;
  g_t.rolled_back_tables = GetTransTabNames();
  if (open <= g_t.rolled_back) return;
  g_t.rolled_back = open;
  g_t.own_rolled_back = true;
}

// The holder of a level closes it without a running transaction: the rollbacker's own level
// first, then the holder's.
void CloseRolledBackLevel() {
  if (g_t.own_rolled_back && g_t.rolled_back > 0) --g_t.rolled_back;
  g_t.own_rolled_back = false;
  if (g_t.rolled_back > 0) --g_t.rolled_back;
}

// A commit while no transaction runs: a level whose transaction was rolled back is refused,
// so that a caller that missed the failed change does not take its work for stored.
void RefuseRolledBackLevel(int16_t level) {
  if (level < 0 || level >= g_t.rolled_back) return;
  g_t.rolled_back = level;
  g_t.own_rolled_back = false;
  std::string text = "Транзакция откатилась, изменения не сохранены";
  if (!g_t.rolled_back_tables.empty()) text += ":\r" + g_t.rolled_back_tables;
  core::Raise(core::EError(text, true));
}

bool InEngineTransaction(tAHandler* h) {
  return h->GetHandle() != nullptr && engine::znIsTransactionalTable(h->GetHandle()) == 1;
}

// A registered table closes: its sets and their retry states go.
void ForgetTable(core::tEventCall& call) {
  if (g_t.sets == nullptr) return;
  auto* table = static_cast<TSubSchema*>(static_cast<core::TObject*>(core::EventObject(call)));
  std::erase_if(*g_t.sets, [&](const StartSet& s) {
    return std::find(s.tables.begin(), s.tables.end(), table) != s.tables.end();
  });
}

engine::tIOState* RegisterTransaction(std::vector<TSubSchema*> tables) {
  std::sort(tables.begin(), tables.end());
  if (g_t.sets == nullptr) return nullptr;
  for (StartSet& s : *g_t.sets)
    if (s.tables == tables) return s.state.get();
  for (TSubSchema* t : tables)
    core::InstallEventHandler(t, core::kEvClose, core::Proc2EventHandler(ForgetTable));
  g_t.sets->push_back({tables, std::make_unique<engine::tIOState>(
                                   CurrentNetValues().hold_delay, 5000, 500)});
  return g_t.sets->back().state.get();
}

void SendFinishTransaction(uint8_t commit) {
  core::SendEvent(core::GetAppEventList(), kEvFinishTransaction, &commit);
}

void hnd_ShutdownZarnex(core::tEventCall& call) {
  const bool running = IsTransaction();
  try {
    WarnActiveTrans();
  } catch (const core::Exception&) {
    // Logged as it was raised; the rollback must still happen.
  }
  if (running) {
    try {
      RollBack();
    } catch (const core::Exception&) {
    }
  }
  core::PassEvent(call);
}

}  // namespace

void TransPrep() {
  delete g_t.sets;
  g_t = TransDef();
  g_t.sets = new std::vector<StartSet>();
  g_t.state = 2;
  core::InstallAppEventHandler(kEvShutdownZarnex, core::Proc2EventHandler(hnd_ShutdownZarnex));
}

void TransExitProc() {
  try {
    WarnActiveTrans();
  } catch (const core::Exception&) {
    // Logged as it was raised; a running transaction is rolled back whatever happens.
  }
  try {
    if (g_t.state == 4 || g_t.state == 5) RollBack();
  } catch (const core::Exception&) {
  }
  core::RemoveAppEventHandler(kEvShutdownZarnex, core::Proc2EventHandler(hnd_ShutdownZarnex));
  delete g_t.sets;
  g_t = TransDef();
}

void TransEngineStarted(bool engine_transactions) {
  if (g_t.sets == nullptr) return;  // never prepared, or ended
  if (!engine_transactions && (g_t.state == 2 || g_t.state == 3)) {
    g_t.handlers.clear();
    g_t.state = 0;
    // Without engine transactions nothing is rolled back; older levels are forgotten.
    g_t.rolled_back = 0;
    g_t.own_rolled_back = false;
  } else if (engine_transactions && g_t.state == 0) {
    g_t.state = 2;
  }
}

uint8_t TransState() {
  return g_t.state;
}

bool IsTransaction() {
  return g_t.state == 4;
}

void AddTransTab(core::TObject* table) {
  auto* subject = dynamic_cast<core::tSubject*>(table);
  if (subject == nullptr) core::Raise(EDBException(1));
  AddTransHandler(dynamic_cast<tAHandler*>(subject->GetMaskOwner(64)));
}

void AddTransSub(tASubd* database, std::string_view name) {
  if (database == nullptr) core::Raise(EDBException(1, name));
  AddTransHandler(database->SubSchemaOpen(name));
}

void AddTransSub(std::string_view name) {
  AddTransSub(GetMainSUBD(), name);
}

void AddTransHandler(tAHandler* handler) {
  if (g_t.state == 5) Broken();
  if (g_t.state < 2) return;
  if (handler == nullptr) core::Raise(EDBException(1));
  TSubSchema* t = handler->Schema();
  const uint8_t kind = t->GetSubSchemaKind();
  if ((t->GetModeOpen() & 2) == 0 || (kind != 0 && kind != 4))
    core::Raise(EDBException(2, t->GetSubSchemaName()));
  if (InEngineTransaction(handler)) return;
  if (std::find(g_t.handlers.begin(), g_t.handlers.end(), handler) != g_t.handlers.end()) return;
  g_t.handlers.push_back(handler);
  if (g_t.state == 2) g_t.state = 3;
}

void ClearTrans() {
  if (g_t.state == 5) Broken();
  if (g_t.state != 3) return;
  g_t.state = 2;
  g_t.handlers.clear();
}

void SetTransTimeOut(uint32_t n) {
  engine::znSetTransTimeOut(n * CurrentNetValues().trans_kvant);
}

std::string GetTransTabNames() {
  std::string names;
  for (tAHandler* h : g_t.handlers) {
    if (!names.empty()) names += ',';
    names += h->GetFileName();
  }
  return names.substr(0, 255);
}

void WarnActiveTrans() {
  if (IsTransaction())
    core::Raise(core::EError("Не завершены транзакции по:\r" + GetTransTabNames(), true));
}

std::string TransErrorToStatus(int result) {
  std::string text;
  if (result != -72 && result != -1) {
    engine::znMessage(result, text);
    return text.substr(0, 255);
  }
  engine::tErrorInfo info;
  engine::znExtError(info);
  const std::string file = result == -72 ? info.error_name : info.file_name;
  std::string base = file.substr(file.find_last_of("/\\") + 1);
  base = base.substr(0, base.find('.'));
  tASubd* main = GetMainSUBD();
  TSubSchema* table =
      main != nullptr && !base.empty() ? main->Schema()->FindSubSchemaAddr(base) : nullptr;
  if (table != nullptr)
    text = core::Format("Ожидаем освобождения таблицы \"%s\"",
                        std::string(table->GetSubSchemaTitle()).c_str());
  else if (result == -72)
    text = "Ожидаем освобождения таблицы";
  else
    text = core::Format("Ожидаем освобождения файла \"%s\"", file.c_str());
  return text.substr(0, 255);
}

TraStartWaitHook SetTraStartWaitHook(TraStartWaitHook hook) {
  TraStartWaitHook old = g_wait;
  g_wait = hook != nullptr ? hook : WithOutWaitTraStart;
  return old;
}

ZnTransFinisher SetZnTransFinisher(ZnTransFinisher finisher) {
  ZnTransFinisher old = g_finish;
  g_finish = finisher != nullptr ? finisher : EngineFinish;
  return old;
}

void StartTransaction(int16_t& level) {
  if (g_t.state == 0) {
    g_t.state = 1;
    return;
  }
  if (g_t.state == 1) return;
  if (g_t.state == 5) Broken();
  if (g_t.state != 4 && g_t.own_rolled_back) {
    // A new transaction: whoever rolled back the last one is done with its level.
    --g_t.rolled_back;
    g_t.own_rolled_back = false;
  }
  size_t n = 0;
  while (n < g_t.handlers.size() && !InEngineTransaction(g_t.handlers[g_t.handlers.size() - 1 - n]))
    ++n;
  if (n > 0) {
    std::vector<TSubSchema*> tables;
    std::vector<engine::tTableHandle> handles;
    for (size_t i = 0; i < n; ++i) {
      tAHandler* h = g_t.handlers[g_t.handlers.size() - 1 - i];
      tables.push_back(h->Schema());
      handles.push_back(h->GetHandle());
    }
    engine::tIOState* retry = RegisterTransaction(tables);
    if (retry != nullptr) retry->StartIOReq();
    int result = engine::znStartTransaction(handles.data(), static_cast<int>(n), g_t.trans);
    while (result == -72 || (result == -1 && engine::znErrorInfo() == 2)) {
      if (retry != nullptr) retry->IncRepeat();
      const int32_t delay = retry != nullptr ? retry->IODelay() : CurrentNetValues().hold_delay;
      if (!g_wait(true, TransErrorToStatus(result), delay)) break;
      result = engine::znStartTransaction(handles.data(), static_cast<int>(n), g_t.trans);
    }
    g_wait(false, "", 0);
    if (result >= 0 && retry != nullptr) retry->FinishIOReq();
    if (result < 0) RaiseZnResult(result, GetTransTabNames());
  }
  g_t.state = 4;
  level = g_t.level;
  ++g_t.level;
}

void CommitTrans(int16_t level) {
  if (g_t.state == 1) {
    g_t.state = 0;
    return;
  }
  if (g_t.state == 5) Broken();
  if (g_t.state != 4) {
    RefuseRolledBackLevel(level);
    return;
  }
  g_t.level = level;
  // A nested commit leaves the transaction running.
  if (level > 0) return;
  if (g_t.trans != nullptr) {
    const int result = g_finish(g_t.trans, 1);
    if (result < 0) RaiseZnResult(result, GetTransTabNames());
  }
  g_t.trans = nullptr;
  g_t.state = 3;
}

void Commit(int16_t level, bool notify) {
  // Before the rollback below: a level already rolled back has nothing to roll back.
  if (g_t.state != 1 && g_t.state != 4 && g_t.state != 5) RefuseRolledBackLevel(level);
  try {
    CommitTrans(level);
  } catch (...) {
    RollBack();
    throw;
  }
  if (level != 0) return;
  if (notify)
    for (tAHandler* h : std::vector<tAHandler*>(g_t.handlers))
      core::SendMess(h, nullptr, 0xFFFF, 8, kMsgTransactionEnd);
  SendFinishTransaction(1);
  ClearTrans();
}

void RollBack() {
  // A transaction whose rollback failed still ran: the controllers learn of its end when a
  // later rollback succeeds.
  const bool running = g_t.state == 4 || g_t.state == 5;
  if (g_t.state == 1) {
    g_t.state = 0;
  } else if (g_t.state == 4 || g_t.state == 5) {
    MarkRolledBack(g_t.level);
    g_t.level = 0;
    if (g_t.trans != nullptr) {
      const int result = g_finish(g_t.trans, 0);
      if (result < 0) {
        g_t.state = 5;
        RaiseZnResult(result, GetTransTabNames());
      }
    }
    g_t.trans = nullptr;
    g_t.state = 3;
  } else {
    // Nothing runs: the layer has rolled back already, and this is a holder closing its level.
    CloseRolledBackLevel();
  }
  if (running) SendFinishTransaction(0);
  ClearTrans();
}

}  // namespace dblayer
