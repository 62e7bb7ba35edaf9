// DBMS objects, table handlers and the master; opening a database.
#include "dblayer/dbms.h"

#include <algorithm>

#include "core/format.h"
#include "core/log_hook.h"
#include "core/owned.h"
#include "core/system_hooks.h"
#include "dblayer/configuration.h"
#include "dblayer/db_errors.h"
#include "dblayer/db_services.h"
#include "dblayer/schema_file.h"
#include "dblayer/tab_select.h"
#include "engine/context.h"
#include "engine/error_info.h"
#include "engine/head_file.h"
#include "engine/table_api.h"
#include "engine/table_manager.h"
#include "dblayer/bound_record.h"
#include "dblayer/table_files.h"
#include "dblayer/trans_man.h"
#include "dblayer/zn_table.h"

namespace dblayer {

// Keeps open databases as a tree: one master holds databases, a database holds table handlers, a
// handler holds the table objects built through it. A request for a table by name goes to the
// database, which finds the subschema, reuses the handler attached to it or has the factory make
// one; the handler opens the engine table and wraps engine results in table objects. The handler
// pointer in the subschema is the shared state that prevents a second open, so closing has to
// clear it. The main database is found by an event that a helper object answers.
VT_DEFINE_CLASS(tAHandler, core::tMaster, 0)
VT_DEFINE_CLASS(TZnHandler, tAHandler, 0)
VT_DEFINE_CLASS(tASubd, core::tMaster, 0)
VT_DEFINE_CLASS(TSubd, tASubd, 0)
VT_DEFINE_CLASS(tDBMaster, core::tMaster, 0)

namespace {

using core::RaiseLogged;

// Created by the first DBMaster call and null again after ShowLeakObjects. Pure lookups test it
// for null instead of creating a master.
tDBMaster* g_master = nullptr;
// Not null at any time, because SetHandlerFactory puts GetMyHandler in place of null;
// SubSchemaOpen calls it without a test.
HandlerFactory g_factory = GetMyHandler;
// The default hook refuses to wait, so an inaccessible table fails after the first try.
bool WithOutWaitAccess(int) {
  return false;
}
AccessRepeatHook g_access_hook = WithOutWaitAccess;
int EngineTableOpen(const std::string& path, const std::string& key,
                    const std::string& second_key, engine::tTableHandle& handle, uint32_t flags) {
  return engine::znTableOpen(path, key, second_key, handle, flags);
}
ZnTableOpener g_opener = EngineTableOpen;
// Handlers kept by CloseUnusedHandlers; raised only while an open makes room for itself.
int g_keep_limit = 0;

// Answers which database is main; ends with its database.
class tsubdhIsMain : public core::tSObject {
  VT_CLASS(tsubdhIsMain)
 public:
  // Opening code keeps no pointer to this object; the subscriptions tie it to the database, and
  // the close event ends it. Each database's helper answers kEvIsMainSubd, but only the main one's
  // also listens on the application list, which is why ProjectOpenBySchema must lower the flag
  // while a main database exists.
  tsubdhIsMain(tASubd* database, bool main) : database_(database), main_(main) {
    core::InstallEventHandler(database, core::kEvClose,
                              core::tEventHandler::Of<&tSObject::CloseSelf>(this));
    core::InstallEventHandler(database, kEvIsMainSubd,
                              core::tEventHandler::Of<&tsubdhIsMain::IsMain>(this));
    if (main)
      core::InstallAppEventHandler(kEvWhichMainSubd,
                                   core::tEventHandler::Of<&tsubdhIsMain::WhichMain>(this));
  }
  // Data must point to a byte. IsMainSUBD presets it to 0, so an object without such a helper
  // reads as not main.
  void IsMain(core::tEventCall& call) {
    *static_cast<uint8_t*>(call.Data) = main_ ? 1 : 0;
    call.Handled = true;
  }
  void WhichMain(core::tEventCall& call) {
    *static_cast<tASubd**>(call.Data) = database_;
    call.Handled = true;
  }

 private:
  tASubd* database_;
  bool main_;
};
VT_DEFINE_CLASS(tsubdhIsMain, core::tSObject, 0)

bool IsHandler(const core::tSubject* s) {
  // The bit test cheaply drops most subjects before the cast; callers rely on this answer for
  // their static_cast.
  return (s->Kind() & 64) != 0 && dynamic_cast<const tAHandler*>(s) != nullptr;
}

// A handler no table uses, not turning a result into a table, and not holding a table of a
// running engine transaction.
bool IsIdle(tAHandler* h) {
  // Building matters because a handler has no table yet while GetTablePrimitive works; a nested
  // open that makes room could otherwise close it under its own caller.
  if (h->Count() > 0 || h->Building()) return false;
  const uint8_t kind = h->Schema()->GetSubSchemaKind();
  // Only kinds 0 and 4 go on to the engine's transaction check; other kinds are idle as soon as
  // they hold no tables. A null handle has no transaction to protect.
  if (kind != 0 && kind != 4) return true;
  engine::tTableHandle handle = h->GetHandle();
  return handle == nullptr || engine::znIsTransactionalTable(handle) != 1;
}

// The engine's open, repeated while the table is not accessible now and the hook agrees.
int repznTableOpen(const std::string& name, const std::string& key, const std::string& key2,
                   engine::tTableHandle& handle, uint32_t flags) {
  int result = g_opener(name, key, key2, handle, flags);
  bool repeated = false;
  // Only result -1 together with error info 2 is repeated; other failures return at once. The hook
  // gets 1 before each repeat, and 0 once at the end if there was a repeat. If it agrees twice and
  // then refuses, the table is tried three times and the hook sees 1, 1, 1, 0.
  while (result == -1 && engine::znErrorInfo() == 2 && g_access_hook(1)) {
    repeated = true;
    result = g_opener(name, key, key2, handle, flags);
  }
  if (repeated) g_access_hook(0);
  return result;
}

}  // namespace

// --- Handlers ---------------------------------------------------------------------------------

tAHandler::tAHandler(TSubSchema* schema) : tMaster(kKindHandler), schema_(schema) {
  if (schema == nullptr)
    RaiseLogged("Ошибка инициализации обработчика таблицы: некорректная подсхема");
  // The handler is attached before a derived constructor has opened anything, so a derived
  // constructor that fails must detach it again.
  schema->SetHandler(this);
}

void tAHandler::Done() {
  DisposeSubjects();
  // Cleared only while it still names this handler, so a handler attached later in its place is
  // not lost.
  if (schema_ != nullptr && schema_->Handler() == this) schema_->SetHandler(nullptr);
  tMaster::Done();
}

std::string tAHandler::GetFileName() const {
  return std::string(schema_->GetSubSchemaName().substr(0, 8));
}

void tAHandler::RaiseZnError(int code) const {
  RaiseZnResult(code, GetFileName());
}

tIARecord* tAHandler::CreateRec() {
  return new tSRecord(schema_);
}

tTable* tAHandler::InitTable(tIARecord*) {
  RaiseLogged(core::Format("Абстрактная операция InitTable обработчика таблицы %s",
                           GetFileName().c_str()));
}

// The record belongs to the local holder until InitTable succeeds, so an exception frees it. After
// that the table owns it, and the holder lets go without disposing.
tTable* tAHandler::GetNotVirtTable() {
  core::Owned<tIARecord> record(CreateRec());
  tTable* table = InitTable(record.get());
  record.release();
  Insert(table);
  return table;
}

// The first table must come from this handler, otherwise error 16. The second stays in the local
// holder until AddTable has succeeded, so a bad field number or a failed merge disposes of it. The
// result is the attached table, not the owner.
tTable* tAHandler::fnMergePrimitive(tTable* table, int owner_field, std::string_view table_name,
                                    int link_field) {
  if (table == nullptr || table->Rec() == nullptr)
    RaiseLogged("Слияние допустимо только для корректной таблицы");
  if (table->Handler() != this) core::Raise(EDBException(16, GetFileName()));
  auto* db = dynamic_cast<tASubd*>(Master());
  core::Owned<tTable> merged(db != nullptr ? db->GetSubNotVirtTable(table_name) : nullptr);
  if (merged == nullptr) core::Raise(EDBException(1, table_name));
  merged->SetAutoKey(0);
  if (owner_field < 0 || owner_field > table->Rec()->FieldNum() || link_field < 0 ||
      link_field > merged->Rec()->FieldNum())
    RaiseLogged("Слияние по полю с неверным номером");
  table->AddTable(owner_field, link_field, merged.get());
  return merged.release();
}

// Turns both field names into numbers before the second table is opened: the link field is looked
// up in a temporary record made from the description. A wrong name therefore raises without
// leaving an open table.
tTable* tAHandler::MergePrimitive(tTable* table, std::string_view owner_field,
                                  std::string_view table_name, std::string_view link_field) {
  if (table == nullptr || table->Rec() == nullptr) core::Raise(EDBException(1));
  const int owner = table->Rec()->FieldFromName(owner_field);
  if (owner <= 0) core::Raise(EDBException(15, table->DataFName()));
  auto* db = dynamic_cast<tASubd*>(Master());
  TSubSchema* other = db != nullptr ? db->Schema()->FindSubSchemaAddr(FoldName(table_name.substr(0, 8)))
                                    : nullptr;
  if (other == nullptr) core::Raise(EDBException(1, table_name));
  tSRecord layout(other);
  const int link = layout.FieldFromName(link_field);
  if (link <= 0) core::Raise(EDBException(15, table_name));
  return fnMergePrimitive(table, owner, table_name, link);
}

int32_t tAHandler::DataCount() {
  RaiseLogged(core::Format("Абстрактная операция DataCount обработчика таблицы %s",
                           GetFileName().c_str()));
}

TZnHandler::TZnHandler(TSubSchema* schema) : tAHandler(schema) {
  try {
    const uint16_t mode = schema->GetModeOpen();
    uint32_t flags;
    const std::string name = SubSchFullName(*schema);
    const std::string key = schema->GetSubSchCryptoKey();
    const std::string db_key =
        schema->Owner() != nullptr ? std::string(schema->Owner()->GetDBCryptoKey()) : "";
    // An explicit mode sets the flags directly. Mode 6 gives 1 + 8 = 9, then 0x209 with the common
    // 0x200; mode 1 gives 2, then 0x202. When bits 1 and 2 are both set, bit 2 decides.
    if ((mode & 3) != 0) {
      flags = (mode & 4) != 0 ? 1 : 0;
      flags += (mode & 2) != 0 ? 8 : 2;
    } else {
      // Without an explicit mode the table's head decides: a readable head with nonzero data_state
      // gives 4, anything else 2. Adding 1 and 0x200 makes 0x205 or 0x203. An unreadable head
      // raises nothing here; the open below reports its own result.
      engine::tTableHeadRec head;
      flags = engine::znTableHeadOpen(name, key, db_key, &head, 0, "") >= 0 &&
                      head.data_state != 0
                  ? 4
                  : 2;
      engine::znTableHeadClose(&head);
      flags += 1;
    }
    flags += 0x200;
    int result = repznTableOpen(name, key, db_key, handle_, flags);
    // On -60 the open is tried again after idle handlers are closed, in up to 30 rounds with the
    // limit falling from 64 to 35. Each round asks every database to shrink towards the limit, and
    // any other result ends the loop, so no more handlers are closed than the open needs.
    for (int limit = 64; result == -60 && limit >= 35; --limit) {
      g_keep_limit = limit;
      DBMaster()->CloseHandles();
      g_keep_limit = 0;
      result = repznTableOpen(name, key, db_key, handle_, flags);
    }
    if (result < 0) RaiseZnError(result);
    // A table whose head no longer matches the description is not worked with.
    const std::vector<engine::tElemDesc> described = PSubToElements(*schema);
    // An empty description has nothing to compare and passes. The raise happens inside the try, so
    // the handle just opened is closed again.
    if (!described.empty() && !EqualDefs(described, ReadTableDef(*schema)))
      RaiseLogged(core::Format("Описатель таблицы \"%s\" не соответствует описанию в ZST",
                               GetFileName().c_str()));
  } catch (...) {
    // This class's destructor does not run when its constructor throws, so the handle is closed
    // here. The subschema must be detached too, or SubSchemaOpen would return a pointer to a
    // destroyed handler.
    CloseTable();
    if (schema_->Handler() == this) schema_->SetHandler(nullptr);
    throw;
  }
}

// Clearing the handle makes a second call harmless; both Done and the destructor call this.
void TZnHandler::CloseTable() noexcept {
  if (handle_ != nullptr) engine::znTableClose(handle_);
  handle_ = nullptr;
}

void TZnHandler::Done() {
  // Tables go first because they were built over the engine handle closed next.
  DisposeSubjects();
  CloseTable();
  tAHandler::Done();
}

TZnHandler::~TZnHandler() {
  CloseTable();
}

tIARecord* TZnHandler::CreateRec() {
  // Only a pending result of type 4 needs its own layout, a record with the single field
  // column_field_; other results use the full table record.
  if (pending_ == nullptr || engine::znResultsType(pending_.get()) != 4) return tAHandler::CreateRec();
  tSRecord full(schema_);
  const int c = column_field_;
  // Field numbers run from 1 to FieldNum. Outside that range there is no record, and
  // GetTablePrimitive then returns null.
  if (c < 1 || c > full.FieldNum()) return nullptr;
  auto* record = new tRecord(1, GetFileName(), std::string(schema_->GetSubSchemaTitle()));
  const uint8_t type = full.FieldType(c);
  const bool sized = type == 1 || type == 5 || type == 6 || type == 22;
  record->AddField(type, static_cast<uint16_t>(sized ? full.IntFieldSize(c) : full.FieldLen(c)),
                   full.FieldSelfName(c), full.FullFieldSelfName(c));
  record->SetSpecific(1, full.FieldSpecific(c));
  return record;
}

// Uses the pending result, or all records of the table if there is none. Types 1 and 3 become
// selection tables, type 4 a plain TAZnTable, and other types give null, leaving the record with
// the caller. On success the result moves into the table and pending_ is empty again.
tTable* TZnHandler::InitTable(tIARecord* record) {
  if (pending_ == nullptr) pending_ = GetAllRecBCB(handle_);
  const int kind = engine::znResultsType(pending_.get());
  core::Owned<TAZnTable> table;
  if (kind == 1 || kind == 3)
    table.reset(NewSelectionTable(record));
  else if (kind == 4)
    table.reset(new TAZnTable(record, handle_));
  else
    return nullptr;
  table->ChangeResetClearBCB(std::move(pending_));
  return table.release();
}

TAZnTable* TZnHandler::NewSelectionTable(tIARecord* record) {
  return new tTabSelect(record, handle_);
}

// Passes the result to CreateRec and InitTable through pending_ and marks the handler as building
// meanwhile. The local guard undoes both on every way out, exceptions included, so no stale result
// reaches the next table.
tTable* TZnHandler::GetTablePrimitive(std::unique_ptr<engine::tReqResult> result) {
  struct Build {
    TZnHandler* h;
    ~Build() {
      h->building_ = false;
      h->pending_.reset();
    }
  } build{this};
  building_ = true;
  pending_ = std::move(result);
  core::Owned<tIARecord> record(CreateRec());
  if (record == nullptr) return nullptr;
  tTable* table = InitTable(record.get());
  if (table == nullptr) {
    core::DisposeObject(record);
    return nullptr;
  }
  record.release();
  Insert(table);
  // In a transaction the commit tells every table; the tables need not tell each other.
  if (engine::znIsTransactionalTable(handle_) == 1) {
    table->SetNoSignal(1);
    if (auto* z = dynamic_cast<TZnTable*>(table)) z->SetChSel(0);
  }
  return table;
}

namespace {

// Field numbers start at 1, so zero or less means the name is absent; error 15 then names the
// table and the field.
int ExistingField(tTable& table, std::string_view name) {
  const int n = table.OwnPIRec()->FieldFromName(name);
  if (n <= 0) core::Raise(EDBException(15, table.DataFName() + ", поле : " + std::string(name)));
  return n;
}

}  // namespace

// Joins a second table to the owner through an engine relation and returns the second table. The
// owner must come from this handler and must not be merged already. Field names are cut to 10
// characters and the table name to 8 before the lookup.
tTable* TZnHandler::TabSubJoin(tTable* table, std::string_view owner_field,
                               std::string_view table_name, std::string_view link_field,
                               int kind) {
  auto* owner = dynamic_cast<TZnTable*>(table);
  if (owner == nullptr || owner->Handler() != this) core::Raise(EDBException(16, GetFileName()));
  if (owner->Rec()->IsCompaund()) RaiseLogged("Запрещено слияние Zarnex для слитой таблицы");
  owner_field = owner_field.substr(0, 10);
  link_field = link_field.substr(0, 10);
  auto* db = dynamic_cast<tASubd*>(Master());
  auto* sub = dynamic_cast<TZnTable*>(db != nullptr ? db->GetSubNotVirtTable(table_name.substr(0, 8))
                                                    : nullptr);
  if (sub == nullptr) core::Raise(EDBException(1, table_name));
  // Tells who owns the second table on failure. Before MergeAsRelation finishes it is still ours
  // to dispose of; afterwards it belongs to the owner table, and disposing of it here would free
  // it twice.
  bool merged = false;
  try {
    owner->AccessClose();
    if (auto* s = dynamic_cast<TTabSelect1*>(owner)) s->UnSort();
    sub->SetAutoKey(0);
    const int own = ExistingField(*owner, owner_field);
    const int link = ExistingField(*sub, link_field);
    tIARecord& link_rec = *sub->OwnPIRec();
    // Bits 0x0C of the link field are replaced by the merge mark while the others stay: 0x0E keeps
    // 0x02 and gains the mark. The owner's field, marked after the join has succeeded, loses no
    // bits.
    link_rec.SetSpecific(link, (link_rec.FieldSpecific(link) & ~uint32_t{0x0C}) | kSpecMergeLink);
    sub->AccessClose();
    const int code = engine::znTablesJoin(&pending_, nullptr, nullptr, kind, link, sub->GetRelBCB(),
                                          own, owner->GetRelBCB());
    if (code < 0) RaiseSabError(code, owner->GetRelBCB());
    tIARecord& own_rec = *owner->OwnPIRec();
    own_rec.SetSpecific(own, own_rec.FieldSpecific(own) | kSpecMergeLink);
    owner->MergeAsRelation(own, link, sub);
    merged = true;
    owner->InstallRelation(std::move(pending_), kind);
  } catch (...) {
    // A leftover join result would be taken by the next InitTable as its own, so it is dropped.
    pending_.reset();
    if (!merged) core::DisposeObject(sub);
    throw;
  }
  return sub;
}

void TZnHandler::DispatchById(core::tMessage& message) {
  tAHandler::DispatchById(message);
  if (message.MessageId != kMsgTableByHandle || message.Extra == nullptr) return;
  auto* asked = static_cast<tTableByHandle*>(message.Extra);
  // Handles are compared by identity, and a null one matches nothing. The handler that matches
  // fills in the name, then zeroes the message id and sets itself as the result to show the
  // message is answered.
  if (asked->Handle == nullptr || asked->Handle != handle_) return;
  asked->Name = std::string(schema_->GetSubSchemaName());
  message.MessageId = 0;
  message.Result = this;
}

// Asks the database's handlers by message. The name stays empty if none of them holds the handle
// or if there is no database.
std::string TableNameByHandle(tASubd* database, engine::tTableHandle handle) {
  tTableByHandle asked{handle, {}};
  if (database == nullptr) return {};
  core::SendMess(database, nullptr, kKindHandler & 64, &asked, 0, kMsgTableByHandle);
  // A second handle of a table (a duplicate) has no handler of its own: the table's first
  // handle names it.
  if (asked.Name.empty() && handle != nullptr && *handle != nullptr &&
      (*handle)->FirstHandle() != handle) {
    asked.Handle = (*handle)->FirstHandle();
    core::SendMess(database, nullptr, kKindHandler & 64, &asked, 0, kMsgTableByHandle);
  }
  return asked.Name;
}

tTable* TZnHandler::GetNotVirtTable() {
  tTable* table = GetTablePrimitive(GetAllRecBCB(handle_));
  if (auto* z = dynamic_cast<TAZnTable*>(table)) z->MarkAllRecords();
  return table;
}

tTable* TZnHandler::GetTable() {
  tTable* table = GetNotVirtTable();
  auto* stream_table = dynamic_cast<tStrSubdTable*>(table);
  if (stream_table == nullptr) return table;
  // Holds the table while it is being built, so an exception disposes of it instead of leaving it
  // unfinished in the handler.
  core::Owned<tTable> held(table);
  stream_table->SetVirtual(1);
  stream_table->BuildIfMust(false);
  return held.release();
}

tTable* TZnHandler::GetEmptyTable() {
  return GetTablePrimitive(GetEmptyBCB(handle_));
}

// Takes the count from the engine's table state without building a table: 100 constant records, 5
// added and 3 deleted give 102.
int32_t TZnHandler::DataCount() {
  engine::tTableState state;
  const int code = engine::znTableState(handle_, state);
  if (code < 0) RaiseZnError(code);
  return static_cast<int32_t>(state.const_records + state.added - state.deleted);
}

// Kind 0 gets an engine handler; kinds 1, 2 and 3 raise, with a separate message for 2. From 4
// upwards the answer is null without an error, which SubSchemaOpen and the table getters pass on
// to their callers.
tAHandler* GetMyHandler(TSubSchema& table) {
  const uint8_t kind = table.GetSubSchemaKind();
  const std::string name(table.GetSubSchemaName());
  if (kind == 0) return new TZnHandler(&table);
  if (kind == 2)
    RaiseLogged(core::Format("Вшитые справочники не поддерживаются. Таблица %s", name.c_str()));
  if (kind >= 4) return nullptr;
  RaiseLogged(core::Format("Тип таблицы не поддерживаются. Таблица %s", name.c_str()));
}

// Returns the previous factory so that the caller can restore it; null brings back the default.
// Handlers already attached are not affected, since the factory is asked only for a subschema
// without one.
HandlerFactory SetHandlerFactory(HandlerFactory factory) {
  HandlerFactory old = g_factory;
  g_factory = factory != nullptr ? factory : GetMyHandler;
  return old;
}

AccessRepeatHook SetAccessRepeatHook(AccessRepeatHook hook) {
  AccessRepeatHook old = g_access_hook;
  g_access_hook = hook != nullptr ? hook : WithOutWaitAccess;
  return old;
}

ZnTableOpener SetZnTableOpener(ZnTableOpener opener) {
  ZnTableOpener old = g_opener;
  g_opener = opener != nullptr ? opener : EngineTableOpen;
  return old;
}

void CloseSubSchemaHandler(TSubSchema& table) {
  // Sent before disposal, while the handler is still attached and subscribers can still reach it
  // through the subschema.
  core::SendEvent(&table, kEvCloseSubSchemaHandler, &table);
  if (auto* h = dynamic_cast<tAHandler*>(table.Handler())) {
    tAHandler* p = h;
    core::DisposeObject(p);
  }
  table.SetHandler(nullptr);
}

// --- DBMS objects -----------------------------------------------------------------------------

tASubd::tASubd(TSchemaDef* schema) : tMaster(kKindSubd), schema_(schema) {
  if (schema == nullptr) RaiseLogged("Ошибка инициализации СУБД: некорректная схема данных");
}

// The order matters: handlers are disposed of while the schema exists, because each clears its
// pointer in a subschema. The database owns the schema, and schema_ is cleared before disposal so
// that the destructor does not unregister it a second time.
void tASubd::Done() {
  if (schema_ != nullptr) UnregisterOpenDatabase(schema_);
  DisposeSubjects();
  TSchemaDef* s = schema_;
  schema_ = nullptr;
  core::DisposeObject(s);
  tMaster::Done();
}

tASubd::~tASubd() {
  if (schema_ != nullptr) UnregisterOpenDatabase(schema_);
}

// True means the description knows the table, not that a handler was open.
bool tASubd::SubSchemaClose(std::string_view name) {
  TSubSchema* table = schema_->FindSubSchemaAddr(name.substr(0, 8));
  if (table == nullptr) return false;
  CloseSubSchemaHandler(*table);
  return true;
}

void tASubd::CloseUnusedHandlers() {
  for (;;) {
    // The search restarts from the first subject after each close, because closing changes the
    // list being walked.
    tAHandler* idle = nullptr;
    for (int i = 0; i < Count() && idle == nullptr; ++i)
      if (IsHandler(At(i))) {
        auto* h = static_cast<tAHandler*>(At(i));
        if (IsIdle(h)) idle = h;
      }
    if (idle == nullptr) {
      // With no idle handler left, a message is sent out. If it comes back unanswered the work
      // ends; if it was answered, the handlers are checked again, and the loop goes on only when
      // one has become idle.
      core::tMessage m;
      SetMessage(m, 0, 46744);
      m.Addressee = 0xFFFF;
      DefaultHandler(m);
      if (m.MessageId != 0 && m.Result == nullptr) return;
      bool again = false;
      for (int i = 0; i < Count() && !again; ++i)
        again = IsHandler(At(i)) && IsIdle(static_cast<tAHandler*>(At(i)));
      if (!again) return;
      continue;
    }
    CloseSubSchemaHandler(*idle->Schema());
    // Tested after a close, so one idle handler goes even when the count is already under the
    // limit. The count covers all subjects of the database, not just handlers. With the usual
    // limit of 0, closing continues while idle handlers remain.
    if (Count() <= g_keep_limit) return;
  }
}

// An unknown table raises error 1. An attached handler is returned as it is, so repeated opens
// share one handler and one engine handle.
tAHandler* TSubd::SubSchemaOpen(std::string_view name) {
  const std::string wanted = FoldName(name.substr(0, 8));
  TSubSchema* table = schema_->FindSubSchemaAddr(wanted);
  if (table == nullptr) core::Raise(EDBException(1, wanted));
  if (auto* h = dynamic_cast<tAHandler*>(table->Handler())) return h;
  tAHandler* h = g_factory(*table);
  if (h == nullptr) return nullptr;
  // Hands the new handler to the database, which disposes of it with its other subjects. The
  // subschema already points to it, set by the handler's constructor.
  Insert(h);
  return h;
}

tTable* tASubd::GetSubTable(std::string_view name) {
  tAHandler* h = SubSchemaOpen(name.substr(0, 8));
  return h != nullptr ? h->GetTable() : nullptr;
}

tTable* tASubd::GetSubNotVirtTable(std::string_view name) {
  tAHandler* h = SubSchemaOpen(name.substr(0, 8));
  return h != nullptr ? h->GetNotVirtTable() : nullptr;
}

tTable* tASubd::GetSubEmptyTable(std::string_view name) {
  // Only engine handlers can make an empty table; for any other handler the result is null.
  auto* h = dynamic_cast<TZnHandler*>(SubSchemaOpen(name.substr(0, 8)));
  return h != nullptr ? h->GetEmptyTable() : nullptr;
}

// --- The master -------------------------------------------------------------------------------

tASubd* tDBMaster::GetSubdFromName(std::string_view name) const {
  const std::string wanted = FoldName(name.substr(0, 8));
  for (int i = 0; i < Count(); ++i)
    if (auto* d = dynamic_cast<tASubd*>(At(i)))
      if (FoldName(d->Schema()->GetDataBaseName()) == wanted) return d;
  return nullptr;
}

TSchemaDef* tDBMaster::GetSubdDefFromName(std::string_view name) const {
  tASubd* d = GetSubdFromName(name);
  return d != nullptr ? d->Schema() : nullptr;
}

void tDBMaster::CloseHandles() {
  for (int i = 0; i < Count(); ++i)
    if (auto* d = dynamic_cast<tASubd*>(At(i))) d->CloseUnusedHandlers();
}

tDBMaster* DBMaster() {
  if (g_master == nullptr) {
    g_master = new tDBMaster();
    // Installed together with the master and removed in ShowLeakObjects before the master goes.
    SetTableHandlerCloser(CloseSubSchemaHandler);
  }
  return g_master;
}

// Counts each working object and each handler that still holds tables, whatever their number: one
// handler with three tables plus one working object give 2. Handlers without tables are not
// counted, but all subjects are disposed of. The databases themselves stay in the master.
int WarnAndCloseOpenedTables() {
  if (g_master == nullptr) return 0;
  int count = 0;
  for (int i = 0; i < g_master->Count(); ++i) {
    auto* d = dynamic_cast<tASubd*>(g_master->At(i));
    if (d == nullptr || d->Count() == 0) continue;
    const std::string name(d->Schema()->GetDataBaseName().substr(0, 20));
    bool tables = false, working = false;
    for (int j = 0; j < d->Count(); ++j) {
      core::tSubject* s = d->At(j);
      if ((s->Kind() & 64) == 0) {
        ++count;
        working = true;
      } else if (auto* h = dynamic_cast<tAHandler*>(s); h != nullptr && h->Count() > 0) {
        ++count;
        if (!tables) core::LogPrint("В базе данных " + name + " не закрыты таблицы по :\r\n");
        tables = true;
        core::LogPrint("  " + h->GetFileName() + "\r\n");
      }
    }
    if (tables)
      core::LogPrint(".\r\n");
    else if (working)
      core::LogPrint("В базе данных " + name + "\r\n");
    if (working) core::LogPrint("  не закрыты рабочие объекты.\r\n");
    d->DisposeSubjects();
  }
  return count;
}

int ShowLeakObjects() {
  TransExitProc();
  const int count = WarnAndCloseOpenedTables();
  if (count > 0)
    core::MessageBox(core::Format("Не освобождено объектов СУБД - %d, обратитесь к разработчику.",
                                  count),
                     0);
  tDBMaster* m = g_master;
  // Cleared before disposal, so lookups made while the databases close find no master instead of
  // one half destroyed.
  g_master = nullptr;
  if (m != nullptr) {
    SetTableHandlerCloser(nullptr);
    core::DisposeObject(m);
  }
  return count;
}

// --- Opening a database -----------------------------------------------------------------------

bool SendOpenEvent(tASubd*& database, std::string_view id) {
  // Only the value 1 in Refuse rejects the open. The database is then disposed of here, so after
  // false the caller must return without touching its own pointer.
  tEvent_DataBaseOpen e{database, 0};
  core::SendEvent(core::GetAppEventList(), id, &e);
  if (e.Refuse != 1) return true;
  core::DisposeObject(database);
  return false;
}

TSubd* DataBaseOpen(std::string_view description_file, bool main) {
  return ProjectOpenEx(description_file, main, {}, 0);
}

TSubd* ProjectOpenEx(std::string_view description_file, bool main, std::string_view name,
                     uint32_t value) {
  return ProjectOpenBySchema(SchemaDefRead(description_file), main, name, value);
}

TSubd* ProjectOpenBySchema(core::Owned<TSchemaDef> schema, bool main, std::string_view name,
                           uint32_t value) {
  if (schema == nullptr) return nullptr;
  if (!name.empty()) {
    // A failure here returns null before any database exists, and the schema is freed by its
    // holder.
    if (!CreateZst(*schema, name)) return nullptr;
    schema->SetCurrentProject(name);
  }
  // From here the database owns the schema, so disposing of the database on a refusal or an
  // exception frees both.
  TSubd* subd = new TSubd(schema.release(), value);
  tASubd* database = subd;
  try {
    DBMaster()->Insert(subd);
    RegisterOpenDatabase(subd->Schema());
    // The first main database keeps its place; a later one asking to be main opens as an ordinary
    // one. This has to precede the helper below, which stores the flag for good.
    if (GetMainSUBD() != nullptr) main = false;
    new tsubdhIsMain(subd, main);
    if (main) SetMainDatabase(subd->Schema());
    // The events come after the database is registered and its helper installed, so subscribers
    // can already ask whether it is main. The third event is sent for a main database only.
    if (!SendOpenEvent(database, kEvDataBaseOpen)) return nullptr;
    if (!SendOpenEvent(database, kEvDataBaseOpenCheck)) return nullptr;
    if (main && !SendOpenEvent(database, kEvMainDataBaseOpen)) return nullptr;
  } catch (...) {
    core::DisposeObject(database);
    throw;
  }
  return subd;
}

// The cell stays null when no main database's helper is listening.
tASubd* GetMainSUBD() {
  tASubd* cell = nullptr;
  core::SendEvent(core::GetAppEventList(), kEvWhichMainSubd, &cell);
  return cell;
}

bool IsMainSUBD(core::TObject* object) {
  if (object == nullptr) return false;
  uint8_t answer = 0;
  core::SendEvent(object, kEvIsMainSubd, &answer);
  return answer != 0;
}

// Matches by the identity of the schema object, not by name. A subschema without an open database
// gives null.
tASubd* GetOwnDataBase(TSubSchema* table) {
  if (table == nullptr || g_master == nullptr) return nullptr;
  for (int i = 0; i < g_master->Count(); ++i)
    if (auto* d = dynamic_cast<tASubd*>(g_master->At(i)); d != nullptr && d->Schema() == table->Owner())
      return d;
  return nullptr;
}

// A subschema is matched through its schema; other subjects are resolved through their owners. The
// final cast gives null if the owner found is not a database.
tASubd* GetOwnDataBase(core::TObject* object) {
  if (auto* table = dynamic_cast<TSubSchema*>(object)) return GetOwnDataBase(table);
  auto* subject = dynamic_cast<core::tSubject*>(object);
  if (subject == nullptr) return nullptr;
  return dynamic_cast<tASubd*>(subject->GetMaskOwner(16));
}

// Unlike GetMainSUBD, walks the master and asks each database in turn, so it finds only a database
// the master still holds.
tASubd* GetMainDataBase() {
  if (g_master == nullptr) return nullptr;
  for (int i = 0; i < g_master->Count(); ++i)
    if (auto* d = dynamic_cast<tASubd*>(g_master->At(i)); d != nullptr && IsMainSUBD(d)) return d;
  return nullptr;
}

}  // namespace dblayer
