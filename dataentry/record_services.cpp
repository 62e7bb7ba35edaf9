// The table a browser or a choice window opens.
#include "dataentry/record_services.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/exceptions.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "dataentry/text_bin_data_editor.h"
#include "dblayer/db_api.h"
#include "project/rights.h"
#include "requests/tbd_names.h"

namespace dataentry {

namespace {

// The 1-based number of the table field of the domain; 0 when the table has none.
int FieldOfDomain(dblayer::TSubSchema* table, std::string_view domain) {
  for (int i = 0; i < table->GetFieldsNumber(); ++i) {
    dblayer::tpSubSchemaField* f = table->FindFieldIndexSub(i);
    if (f != nullptr && f->SchemaField() != nullptr && f->SchemaField()->GetFieldName() == domain) return i + 1;
  }
  return 0;
}

// Merges into `table` (one of `handler`'s) every table that a description field of one part
// names: the part whose fields are `first` to `last` of the table's record, laid out as
// `part`. The referred tables' own references follow the same way, each table once. Every
// merge goes into the top table on the part's own field, never a same-named field of another
// part.
void MergeRefs(dblayer::tASubd* database, dblayer::tAHandler* handler, dblayer::tTable* table,
               dblayer::TSubSchema* part, int first, int last, std::set<dblayer::TSubSchema*>& visited) {
  for (int i = 0; i < part->GetFieldsNumber(); ++i) {
    dblayer::tpSubSchemaField* field = part->FindFieldIndexSub(i);
    if (field == nullptr || field->SchemaField() == nullptr || !(field->GetFieldFlag() & dblayer::kFlagSense)) continue;
    const std::string domain(field->SchemaField()->GetFieldName());
    dblayer::TSubSchema* ref = dblayer::GetRefTableDescr(database, domain);
    if (ref == nullptr || !visited.insert(ref).second) continue;
    dblayer::tIARecord* r = table->Rec();
    int owner = 0;
    for (int n = first; n <= last && owner == 0; ++n)
      if (r->FieldSelfName(n) == domain) owner = n;
    const int link = FieldOfDomain(ref, domain);
    if (owner == 0 || link == 0) continue;
    const int before = r->FieldNum();
    handler->fnMergePrimitive(table, owner, ref->GetSubSchemaName(), link);
    MergeRefs(database, handler, table, ref, before + 1, table->Rec()->FieldNum(), visited);
  }
}

}  // namespace

dblayer::tTable* GetBrTable(dblayer::tASubd* database, std::string_view name, uint16_t options) {
  if (database == nullptr) return nullptr;
  dblayer::tAHandler* handler = database->SubSchemaOpen(name.substr(0, 8));
  if (handler == nullptr) return nullptr;
  core::Owned<dblayer::tTable> table(handler->GetNotVirtTable());
  if (table != nullptr && options == kBrJoinRefs) {
    std::set<dblayer::TSubSchema*> visited;
    MergeRefs(database, handler, table.get(), handler->Schema(), 1, table->Rec()->FieldNum(), visited);
  }
  return table.release();
}

namespace {

// Every table of the database that joins the field named `field_name` (a field of that
// description carrying the join flag), open to the session's level, with more than one field;
// the table named `own` (when given) left out.
void ForEachJoined(dblayer::tASubd* database, std::string_view own, std::string_view field_name,
                   const std::function<void(dblayer::TSubSchema*, dblayer::tpSubSchemaField*)>& visit) {
  if (database == nullptr || database->Schema() == nullptr) return;
  dblayer::TSchemaDef* schema = database->Schema();
  const uint8_t level = project::RightsSession().Level;
  for (int t = 0; t < schema->GetSubSchemasNumber(); ++t) {
    dblayer::TSubSchema* table = schema->FindSubSchemaIndex(t);
    if (table == nullptr || table->GetSubSchemaAccessLevel() < level || table->GetFieldsNumber() <= 1) continue;
    if (!own.empty() && dblayer::NameCompare(std::string(table->GetSubSchemaName()), std::string(own)) == 0) continue;
    for (int f = 0; f < table->GetFieldsNumber(); ++f) {
      dblayer::tpSubSchemaField* sf = table->FindFieldIndexSub(f);
      if (sf == nullptr || sf->SchemaField() == nullptr || !(sf->GetFieldFlag() & dblayer::kFieldKey)) continue;
      if (dblayer::NameCompare(std::string(sf->SchemaField()->GetFieldName()), std::string(field_name)) != 0) continue;
      visit(table, sf);
      break;
    }
  }
}

std::string ShownName(dblayer::tpSubSchemaField* sf) {
  const std::string alias(sf->GetAliasName());
  return alias.empty() ? std::string(sf->SchemaField()->GetFieldName()) : alias;
}

}  // namespace

bool UpdateLinkedList(std::unique_ptr<tLinkedList>& list, dblayer::tASubd* database, std::string_view table_name,
                      uint16_t field_number, std::string_view field_name) {
  if (list == nullptr) list = std::make_unique<tLinkedList>();
  ForEachJoined(database, table_name.empty() ? std::string_view("\x01") : table_name, field_name,
                [&](dblayer::TSubSchema* table, dblayer::tpSubSchemaField* sf) {
                  list->push_back({field_number, std::string(table->GetSubSchemaName()), ShownName(sf), {}});
                });
  return true;
}

dblayer::TSubSchema* GetMasterSub(dblayer::tASubd* database, std::string_view field_class) {
  if (database == nullptr) return nullptr;
  tEvent_MasterTable ask{database, std::string(field_class), nullptr};
  core::SendEventEx(database, kEvMasterTable, &ask, core::Proc2EventHandler([](core::tEventCall& call) {
                      auto* e = static_cast<tEvent_MasterTable*>(call.Data);
                      if (e != nullptr && e->Table == nullptr) e->Table = dblayer::GetRefTableDescr(e->Database, e->FieldClass);
                    }));
  return ask.Table;
}

bool CreateAllLinkedList(std::unique_ptr<tLinkedList>& list, dblayer::tIARecord* record, uint32_t bits) {
  if (record != nullptr) {
    dblayer::tASubd* db = dblayer::GetMainSUBD();
    for (int n = 1; n <= record->FieldNum(); ++n)
      if (record->FieldSpecific(n) & bits)
        UpdateLinkedList(list, db, record->GetOwnRecFromNum(n)->DataFName(), uint16_t(n), record->FieldSelfName(n));
  }
  if (list != nullptr && list->empty()) list.reset();
  return list != nullptr;
}

bool BuildMemoRecCollection(std::unique_ptr<tLinkedList>& list, dblayer::tIARecord* record, uint32_t bits) {
  if (list == nullptr) list = std::make_unique<tLinkedList>();
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  for (int n = 1; record != nullptr && n <= record->FieldNum(); ++n) {
    if (!(record->FieldSpecific(n) & bits)) continue;
    ForEachJoined(db, {}, record->FieldSelfName(n), [&](dblayer::TSubSchema* table, dblayer::tpSubSchemaField* sf) {
      const std::string name(table->GetSubSchemaName());
      for (int f = 0; f < table->GetFieldsNumber(); ++f) {
        dblayer::tpSubSchemaField* memo = table->FindFieldIndexSub(f);
        if (memo == nullptr || memo->SchemaField() == nullptr ||
            (memo->SchemaField()->GetFieldType() & 0x7F) != dblayer::ftMemo)
          continue;
        list->push_back({uint16_t(n), name, ShownName(sf), ShownName(memo).substr(0, 10)});
      }
      // A table keeping a text body in its binary data: the text itself, without a memo name.
      if (requests::IsTBDTable(table)) list->push_back({uint16_t(n), name, ShownName(sf), {}});
    });
  }
  if (list->empty()) list.reset();
  return list != nullptr;
}

void FreeLinkedListItem(tLinkedList& list, size_t index) {
  if (index < list.size()) list.erase(list.begin() + long(index));
}

void FreeLinkedList(std::unique_ptr<tLinkedList>& list) { list.reset(); }

// ---- Memo windows -------------------------------------------------------------------------------

cellui::tWindow* GetMemoWindow(const tMemoLinkDef& def, browsers::tZnBrowser* chief, dblayer::tTable* chief_table,
                               int32_t chief_line, dblayer::tTable* memo_table) {
  tEvent_GetMemoWindow ask{&def, chief, chief_table, chief_line, memo_table, nullptr};
  core::SendEvent(core::GetAppEventList(), kEvGetMemoWindow, &ask);
  // Nobody answered: the table is still ours.
  if (ask.Window == nullptr && ask.MemoTable != nullptr) core::DisposeObject(ask.MemoTable);
  return ask.Window;
}

void hnd_GetMemoWindow(core::tEventCall& call) {
  auto* ask = static_cast<tEvent_GetMemoWindow*>(call.Data);
  if (ask == nullptr || ask->Def == nullptr || ask->Window != nullptr) {
    core::PassEvent(call);
    return;
  }
  // A chief browser stands for its table and line when the asker gave neither.
  if (ask->Chief != nullptr && ask->ChiefTable == nullptr) {
    ask->ChiefTable = ask->Chief->GetData();
    ask->ChiefLine = ask->Chief->CurrentLine();
  }
  dblayer::tTable* memo = std::exchange(ask->MemoTable, nullptr);
  // The memo table's own description decides: it may come from a database other than the main
  // one, where a table of that name may keep its text differently or not exist at all.
  dblayer::TSubSchema* own = memo != nullptr ? dblayer::ApiTableDescr(memo) : nullptr;
  const bool binary = own != nullptr ? requests::IsTBDTable(own)
                                     : requests::IsTBDTableName(ask->Def->TableName, dblayer::GetMainSUBD());
  ask->Window = binary ? GetTBDMemoBrowser(*ask->Def, ask->Chief, ask->ChiefTable, ask->ChiefLine, memo)
                       : GetStdMemoBrowser(*ask->Def, ask->Chief, ask->ChiefTable, ask->ChiefLine, memo);
  call.Handled = true;
}

namespace {

std::optional<browsers::ScopedMemoWindowServices>& MemoService() {
  static std::optional<browsers::ScopedMemoWindowServices> service;
  return service;
}

cellui::tView* BrowsersMemoWindow(browsers::tZnBrowser* browser, dblayer::tTable* table,
                                  const browsers::tMemoSearchRec& link, dblayer::tIARecord*) {
  tMemoLinkDef def;
  def.Field = static_cast<int16_t>(link.OwnField);
  def.TableName = link.Table;
  def.FieldName = link.LinkField;
  def.MemoFieldName = link.TextField;
  return GetMemoWindow(def, browser, browser != nullptr ? browser->GetData() : nullptr,
                       browser != nullptr ? browser->CurrentLine() : 0, table);
}

}  // namespace

void InstallMemoWindowService() {
  if (!MemoService()) MemoService().emplace(browsers::tMemoWindowServices{nullptr, &BrowsersMemoWindow});
}

void RemoveMemoWindowService() { MemoService().reset(); }

}  // namespace dataentry
