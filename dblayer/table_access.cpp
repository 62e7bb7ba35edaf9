// Records and tables reached from objects of the layer.
#include "dblayer/table_access.h"

#include "core/format.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "dblayer/bound_record.h"
#include "dblayer/data_changer.h"
#include "dblayer/db_api.h"
#include "dblayer/db_errors.h"
#include "dblayer/join_result.h"
#include "dblayer/joiner.h"

namespace dblayer {

namespace {

using core::RaiseLogged;

// The default answer to kEvExtractRec. The casts are tried in turn and the first that fits
// supplies the record. A joiner counts once it is built, because its record comes from the join
// result. An object of any other type leaves Record as it was, and TryExtractRec reports a null
// there as false.
void default_ExtractRec(core::tEventCall& call) {
  auto* p = static_cast<tEvent_ExtractRec*>(call.Data);
  core::TObject* o = p->Object;
  if (auto* r = dynamic_cast<tIARecord*>(o))
    p->Record = r;
  else if (auto* t = dynamic_cast<tTable*>(o))
    p->Record = t->Rec();
  else if (auto* s = dynamic_cast<tSimTable*>(o))
    p->Record = s->Rec();
  else if (auto* j = dynamic_cast<tJoinResult*>(o))
    p->Record = j->AccessRecord();
  else if (auto* joiner = dynamic_cast<tJoiner*>(o); joiner != nullptr && joiner->Built())
    p->Record = joiner->JoinResult()->AccessRecord();
  else if (auto* changer = dynamic_cast<tData_Changer*>(o))
    p->Record = changer->WorkRecord();
}

// A description answers with itself. For a change controller the table goes through
// GetOwnTableDescr, which may find nothing, so SubSchema can stay null even when the object's type
// was recognised.
void default_ExtractSubSchema(core::tEventCall& call) {
  auto* p = static_cast<tEvent_ExtractSubSchema*>(call.Data);
  if (auto* s = dynamic_cast<TSubSchema*>(p->Object))
    p->SubSchema = s;
  else if (auto* changer = dynamic_cast<tData_Changer*>(p->Object))
    p->SubSchema = GetOwnTableDescr(changer->Table());
}

}  // namespace

bool TryExtractRec(core::TObject* object, tIARecord*& record) {
  // Cleared before the null check, so a caller that ignores the result does not go on with a stale
  // pointer.
  record = nullptr;
  if (object == nullptr) return false;
  tEvent_ExtractRec p{object, nullptr};
  core::SendEventEx(core::GetAppEventList(), kEvExtractRec, &p,
                    core::Proc2EventHandler(default_ExtractRec));
  record = p.Record;
  return record != nullptr;
}

bool TryExtractSubSchema(core::TObject* object, TSubSchema*& sub_schema) {
  sub_schema = nullptr;
  if (object == nullptr) return false;
  tEvent_ExtractSubSchema p{object, nullptr};
  core::SendEventEx(core::GetAppEventList(), kEvExtractSubSchema, &p,
                    core::Proc2EventHandler(default_ExtractSubSchema));
  sub_schema = p.SubSchema;
  return sub_schema != nullptr;
}

// Both failures end in RaiseLogged, so a pointer returned from here is never null.
tIARecord* ExtractRec(core::TObject* object) {
  if (object == nullptr) RaiseLogged("ExtractRec: неверный параметр.");
  if (tIARecord* r = nullptr; TryExtractRec(object, r)) return r;
  RaiseLogged(core::Format("ExtractRec: Не удалось извлечь инт. запись.\r[тип параметра: %s]",
                           object->ClassName()));
}

TSubSchema* GetTableDescr(tASubd* database, std::string_view table_name) {
  if (database == nullptr) database = GetMainSUBD();
  if (database == nullptr && DBMaster()->Count() > 0)
    database = dynamic_cast<tASubd*>(DBMaster()->At(0));
  if (database == nullptr) return nullptr;
  // The name is cut to eight characters before it is folded: "CUSTOMERS" is looked up by
  // "CUSTOMER". Longer names that share their first eight characters therefore find the same
  // table.
  return database->Schema()->FindSubSchemaAddr(FoldName(table_name.substr(0, 8)));
}

tSRecord* CreateRecord(tASubd* database, std::string_view table_name) {
  if (database == nullptr) database = GetMainSUBD();
  TSubSchema* table =
      database != nullptr ? database->Schema()->FindSubSchemaAddr(FoldName(table_name.substr(0, 8)))
                          : nullptr;
  // A missing database and an unknown table both arrive here as a null description and raise the
  // same message, which shows the name uncut. Unlike GetTableDescr, the first open database is not
  // tried.
  if (table == nullptr)
    RaiseLogged(core::Format("CreateRecord: Не найдена подсхема \"%s\"",
                             std::string(table_name).c_str()));
  return new tSRecord(table);
}

tSRecord* CreateRecord(std::string_view table_name) {
  return CreateRecord(nullptr, table_name);
}

TSubSchema* GetOwnTableDescr(core::TObject* object) {
  if (auto* s = dynamic_cast<TSubSchema*>(object)) return s;
  if (auto* h = dynamic_cast<tAHandler*>(object)) return h->Schema();
  auto* subject = dynamic_cast<core::tSubject*>(object);
  // Mask 64 is the bit that GetTable tests in a handler's Kind(). A null object fails each cast on
  // the way and ends with a null result.
  auto* h = subject != nullptr ? dynamic_cast<tAHandler*>(subject->GetMaskOwner(64)) : nullptr;
  return h != nullptr ? h->Schema() : nullptr;
}

tSimTable* GetDBRecord(core::TObject* object) {
  TSubSchema* table = GetOwnTableDescr(object);
  tASubd* database = GetOwnDataBase(table);
  if (database == nullptr) core::Raise(EDBException(1));
  tAHandler* h = database->SubSchemaOpen(table->GetSubSchemaName());
  if (h == nullptr) core::Raise(EDBException(1, table->GetSubSchemaName()));
  // Owned frees the record if building the change table throws. Once the change table exists,
  // release() gives the record up, so leaving this method does not free what the change table was
  // built on.
  core::Owned<tIARecord> record(h->CreateRec());
  auto* change = new tSimTable(record.get());
  record.release();
  h->Insert(change);
  return change;
}

tTable* GetTable(core::TObject* handler) {
  if (handler == nullptr) RaiseLogged("Ошибка получения таблицы: не указан обработчик таблицы");
  if (auto* sab = dynamic_cast<tSAB*>(handler)) {
    // A search result: a table of its handler narrowed to its rows.
    auto* h = dynamic_cast<tAHandler*>(sab->Master());
    if (h == nullptr) RaiseLogged("Ошибка получения таблицы: некорректный обработчик таблицы");
    // Held by Owned until the filter is applied: if FilterTable throws, the new table object is
    // freed.
    core::Owned<tTable> table(h->GetTable());
    if (auto* z = dynamic_cast<TAZnTable*>(table.get())) FilterTable(sab, z);
    return table.release();
  }
  // Being a tAHandler is not enough: bit 64 of Kind() must be set too. The null test comes first
  // because Kind() is called through the cast pointer.
  auto* h = dynamic_cast<tAHandler*>(handler);
  if (h == nullptr || (h->Kind() & 64) == 0)
    RaiseLogged("Ошибка получения таблицы: некорректный обработчик таблицы");
  return h->GetTable();
}

}  // namespace dblayer
