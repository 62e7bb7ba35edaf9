// Selection tables: selections, sorts, deletes with referential rules, automatic keys, copies.
#include "dblayer/tab_select.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/format.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "core/stream_registry.h"
#include "dblayer/bound_record.h"
#include "dblayer/compound_record.h"
#include "engine/engine.h"
#include "dblayer/db_errors.h"
#include "dblayer/db_services.h"
#include "dblayer/dbms.h"
#include "dblayer/field_types.h"
#include "dblayer/trans_man.h"

namespace dblayer {

// Implements tables that show a selection of records: searches, transfers of key values between
// tables, sorting, deletion with its effect on linked tables, automatic keys and copies. A new
// selection mostly passes through AfterRelation and ChangeResetClearBCB. A sorted table holds two
// results, the ordered rows it shows and the unsorted selection in rel_result_, and these have to
// change together. A selection on a merged table's field runs in that table and is carried back to
// the owner by key values. Methods call AccessClose before handing the table's results to the
// engine and BuildIfMust once the new selection is in place.
VT_DEFINE_CLASS(TTabSelect1, TZnTable, 0)
VT_DEFINE_CLASS(tTabSelect, TTabSelect1, kIdTabSelect)

namespace {

constexpr uint16_t kTransTimeOut = 30;
// Indexed by the kind given to KeySelect: kind 0 becomes 2, kind 5 becomes 7, and a kind past the
// end becomes 0.
constexpr int kEngineKinds[] = {2, 9, 3, 4, 6, 7, 10, 12, 13, 14};
// How often a record added by this station is looked for again while others keep committing.
constexpr int kShowAddedAttempts = 100;
// The same for KeyRange, with its own numbering: kind 1 becomes 11 and kind 3 becomes 8.
constexpr int kRangeKinds[] = {1, 11, 5, 8};

// A setting for one lookup, shared by the tables of the process. GetFieldFN clears it when it uses
// it, so later lookups go back to the plain name.
std::string g_lookup_table;
// Takes the place of a missing hook, so the hooks are called without a null test. Its false makes
// RepAddSim give up the repeated add.
bool NoRepeat(int) {
  return false;
}
RepAddHook g_key_hook = NoRepeat;
RepAddHook g_user_hook = NoRepeat;

using core::RaiseLogged;

TSubSchema* TableSchema(tIARecord* record) {
  auto* bound = dynamic_cast<tSRecord*>(record);
  return bound != nullptr ? bound->Table() : nullptr;
}

// The buffer has one zeroed byte beyond the field's length and is never shorter than two bytes, so
// a field of length zero still gives a valid pointer.
std::vector<uint8_t> FieldBytes(tIARecord& record, int field) {
  std::vector<uint8_t> value(std::max<size_t>(record.FieldLen(field), 1) + 1, 0);
  record.GetField(field, value.data());
  return value;
}

// Frees a table object when the scope ends.
struct Disposer {
  core::TObject* object;
  ~Disposer() { core::DisposeObject(object); }
};

// The fallback of the delete event: it carries out the deletion that AbsDeleteRec announced,
// unless a handler has dealt with the event.
void DefaultDelete(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_DeleteRec*>(call.Data);
  if (rec != nullptr && rec->Table != nullptr) rec->Table->DoAbsDeleteRec(rec->RecNo);
}

}  // namespace

// Returns the previous hook so that the caller can put it back later. A null hook restores
// NoRepeat.
RepAddHook SetKeyRepeatHook(RepAddHook hook) {
  RepAddHook old = g_key_hook;
  g_key_hook = hook != nullptr ? hook : NoRepeat;
  return old;
}

RepAddHook SetUserRepeatHook(RepAddHook hook) {
  RepAddHook old = g_user_hook;
  g_user_hook = hook != nullptr ? hook : NoRepeat;
  return old;
}

// Finds the key fields through which tables refer to the given key. The table's own main key is
// left out, but another field of the same table stays in, so a table that refers to itself is
// listed. Sub-schemas of kinds other than 0 and 4 are passed over.
std::vector<tLinkedSubSchema> GetLinkedSubSchemasList(TSubSchema& table, std::string_view key_name) {
  std::vector<tLinkedSubSchema> list;
  TSchemaDef* def = table.Owner();
  if (def == nullptr) return list;
  const std::string name(key_name.substr(0, 10));
  const auto uses = def->GetAlFieldsWithFlag(name, kFieldKey, 1);
  if (!uses) return list;
  for (uint32_t entry : *uses) {
    TSubSchema* sub = def->SubSchemaFromAliasData(entry);
    tpSubSchemaField* field = def->SubFieldFromAliasData(entry);
    if (sub == nullptr || field == nullptr) continue;
    if (sub == &table && (field->GetFieldFlag() & kFieldMain) != 0) continue;
    if (sub->GetSubSchemaKind() != 0 && sub->GetSubSchemaKind() != 4) continue;
    // The alias comes first, then the schema field's name, cut to 10 characters as field lookups
    // by name do.
    std::string alias(field->GetAliasName());
    if (alias.empty() && field->SchemaField() != nullptr)
      alias = std::string(field->SchemaField()->GetFieldName());
    list.push_back({sub, field, alias.substr(0, 10)});
  }
  return list;
}

// --- EDelLinkedRecord -------------------------------------------------------------------------

EDelLinkedRecord::EDelLinkedRecord(tTabSelect* table, int32_t rec_no, int16_t key_field)
    : core::EError("Запись не удалена, поскольку на неё обнаружены ссылки.", true),
      table_(table, [](tTabSelect* t) { core::DisposeObject(t); }),
      rec_no_(rec_no),
      key_field_(key_field) {}

// --- TTabSelect1: field names -----------------------------------------------------------------

void TTabSelect1::SetLookupTable(std::string_view name) {
  g_lookup_table = std::string(name.substr(0, 8));
}

// The restrictors belong to this table and are disposed before the base part closes.
void TTabSelect1::Done() {
  if (restrictors_ != nullptr) core::DisposeObject(restrictors_);
  restrictors_ = nullptr;
  TZnTable::Done();
}

// Gives the field's number, -2 for "RowPos", 0 for an empty name, and -1 when there is no record
// or no such field. Callers have to tell these apart, since GetExistFieldFN raises only on -1.
int TTabSelect1::GetFieldFN(std::string_view name) {
  const std::string n(name.substr(0, 10));
  if (n == "RowPos") return -2;
  if (n.empty()) return 0;
  if (rec_ == nullptr) return -1;
  const auto valid = [&](int f) { return f > 0 && f < 0x8000 && f <= rec_->FieldNum(); };
  int field = -1;
  if (!g_lookup_table.empty()) {
    const std::string table = g_lookup_table;
    // Cleared before the lookup, so the setting is spent even when the name is not found in that
    // table and the plain lookup below takes over.
    g_lookup_table.clear();
    const int f = rec_->CvalFieldFromName(n, table);
    if (valid(f)) field = f;
  }
  if (field < 0) {
    const int f = rec_->FieldFromName(n);
    if (valid(f)) field = f;
  }
  return field;
}

int TTabSelect1::GetExistFieldFN(std::string_view name) {
  const int field = GetFieldFN(name);
  if (field == -1)
    core::Raise(EDBException(15, DataFName().substr(0, 8) + ", поле : " +
                                     std::string(name.substr(0, 10))));
  return field;
}

// Finds the merged table that holds a field of the compound record, going through merged tables of
// merged tables as well. Null means that the field is the table's own, or that no suitable table
// was found.
TTabSelect1* TTabSelect1::MergedOwnerOf(int field) {
  if (rec_ == nullptr || !rec_->IsCompaund() || field <= 0) return nullptr;
  tIARecord* sub = rec_->GetOwnRecFromNum(field);
  if (sub == nullptr || sub == own_rec_) return nullptr;
  std::vector<tTable*> pending(merged_.begin(), merged_.end());
  while (!pending.empty()) {
    tTable* t = pending.back();
    pending.pop_back();
    if (t->OwnPIRec() == sub) return dynamic_cast<TTabSelect1*>(t);
    pending.insert(pending.end(), t->MergedTables().begin(), t->MergedTables().end());
  }
  return nullptr;
}

// Decides whether a selection has to run in another table. A relation is excluded although its
// record is compound, because its result covers the fields of its parts itself.
bool TTabSelect1::InMerged(int field) {
  return field > 0 && rec_ != nullptr && rec_->IsCompaund() && !is_relation_ &&
         rec_->GetOwnRecFromNum(field) != own_rec_;
}

// The selection runs in the merged table, its key values are carried up to the owner with the
// caller's mode, and the merged table then gets its key selection back, as it serves lookups for
// the rows shown.
void TTabSelect1::SelectInMerged(int field, uint8_t mode,
                                 const std::function<void(TTabSelect1*)>& select) {
  TTabSelect1* merged = RelationalTable(field);
  select(merged);
  merged->TransferToOwnerTable(mode);
  merged->KeyRecovery();
  BuildIfMust(sorted_ != 0);
}

// Searches as MergedOwnerOf does, but raises when nothing is found or the table is of a kind other
// than 0 and 4, so callers use the result without a test.
TTabSelect1* TTabSelect1::RelationalTable(int field) {
  tIARecord* sub = rec_->GetOwnRecFromNum(field);
  std::vector<tTable*> pending(merged_.begin(), merged_.end());
  tTable* found = nullptr;
  while (!pending.empty() && found == nullptr) {
    tTable* t = pending.back();
    pending.pop_back();
    if (t->OwnPIRec() == sub) found = t;
    pending.insert(pending.end(), t->MergedTables().begin(), t->MergedTables().end());
  }
  if (found == nullptr) RaiseLogged("Не найдена таблица для выполнения реляционной операции");
  auto* table = dynamic_cast<TTabSelect1*>(found);
  if (table == nullptr || (found->WhatData() != 0 && found->WhatData() != 4))
    RaiseLogged("Реляционная операция допустима только для таблицы Zarnex");
  return table;
}

// Sort entries are negative for descending order, so the sign is ignored: with entries {3, -5},
// looking for 5 gives index 1. Not found is -1.
int TTabSelect1::IsInArray(int number) const {
  for (int i = 0; i < sort_count_; ++i) {
    const int f = sort_fields_[static_cast<size_t>(i)];
    if ((f < 0 ? -f : f) == number) return i;
  }
  return -1;
}

// Reads a result's row values in chunks of 1024 numbers. Ten rows come back as 40 bytes and add
// ten values; a read of fewer than 4 bytes ends the loop. A negative engine code is returned after
// the result is closed, anything else as 0.
int TTabSelect1::RowValues(engine::tReqResult* rows, std::vector<uint32_t>& values) {
  values.clear();
  if (engine::znResultsRecCount(rows) <= 0) return 0;
  int code = engine::znOldOpenResults(rows);
  if (code < 0) return code;
  std::vector<uint32_t> chunk(1024);
  for (;;) {
    code = engine::znLReadResults(rows, chunk.data(), static_cast<int32_t>(chunk.size() * 4));
    if (code < 4) break;
    values.insert(values.end(), chunk.begin(), chunk.begin() + code / 4);
  }
  engine::znCloseResults(rows);
  return std::min(code, 0);
}

// Builds a result from a list of record numbers or, with handles set, of record handles. The empty
// result is created first, so an empty list gives a valid result without rows. On a failure while
// filling it, out is reset and the caller gets no half-made result.
int TTabSelect1::ResultOfItems(engine::tReqResult* snapshot, bool handles,
                               const std::vector<uint32_t>& items, ResultPtr& out) {
  int code = engine::znCreateEmptySAB(out, nullptr, -1, handles ? 1 : 0, true, snapshot, 0,
                                      &table_handle_);
  if (code < 0 || items.empty()) return code;
  std::unique_ptr<engine::tZnVArray> array;
  code = engine::znCreateVArray(nullptr, array, 4, static_cast<uint32_t>(items.size()));
  if (code >= 0) code = engine::znWriteVArray(array.get(), items.data(), static_cast<uint32_t>(items.size()));
  if (code >= 0) code = engine::znVArrayToResults(array, out.get());
  if (code < 0) out.reset();
  return code;
}

// --- Selections -------------------------------------------------------------------------------

void TTabSelect1::AfterRelation(uint8_t mode, ResultPtr found) {
  // Mode 1 takes the found records as they are; another mode combines them with the present
  // selection. That has to come before rel_result_ is dropped and the selection replaced.
  if (mode != 1) found = AddResult(found.get(), mode);
  rel_result_.reset();
  // A table without sort fields cannot stay sorted. Otherwise the flag remains, and
  // ChangeResetClearBCB sorts the new selection by the same fields.
  sorted_ = sorted_ && sort_count_ > 0;
  ChangeResetClearBCB(std::move(found));
}

void TTabSelect1::SearchOwn(uint8_t mode, int field, const void* x, const void* y, int engine_kind) {
  AccessClose();
  ResultPtr found;
  const int code =
      engine::znSearch(GetRelBCB(), found, table_handle_, mode != 1, x, y, field, engine_kind);
  if (code < 0) RaiseZnResult(code, ZnErrorName());
  AfterRelation(mode, std::move(found));
}

void TTabSelect1::KeySelect(uint8_t mode, uint8_t kind, const void* value, std::string_view name) {
  const int field = GetExistFieldFN(name);
  if (InMerged(field)) {
    SelectInMerged(field, mode, [&](TTabSelect1* merged) { merged->KeySelect(1, kind, value, name); });
    return;
  }
  const int engine_kind = kind < std::size(kEngineKinds) ? kEngineKinds[kind] : 0;
  // A selection by position works on the rows as shown, hence GetPBCB, whereas a field search goes
  // through GetRelBCB.
  if (field == -2) {
    AccessClose();
    ResultPtr rows;
    const int code = engine::znSearch(GetPBCB(), rows, table_handle_, mode != 1, value, nullptr,
                                      -2, engine_kind);
    if (code < 0) RaiseZnResult(code, ZnErrorName());
    // Both results of a sorted table must describe the same records. The handles found are turned
    // into record numbers, and a result of those replaces the unsorted selection before the shown
    // rows change.
    if (rel_result_ != nullptr) {
      // The rows of a sorted table are record handles: the unsorted selection gets their
      // records.
      std::vector<uint32_t> handles;
      if (const int c = RowValues(rows.get(), handles); c < 0) RaiseZnResult(c, ZnErrorName());
      std::vector<uint32_t> numbers;
      for (uint32_t h : handles) {
        const int32_t n = engine::znRecNoFromHandle(table_handle_, h);
        if (n < 0) RaiseZnResult(n, ZnErrorName());
        numbers.push_back(static_cast<uint32_t>(n));
      }
      ResultPtr records;
      if (const int c = ResultOfItems(rows.get(), false, numbers, records); c < 0)
        RaiseZnResult(c, ZnErrorName());
      BCBRelChange(std::move(records));
    }
    TAZnTable::ChangeResetClearBCB(std::move(rows));
  } else {
    SearchOwn(mode, field, value, nullptr, engine_kind);
  }
  BuildIfMust(sorted_ != 0);
}

void TTabSelect1::KeyRange(uint8_t mode, uint8_t kind, const void* upper, const void* lower,
                           std::string_view name) {
  const int field = GetExistFieldFN(name);
  if (InMerged(field)) {
    SelectInMerged(field, mode, [&](TTabSelect1* merged) { merged->KeyRange(1, kind, upper, lower, name); });
    return;
  }
  const int engine_kind = kind < std::size(kRangeKinds) ? kRangeKinds[kind] : 0;
  // The engine takes the lower bound first, the reverse of this method's parameter order.
  SearchOwn(mode, field == -2 ? -2 : field, lower, upper, engine_kind);
  BuildIfMust(sorted_ != 0);
}

void TTabSelect1::KeyWildCard(uint8_t mode, std::string_view name, bool ignore_case,
                              std::string_view mask) {
  // The engine receives a plain pointer, so the mask needs a closing zero, which a string_view
  // does not promise.
  std::string text(mask);
  text.push_back('\0');
  const int field = GetExistFieldFN(name);
  if (InMerged(field)) {
    SelectInMerged(field, mode, [&](TTabSelect1* merged) { merged->KeyWildCard(1, name, ignore_case, mask); });
    return;
  }
  // A position has no text to match, so it is refused with the same error as an unknown field.
  if (field == -2) core::Raise(EDBException(15, DataFName().substr(0, 8) + ", поле : RowPos"));
  SearchOwn(mode, field, text.data(), nullptr, ignore_case ? 14 : 13);
  BuildIfMust(sorted_ != 0);
}

void TTabSelect1::KeyFromList(uint8_t mode, std::string_view name, TAZnTable* list) {
  if (list == nullptr) core::Raise(EDBException(1));
  const int field = GetExistFieldFN(name);
  if (InMerged(field)) {
    SelectInMerged(field, mode, [&](TTabSelect1* merged) { merged->KeyFromList(1, name, list); });
    return;
  }
  // The list's values are taken from its field 1.
  TransferFrom(mode, field, list, 1);
}

// Selects the records whose own_field holds a value found in other_field of the other table's
// selection. Mode 1 looks within the present selection; other modes look through the whole table
// and leave the combining to AfterRelation.
void TTabSelect1::TransferFrom(uint8_t mode, int own_field, TAZnTable* other, int other_field) {
  AccessClose();
  other->AccessClose();
  ResultPtr all;
  if (mode != 1) all = GetAllRecBCB(table_handle_);
  ResultPtr found;
  const int code = engine::znTransferRSet(found, true, mode != 1 ? all.get() : GetRelBCB(),
                                          other_field, other->GetRelBCB(), own_field);
  if (code < 0) RaiseZnResult(code, ZnErrorName());
  AfterRelation(mode, std::move(found));
  BuildIfMust(sorted_ != 0);
}

// Returns a table of the different values of one field in the present selection, which the caller
// disposes. Null means that the table has no suitable handler or the field no usable number.
tTable* TTabSelect1::KeyList(std::string_view name) {
  int field = GetExistFieldFN(name);
  TTabSelect1* used = this;
  // For a field of a merged table the grouping runs there, and the number is looked up again,
  // because field numbers of the compound record do not hold in the merged one.
  if (field > 0 && MergedOwnerOf(field) != nullptr) {
    used = MergedOwnerOf(field);
    field = used->GetFieldFN(name);
    if (field <= 0) return nullptr;
  }
  auto* handler = dynamic_cast<TZnHandler*>(used->Handler());
  if (handler == nullptr || field <= 0) return nullptr;
  used->AccessClose();
  ResultPtr groups;
  const int code = engine::znGroupBy(used->GetRelBCB(), {engine::ColNum(static_cast<uint16_t>(field), 0)},
                                     &groups, nullptr, nullptr, 0, nullptr, 0, {});
  if (code < 0) RaiseZnResult(code, used->ZnErrorName());
  // The handler has to know the source field before it makes the table from the grouped values.
  handler->SetColumnField(static_cast<uint16_t>(field));
  return handler->GetTablePrimitive(std::move(groups));
}

void TTabSelect1::TransferPrim(uint8_t mode, std::string_view other_field, TTabSelect1* other,
                               std::string_view own_field) {
  if (other == nullptr) core::Raise(EDBException(1));
  const int own = GetExistFieldFN(own_field);
  const int theirs = other->GetExistFieldFN(other_field);
  // When either field lies in a merged table, the direct transfer by field number does not fit.
  // The other table's values are first gathered as a list and then selected by name, and the list
  // is disposed at the end of the scope.
  if ((own > 0 && MergedOwnerOf(own) != nullptr) ||
      (theirs > 0 && other->MergedOwnerOf(theirs) != nullptr)) {
    tTable* list = other->KeyList(other_field);
    Disposer free{list};
    KeyFromList(mode, own_field, dynamic_cast<TAZnTable*>(list));
    return;
  }
  TransferFrom(mode, own, other, theirs);
}

// Climbs from a merged table to the outermost owner, selecting at each step the owner's records
// that refer to the records chosen below. If the owner's link field itself lies in a merged table,
// that table is the next one to climb from.
void TTabSelect1::TransferToOwnerTable(uint8_t mode) {
  TTabSelect1* table = this;
  while (table->owner_table_ != nullptr) {
    auto* owner = dynamic_cast<TTabSelect1*>(table->owner_table_);
    if (owner == nullptr) return;
    const std::string owner_name = owner->rec_->FieldSelfName(table->owner_field_).substr(0, 10);
    const std::string link_name = table->own_rec_->FieldSelfName(table->link_field_).substr(0, 10);
    TTabSelect1* holder = owner->MergedOwnerOf(table->owner_field_);
    if (holder == nullptr) holder = owner;
    holder->TransferPrim(mode, link_name, table, owner_name);
    table = holder;
  }
}

// Combines the two selections, not the ordered rows: GetRelBCB is used for the other table, and
// this table is sorted again afterwards if it was sorted.
void TTabSelect1::LogicOper(int operation, TAZnTable* other) {
  if (other == nullptr) core::Raise(EDBException(1));
  AccessClose();
  other->AccessClose();
  ResultPtr out = AddResult(other->GetRelBCB(), operation);
  rel_result_.reset();
  ChangeResetClearBCB(std::move(out));
  BuildIfMust(sorted_ != 0);
}

// Puts a new selection in place and keeps the sort. The unsorted result goes to rel_result_ and
// its ordered form is shown. If sorting fails, the table first becomes unsorted with the new
// selection, so it stays usable when the error is raised.
void TTabSelect1::ChangeResetClearBCB(ResultPtr result) {
  if (sorted_ && result != nullptr && engine::znResultsRecCount(result.get()) > 0) {
    ResultPtr ordered;
    const int code = ZnSort(result.get(), ordered);
    if (code < 0) {
      sorted_ = 0;
      rel_result_.reset();
      TAZnTable::ChangeResetClearBCB(std::move(result));
      RaiseZnResult(code, ZnErrorName());
    }
    BCBRelChange(std::move(result));
    TAZnTable::ChangeResetClearBCB(std::move(ordered));
    return;
  }
  SetOneBCB();
  TAZnTable::ChangeResetClearBCB(std::move(result));
}

// --- Sorting ----------------------------------------------------------------------------------

void TTabSelect1::SetSortFieldByNum(int field, bool descending) {
  const std::string name = DataFName();
  if (sorted_)
    RaiseLogged(core::Format(
        "Таблица %s. Установка ключа сортировки допустима только для несортированной таблицы",
        name.c_str()));
  const size_t capacity = static_cast<size_t>(std::max(CalcNumSortField(), 0));
  if (sort_fields_.size() < capacity) sort_fields_.resize(capacity, 0);
  // A field past the record, or one more than the list holds, is refused alike.
  if (rec_ == nullptr || field < 0 || field > rec_->FieldNum() ||
      static_cast<size_t>(sort_count_) >= sort_fields_.size())
    RaiseLogged(core::Format(
        "Установка номера поля для сортировки таблицы %s: подан неверный номер поля (%d),",
        name.c_str(), field));
  // The shifted number is both stored and compared, so the test for a repeated field works on the
  // same numbers as the list and ignores the direction.
  const int stored = field + GetShift(field);
  if (IsInArray(stored) >= 0)
    RaiseLogged(core::Format(
        "Таблица %s Поле %s. Запрещено повторение ключа в списке ключей для сортировки",
        name.c_str(), field > 0 ? rec_->FieldName(field).c_str() : ""));
  sort_fields_[static_cast<size_t>(sort_count_++)] =
      static_cast<int16_t>(descending ? -stored : stored);
}

void TTabSelect1::SetSortField(std::string_view name, bool descending) {
  // An unknown name gives -1 and "RowPos" gives -2; SetSortFieldByNum refuses both as negative
  // numbers.
  const int field = GetFieldFN(name);
  SetSortFieldByNum(field, descending);
}

// Orders the present rows by the sort fields. The engine sorts before anything changes here, so a
// failure leaves the table as it was.
void TTabSelect1::Sort() {
  if (sorted_) return;
  if (sort_count_ == 0) {
    UnSort();
    return;
  }
  AccessClose();
  // Saved and put back because replacing the results can alter this flag, while sorting does not
  // change which records are shown.
  const uint8_t all = all_records_;
  ResultPtr ordered;
  const int code = ZnSort(result_.get(), ordered);
  if (code < 0) RaiseZnResult(code, ZnErrorName());
  sorted_ = 1;
  ResultPtr unsorted = std::move(result_);
  BCBRelChange(std::move(unsorted));
  // The base version is called on purpose: the override would see sorted_ set and sort the ordered
  // result once more.
  TAZnTable::ChangeResetClearBCB(std::move(ordered));
  all_records_ = all;
  BuildIfMust(true);
}

// The list of sort fields is emptied even when the table is not sorted, so fields that were set
// but not yet used are dropped too.
void TTabSelect1::UnSort() {
  sort_count_ = 0;
  if (sorted_) {
    const uint8_t all = all_records_;
    SetOneBCB();
    // A sorted table with no rows has no unsorted selection to go back to.
    sorted_ = 0;
    all_records_ = all;
    BuildIfMust(false);
  }
}

// In a relation, sort numbers leave one extra place after each sub-record. If field 7 lies in
// sub-record 2, the shift is 1 and 8 is stored. With 5 fields in the first sub-record, ZnSort
// takes off 5 + 1 and gets field 2 of table 1.
int TTabSelect1::GetShift(int field) const {
  auto* compound = dynamic_cast<tGRecord*>(rec_);
  if (!is_relation_ || compound == nullptr || field <= 0) return 0;
  const int k = compound->GetSubRecIndex(compound->GetOwnRecFromNum(field));
  return k > 0 ? k - 1 : 0;
}

// Sorts a result without touching the table's own results and returns the engine's code. Relations
// and tables sorted by their own fields go to the engine; one field from a merged table sends the
// sort through SortThroughMerged.
int TTabSelect1::ZnSort(engine::tReqResult* input, ResultPtr& output) {
  AccessClose();
  const int own_fields = own_rec_ != nullptr ? own_rec_->FieldNum() : 0;
  std::vector<engine::tSortColumn> columns;
  bool merged = false;
  auto* compound = dynamic_cast<tGRecord*>(rec_);
  for (int i = 0; i < sort_count_; ++i) {
    const int16_t f = sort_fields_[static_cast<size_t>(i)];
    if ((f < 0 ? -f : f) > own_fields) merged = true;
    if (is_relation_ && compound != nullptr) {
      // The sub-record of the entry, and the field's number within it.
      int n = f < 0 ? -f : f;
      int16_t table = 0;
      while (table + 1 < compound->GetNumObj() && n > compound->GetSubRec(table + 1)->FieldNum()) {
        n -= compound->GetSubRec(table + 1)->FieldNum() + 1;
        ++table;
      }
      columns.push_back({static_cast<int16_t>(f < 0 ? -n : n), static_cast<uint16_t>(table)});
      continue;
    }
    columns.push_back({f, 0});
  }
  if (merged && !is_relation_) return SortThroughMerged(input, output);
  return engine::znSortResults(output, input, columns);
}

int TTabSelect1::SortThroughMerged(engine::tReqResult* input, ResultPtr& output) {
  // Every row read with its merged records; the rows ordered by the sort fields' values as the
  // engine compares them; the result made of the ordered record handles.
  std::vector<uint32_t> numbers;
  int code = RowValues(input, numbers);
  if (code < 0) return code;
  struct Key {
    engine::tCmpMethod rank;
    int field;
    bool descending;
  };
  std::vector<Key> keys;
  for (int i = 0; i < sort_count_; ++i) {
    const int16_t f = sort_fields_[static_cast<size_t>(i)];
    const int field = f < 0 ? -f : f;
    engine::tTableHandle handle = table_handle_;
    int element = field;
    // The comparing function is asked from the table that holds the field, under the field's
    // number there; key.field keeps the compound number for reading the value.
    if (TTabSelect1* m = MergedOwnerOf(field)) {
      handle = m->TableHandle();
      element = static_cast<tGRecord*>(rec_)->FieldInSubRec(field);
    }
    Key key{{}, field, f < 0};
    code = engine::znGetElementRank(handle, element, key.rank);
    if (code < 0) return code;
    keys.push_back(key);
  }
  engine::tTableInfo info;
  code = engine::znTableInfo(table_handle_, info);
  if (code < 0) return code;
  std::vector<std::vector<std::vector<uint8_t>>> values(numbers.size());
  // The engine puts a 3-byte record number before the record, so the data starts at offset 3.
  std::vector<uint8_t> image(3 + info.record_length, 0);
  for (size_t r = 0; r < numbers.size(); ++r) {
    code = engine::znReadRecord(input, table_handle_, numbers[r], image.data());
    if (code < 0) return code;
    std::copy_n(image.begin() + 3, std::min<size_t>(info.record_length, buffer_.size()), buffer_.begin());
    // Brings the merged records in line with the row just copied to the buffer; without it their
    // fields would still hold an earlier row's values.
    VetlanSub();
    for (const Key& k : keys) values[r].push_back(FieldBytes(*rec_, k.field));
  }
  std::vector<size_t> order(numbers.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Keys are compared in their order of setting, and the first difference decides. A descending
  // key turns the sign, and rows equal in all keys keep the order of the input.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    for (size_t k = 0; k < keys.size(); ++k) {
      int c = keys[k].rank(values[a][k].data(), values[b][k].data());
      if (keys[k].descending) c = -c;
      if (c != 0) return c < 0;
    }
    return false;
  });
  std::vector<uint32_t> handles;
  for (size_t i : order) {
    uint32_t h = 0;
    code = engine::znHandleFromRecNo(input, table_handle_, numbers[i], h);
    if (code < 0) return code;
    handles.push_back(h);
  }
  return ResultOfItems(input, true, handles, output);
}

// --- Adding and restrictors -------------------------------------------------------------------

int32_t TTabSelect1::AddDomain() {
  const int32_t number = TZnTable::AddDomain();
  // A narrowed selection shows the new record too. Inside the add's transaction the record is
  // not there for the selection yet, and a rollback would take it away again: it joins the
  // selection when the transaction has committed.
  if (ChSel() && number > 0 && !ShowsAllRecords()) {
    if (IsTransaction()) {
      // The handler is installed with the first record waiting, so several adds in one transaction
      // share one handler.
      if (added_in_trans_.empty())
        core::InstallAppEventHandler(kEvFinishTransaction,
                                     core::tEventHandler::Of<&TTabSelect1::hnd_FinishTransaction>(this));
      added_in_trans_.push_back(static_cast<uint32_t>(number));
    } else {
      ShowAdded({static_cast<uint32_t>(number)});
    }
  }
  return number;
}

// Takes the waiting numbers out before doing anything else, so the next transaction starts with an
// empty list even if showing them fails. After a rollback they are simply dropped.
void TTabSelect1::hnd_FinishTransaction(core::tEventCall& call) {
  core::RemoveAppEventHandler(kEvFinishTransaction,
                              core::tEventHandler::Of<&TTabSelect1::hnd_FinishTransaction>(this));
  std::vector<uint32_t> added;
  added.swap(added_in_trans_);
  if (call.Data != nullptr && *static_cast<const uint8_t*>(call.Data) == 1 && !ShowsAllRecords())
    ShowAdded(added);
}

// Finds each record by number in the table and joins it to the present selection. The joined
// result already contains that selection, so AfterRelation gets mode 1 and does not combine again.
void TTabSelect1::ShowAdded(const std::vector<uint32_t>& numbers) {
  if (numbers.empty()) return;
  for (uint32_t n : numbers) {
    // Another station's commit between the search and the join makes the operands of two
    // states: the search is made again on the newer one.
    for (int attempt = 1;; ++attempt) {
      AccessClose();
      ResultPtr found;
      int code = engine::znSearch(nullptr, found, table_handle_, true, &n, nullptr, 0, 2);
      if (code < 0) RaiseZnResult(code, ZnErrorName());
      ResultPtr joined;
      code = engine::znLogicSyncResults(joined, GetRelBCB(), found.get(), engine::kLogicOr);
      // Only the code for an obsolete operand leads to another try, and after 100 attempts it too
      // is raised.
      if (code == -engine::kZnObsoleteOperand && attempt < kShowAddedAttempts) continue;
      if (code < 0) RaiseSabError(code, GetRelBCB());
      AfterRelation(1, std::move(joined));
      break;
    }
  }
  BuildIfMust(sorted_ != 0);
}

void TTabSelect1::Filters() {
  if (restrictors_ == nullptr || restrictors_->Count() == 0) return;
  // Copied first, because UnSort empties the list. The restrictors then work on the recovered,
  // unsorted selection, and the saved fields are set and sorted at the end.
  const std::vector<int16_t> order(sort_fields_.begin(), sort_fields_.begin() + sort_count_);
  UnSort();
  KeyRecovery();
  restrictors_->DoAllRestrict(this);
  SetSortFields(order);
  Sort();
}

// A followed change leads to one UpdateChange however many restrictors report it. The loop has no
// early exit, so each restrictor with the flag is asked.
bool TTabSelect1::IsUpdate() {
  if (restrictors_ != nullptr) {
    bool followed = false;
    for (TAbsRestrictor* r : restrictors_->Restrictors())
      if ((r->Kind() & 1) != 0 && r->FollowedChanged()) followed = true;
    if (followed) UpdateChange();
  }
  return TZnTable::IsUpdate();
}

// --- tTabSelect -------------------------------------------------------------------------------

tTabSelect::tTabSelect() {
  restrictors_ = new tResMaster(this);
}

tTabSelect::tTabSelect(tIARecord* record, engine::tTableHandle handle)
    : TTabSelect1(record, handle) {
  restrictors_ = new tResMaster(this);
}

// Writes the database name as a length byte and 8 characters, then the base part, the cascade and
// virtual flags and an end mark. Load reads the same sequence, so the two have to change together.
void tTabSelect::Store(core::tStream& stream) {
  std::string name;
  if (tAHandler* h = Handler())
    if (auto* db = dynamic_cast<tASubd*>(h->Master()); db != nullptr && db->Schema() != nullptr)
      name = std::string(db->Schema()->GetDataBaseName().substr(0, 8));
  uint8_t fixed[9] = {};
  // A name "STOCK" gives the length 5, its five letters and three zero bytes; a table without a
  // database writes nine zeros.
  fixed[0] = static_cast<uint8_t>(name.size());
  std::memcpy(fixed + 1, name.data(), name.size());
  stream.WriteRaw(fixed, sizeof fixed);
  TZnTable::Store(stream);
  stream.WriteU8(Cascade());
  stream.WriteU8(virtual_);
  stream.WriteU16(kTabSelectEnd);
}

void tTabSelect::Load(core::tStream& stream) {
  uint8_t fixed[9] = {};
  stream.ReadRaw(fixed, sizeof fixed);
  // The length byte is held to 8, the room in the buffer, whatever the stream contains.
  const std::string name(reinterpret_cast<const char*>(fixed + 1), std::min<uint8_t>(fixed[0], 8));
  // The record finds its table in the database the form names.
  struct Base {
    std::string saved = StreamDataBaseName();
    ~Base() { StreamDataBaseName() = saved; }
  } base;
  StreamDataBaseName() = name;
  TZnTable::Load(stream);
  stream.ReadU8();  // Cascade comes from the description again
  const uint8_t is_virtual = stream.ReadU8();
  stream.ReadU16();
  if (restrictors_ == nullptr) restrictors_ = new tResMaster(this);
  tASubd* db = DBMaster()->GetSubdFromName(name);
  // The stream has been read to its end by now, so without the database or the table's handler the
  // object simply stays unattached.
  if (db == nullptr || own_rec_ == nullptr) return;
  tAHandler* handler = db->SubSchemaOpen(own_rec_->DataFName());
  if (handler == nullptr || handler->GetHandle() == nullptr) return;
  handler->Insert(this);
  table_handle_ = handler->GetHandle();
  SetTotal();
  // The loaded table starts with no rows; its selection is not part of what was stored.
  ChangeResetClearBCB(GetEmptyBCB(table_handle_));
  // A merged part is looked up by its key over the whole table, as when it was merged.
  for (tTable* part : merged_)
    if (auto* p = dynamic_cast<TAZnTable*>(part); p != nullptr && p->TableHandle() != nullptr)
      p->ChangeResetClearBCB(GetAllRecBCB(p->TableHandle()));
  SetVirtual(is_virtual);
  BuildIfMust(false);
}

// Reads the record with the given key into the buffer and returns its number. When none is found
// the number is 0 and the buffer is cleared, so no fields of an earlier record remain. The merged
// records are then brought in line in both cases.
int32_t tTabSelect::GetFromKey(int field, const void* key) {
  // One cast, not two through Handler(): each line of a merged browser looks up here.
  auto* handler = dynamic_cast<TZnHandler*>(GetMaskOwner(64));
  if (handler == nullptr) return tTable::GetFromKey(field, key);
  AccessClose();
  const int32_t number = handler->GetFromKey(field, key, buffer_.data(), own_rec_, table_handle_,
                                             GetRelBCB(), ShowsAllRecords());
  if (number < 0) RaiseZnResult(number, ZnErrorName());
  if (number == 0) std::fill(buffer_.begin(), buffer_.end(), 0);
  VetlanSub();
  return number;
}

// Turns the key into a position among the rows shown, -1 when no record has it. The record read
// becomes the current contents of the buffer.
int32_t tTabSelect::GetKeySel(int field, const void* key) {
  const int32_t number = GetFromKey(field, key);
  return number > 0 ? ConvFizToPoz(number) : -1;
}

// Looks the key up as GetFromKey does, but with no buffer, so the current record stays as it is.
bool tTabSelect::ExistsKey(int field, const void* key) {
  auto* handler = dynamic_cast<TZnHandler*>(Handler());
  if (handler == nullptr) return false;
  AccessClose();
  const int32_t number =
      handler->GetFromKey(field, key, nullptr, own_rec_, table_handle_, GetRelBCB(), ShowsAllRecords());
  if (number < 0) RaiseZnResult(number, ZnErrorName());
  return number > 0;
}

// --- Deleting ---------------------------------------------------------------------------------

void tTabSelect::DeleteDomain(int32_t position) {
  if (position <= 0) RaiseBadNumForDel(position, DataFName());
  tGotoNum(position);
  const int32_t number = ConvPosToFiz();
  // A position past the rows maps to no record; it must never become "the whole selection".
  if (number <= 0) RaiseBadNumForDel(position, DataFName());
  AbsDeleteRec(number);
}

// Zero stands for the whole selection, a positive number for one record. The request goes out as
// an event of the owning database, and DefaultDelete runs DoAbsDeleteRec when no handler takes it
// over.
void tTabSelect::AbsDeleteRec(int32_t number) {
  if (number < 0) RaiseBadNumForDel(number, DataFName());
  tEvent_DeleteRec rec{this, number};
  core::SendEventEx(GetOwnDataBase(static_cast<core::TObject*>(this)), kEvDeleteRec, &rec,
                    core::Proc2EventHandler(DefaultDelete));
}

// Deletes within a transaction, so the changes in linked tables and in this one are committed or
// rolled back together. The update mode is changed for the duration and put back on each way out.
void tTabSelect::DoAbsDeleteRec(int32_t number) {
  if (number < 0) RaiseBadNumForDel(number, DataFName());
  if (TSubSchema* s = TableSchema(own_rec_); s != nullptr && (s->GetModeOpen() & 2) == 0)
    RaiseLogged("Изменение данных запрещено!");
  const uint8_t mode = update_mode_;
  update_mode_ = 2;
  int16_t level = 0;
  try {
    ClearTrans();
    AddTransTab(this);
    SetTransTimeOut(kTransTimeOut);
    StartTransaction(level);
  } catch (...) {
    update_mode_ = mode;
    throw;
  }
  try {
    tEvent_TableIsChanged changed{DataFName()};
    core::SendEvent(GetMainSUBD(), kEvTableIsChanged, &changed);
    // Linked tables come first: their records are found through the key values of the records to
    // be deleted, which must still exist. A refusal also arises here, before this table loses
    // anything.
    CascadingDelete(number);
    DeleteOwned(number);
    Commit(level, true);
  } catch (...) {
    // An error of the rollback itself is swallowed so that the caller sees the error that caused
    // it.
    try {
      RollBack();
    } catch (...) {
    }
    update_mode_ = mode;
    throw;
  }
  update_mode_ = mode;
  if (ChSel()) Touch();
}

void tTabSelect::DeleteOwned(int32_t number) {
  AccessClose();
  if (number == 0) {
    const int32_t code = engine::znDeleteRecords(GetRelBCB());
    if (code < 0) RaiseZnResult(code, ZnErrorName());
    return;
  }
  const int code = engine::znRecordDelete(table_handle_, static_cast<uint32_t>(number));
  if (code < 0) RaiseZnResult(code, ZnErrorName());
}

// Finds the first field marked as main key and the name under which other tables' links are looked
// up. False tells CascadingDelete that no references need following.
bool tTabSelect::MainKey(int& field, std::string& name) {
  field = 0;
  if (own_rec_ == nullptr) return false;
  for (int f = 1; f <= own_rec_->FieldNum(); ++f)
    if (own_rec_->FieldSpecific(f) & kSpecMainKey) {
      field = f;
      break;
    }
  if (field == 0) return false;
  TSubSchema* schema = TableSchema(own_rec_);
  // The schema counts fields from 0, the record from 1.
  tpSubSchemaField* sub = schema != nullptr ? schema->FindFieldIndexSub(field - 1) : nullptr;
  name = sub != nullptr && !sub->GetAliasName().empty() ? std::string(sub->GetAliasName())
         : sub != nullptr && sub->SchemaField() != nullptr
             ? std::string(sub->SchemaField()->GetFieldName())
             : own_rec_->FieldSelfName(field);
  name = name.substr(0, 10);
  return true;
}

// Goes through the tables that refer to the main key and, where referring records exist, refuses
// the deletion, deletes those records or clears their link field.
void tTabSelect::CascadingDelete(int32_t number) {
  int key = 0;
  std::vector<uint8_t> value;
  std::string key_name;
  if (!MainKey(key, key_name)) return;
  if (number > 0) {
    phItemGet(static_cast<uint32_t>(number));
    value = FieldBytes(*own_rec_, key);
  }
  TSubSchema* schema = TableSchema(own_rec_);
  tASubd* db = GetOwnDataBase(static_cast<core::TObject*>(this));
  if (schema == nullptr || db == nullptr) return;
  for (const tLinkedSubSchema& link : GetLinkedSubSchemasList(*schema, key_name)) {
    // The answer starts as 1; a handler that sets it to 0 has this link passed over.
    tEvent_MayDeleteLinked ask{link.Table, 1};
    core::SendEvent(db, kEvMayDeleteLinked, &ask);
    if (ask.Answer == 0) continue;
    tTable* raw = db->GetSubNotVirtTable(link.Table->GetSubSchemaName());
    Disposer free{raw};
    auto* other = dynamic_cast<tTabSelect*>(raw);
    if (other == nullptr) continue;
    // One record is matched by its key value. For the whole selection, the keys of the selected
    // records are transferred, so the linked table shows the records that refer to one of them.
    if (number > 0)
      other->KeySelect(1, 0, value.data(), link.Name);
    else
      other->TransferPrim(1, key_name, this, link.Name);
    if (other->tItemNum() <= 0) continue;
    // Without cascading, the first referring record found ends the deletion. The exception carries
    // a copy of this table, for a single record placed on it, and disposes the copy itself.
    if (!Cascade()) {
      tTable* copy = CopyTable();
      auto* selected = dynamic_cast<tTabSelect*>(copy);
      if (selected == nullptr) {
        core::DisposeObject(copy);
      } else {
        // The copy leaves the handler: the exception owns it.
        if (selected->Master() != nullptr) selected->Master()->Delete(selected);
        if (number > 0) selected->tGotoNum(std::max(selected->ConvFizToPoz(number), 1));
      }
      core::Raise(EDelLinkedRecord(selected, number, static_cast<int16_t>(key)));
    }
    other->SetChSel(0);
    other->SetNoSignal(1);
    // A link declared as cascading or unique takes its records along. Deleting them goes through
    // AbsDeleteRec again, so the tables referring to those records are handled in the same way.
    if (link.Field->GetFieldFlag() & (kFieldCascadeLink | kFieldUnique)) {
      other->AbsDeleteRec(0);
      continue;
    }
    // A plain reference is cleared.
    const int field = other->GetExistFieldFN(link.Name);
    // The numbers are gathered before the first update, so the loop that writes does not depend on
    // row positions in a selection by the very field being changed.
    std::vector<uint32_t> numbers;
    for (int32_t p = 1; p <= other->tItemNum(); ++p) {
      other->tGotoNum(p);
      numbers.push_back(static_cast<uint32_t>(other->ConvPosToFiz()));
    }
    other->AccessClose();
    engine::tTableInfo info;
    int code = engine::znTableInfo(other->TableHandle(), info);
    if (code < 0) RaiseZnResult(code, other->ZnErrorName());
    ClearTrans();
    AddTransTab(other);
    SetTransTimeOut(kTransTimeOut);
    int16_t level = 0;
    StartTransaction(level);
    try {
      const std::vector<int> fields{field};
      std::vector<uint8_t> image(3 + info.record_length, 0);
      for (uint32_t n : numbers) {
        std::fill(image.begin(), image.end(), 0);
        // The record number goes into the first three bytes, lowest first: 70000, which is
        // 0x011170, becomes 70 11 01. The rest of the image is zero, and the field list confines
        // the update to the link field.
        image[0] = static_cast<uint8_t>(n);
        image[1] = static_cast<uint8_t>(n >> 8);
        image[2] = static_cast<uint8_t>(n >> 16);
        code = engine::znRecordUpdate(other->TableHandle(), image.data(), &fields);
        if (code < 0) RaiseZnResult(code, other->ZnErrorName());
      }
      Commit(level, false);
    } catch (...) {
      try {
        RollBack();
      } catch (...) {
      }
      throw;
    }
  }
}

// --- Automatic keys ---------------------------------------------------------------------------

void tTabSelect::SetAutomaticKey() {
  if (own_rec_ == nullptr || own_rec_->GetUniqueNumber() == 0) return;
  auto* handler = dynamic_cast<TZnHandler*>(Handler());
  if (handler == nullptr) return;
  const bool empty = handler->DataCount() == 0;
  tTable* all_table = empty ? nullptr : handler->GetNotVirtTable();
  Disposer free{all_table};
  auto* all = dynamic_cast<TAZnTable*>(all_table);
  for (int f = 1; f <= own_rec_->FieldNum(); ++f) {
    const uint32_t spec = own_rec_->FieldSpecific(f);
    if ((spec & kSpecUniqueKey) == 0 || (spec & kSpecAutomatic) == 0) continue;
    if (own_rec_->FieldType(f) == ftCode) continue;
    const size_t length = own_rec_->FieldLen(f);
    std::vector<uint8_t> value(std::max<size_t>(255, length + 1), 0);
    if (all != nullptr) {
      const std::vector<uint8_t> max = all->MaxKeyValue(f);
      std::copy_n(max.begin(), std::min(max.size(), length), value.begin());
      bool carry = true;
      // Adds one to a little-endian number. In a two-byte field 255 is FF 00: the first byte turns
      // to 00 and carries, the second becomes 01, which gives 256. FF FF carries out of the last
      // byte.
      for (size_t i = 0; i < length && carry; ++i) carry = ++value[i] == 0;
      // Past the greatest number of the field's width: this and the later keys stay.
      if (carry) return;
    } else {
      value[0] = 1;
    }
    own_rec_->SetField(f, value.data());
  }
}

// Called after a failed add, it decides whether to try again with new automatic keys and returns 1
// if so. Mode 0 only tells the key hook, by a 0, and changes nothing.
int tTabSelect::RepAddSim(std::exception_ptr error, tSimTable* change, int mode) {
  if (mode == 0) {
    g_key_hook(0);
    return 0;
  }
  if (error == nullptr || change == nullptr) return 0;
  try {
    std::rethrow_exception(error);
  } catch (const engine::EZNException& e) {
    // Only engine code 25, of either sign, can lead to a repeat; another error or exception type
    // returns 0.
    if (e.Code() != -25 && e.Code() != 25) return 0;
  } catch (...) {
    return 0;
  }
  const auto automatic = [&](int f) {
    const uint32_t spec = own_rec_->FieldSpecific(f);
    return (spec & kSpecUniqueKey) != 0 && (spec & kSpecAutomatic) != 0;
  };
  SetAutomaticKey();
  bool differs = false, typed = false;
  tIARecord& theirs = *change->Rec();
  for (int f = 1; f <= own_rec_->FieldNum(); ++f) {
    if (!automatic(f)) continue;
    if (FieldBytes(*own_rec_, f) != FieldBytes(theirs, f)) {
      differs = true;
      // One differing key marked as typed is enough to ask the user hook in place of the key hook.
      if (theirs.FieldSpecific(f) & kSpecTyped) typed = true;
    }
  }
  if (!differs) return 0;
  if (!(typed ? g_user_hook(1) : g_key_hook(1))) return 0;
  // Counted again after the hook returns, so the keys copied to the change follow the table's
  // greatest values at that moment.
  SetAutomaticKey();
  for (int f = 1; f <= own_rec_->FieldNum(); ++f)
    if (automatic(f)) theirs.SetField(f, FieldBytes(*own_rec_, f).data());
  return 1;
}

// --- Copies -----------------------------------------------------------------------------------

uint16_t tTabSelect::TableFlag() {
  const uint16_t flag = TTabSelect1::TableFlag();
  // A plain table offers selections and their complement, sorting, key lists and selections by
  // another table's values; a relation only sorting.
  if (!is_relation_) return static_cast<uint16_t>(flag | 0x08 | 0x80 | 0x100 | 0x200 | 0x400);
  return static_cast<uint16_t>((flag | 0x08 | 0x100) & ~(0x01 | 0x02 | 0x04 | 0x80 | 0x200 | 0x400));
}

void tTabSelect::Reorganize() {
  if (auto* handler = dynamic_cast<TZnHandler*>(Handler()); handler != nullptr && is_relation_)
    OrderLikeResult(handler->PendingResult());
}

// Copies the selection without its order: the result comes from GetRelBCB, and no sort fields go
// along. The caller disposes the copy.
tTable* tTabSelect::CopyTable() {
  AccessClose();
  ResultPtr copy;
  const int code = engine::znCopyResults(copy, GetRelBCB());
  if (code < 0) RaiseZnResult(code, ZnErrorName());
  auto* handler = dynamic_cast<TZnHandler*>(Handler());
  if (handler == nullptr) return nullptr;
  tTable* table = handler->GetTablePrimitive(std::move(copy));
  if (auto* s = dynamic_cast<tStrSubdTable*>(table)) {
    s->SetVirtual(virtual_);
    // Holds the new table while it is being built, so that an exception there disposes it; release
    // then hands it to the caller.
    core::Owned<tTable> held(table);
    s->BuildIfMust(false);
    held.release();
  }
  return table;
}

// Copies the table with its sort, merged tables and update mode. With n from 0 up to one less than
// the row count, the copy is also narrowed by position; other values leave it whole.
tTable* tTabSelect::CopyTableFull(int32_t n) {
  auto* handler = dynamic_cast<TZnHandler*>(Handler());
  if (handler == nullptr) return nullptr;
  core::Owned<tTabSelect> copy(dynamic_cast<tTabSelect*>(handler->GetEmptyTable()));
  if (copy == nullptr) return nullptr;
  AccessClose();
  ResultPtr selection;
  int code = engine::znCopyResults(selection, GetRelBCB());
  if (code < 0) RaiseZnResult(code, ZnErrorName());
  // A sorted table needs both results copied. They are set directly with the flag, through the
  // base version, so the existing order is taken over without sorting again.
  if (sorted_) {
    ResultPtr primary;
    code = engine::znCopyResults(primary, GetPBCB());
    if (code < 0) RaiseZnResult(code, ZnErrorName());
    copy->SetSortFields(std::vector<int16_t>(sort_fields_.begin(), sort_fields_.begin() + sort_count_));
    copy->BCBRelChange(std::move(selection));
    copy->sorted_ = 1;
    copy->TAZnTable::ChangeResetClearBCB(std::move(primary));
  } else {
    copy->TAZnTable::ChangeResetClearBCB(std::move(selection));
  }
  copy->CopyMerge(this);
  copy->SetVirtual(virtual_);
  copy->BuildIfMust(copy->Sorted());
  if (n >= 0 && n < tItemNum()) copy->KeySelect(1, 5, &n, "RowPos");
  copy->SetUpdateMode(update_mode_);
  return copy.release();
}

void DistinctSelect(TTabSelect1* table, std::string_view names) {
  if (table == nullptr) core::Raise(EDBException(1));
  std::vector<uint32_t> columns;
  // Splits the names at semicolons and skips empty pieces, so "A;;B" gives two columns. If no name
  // remains, the fields of the table's own record are used.
  for (size_t at = 0; at <= names.size() && !names.empty();) {
    size_t end = names.find(';', at);
    if (end == std::string_view::npos) end = names.size();
    if (end > at)
      columns.push_back(engine::ColNum(
          static_cast<uint16_t>(table->GetExistFieldFN(names.substr(at, end - at))), 0));
    at = end + 1;
  }
  if (columns.empty() && table->OwnPIRec() != nullptr)
    for (int f = 1; f <= table->OwnPIRec()->FieldNum(); ++f)
      columns.push_back(engine::ColNum(static_cast<uint16_t>(f), 0));
  table->AccessClose();
  ResultPtr out;
  const int code = engine::znDistinctResults(out, table->GetRelBCB(), columns);
  if (code < 0) RaiseSabError(code, table->GetRelBCB());
  table->ChangeResetClearBCB(std::move(out));
  table->BuildIfMust(table->Sorted());
}

// Passes the search to the engine over the unsorted selection and raises on a negative code; other
// codes go back to the caller, with the value in the given vector.
int32_t MinMaxSubSearch(TTabSelect1* table, int field, int direction, std::vector<uint8_t>& value,
                        const void* bound) {
  if (table == nullptr) core::Raise(EDBException(1));
  table->AccessClose();
  const int32_t code =
      engine::znMinMaxSubSearch(table->GetRelBCB(), field, direction, value, bound);
  if (code < 0) RaiseSabError(code, table->GetRelBCB());
  return code;
}

void InitTabSelectTypes() {
  core::RegisterTypes({tTabSelect::StaticClass()});
}

// --- Filter by predicate ---------------------------------------------------------------------

namespace {

// Called by the engine for a row: data is the address of the tFilterParm in Filter, and the record
// is set to the row's columns before the predicate sees it. A nonzero answer becomes 1.
int FilterRow(intptr_t data, const uint8_t* columns) {
  auto* parm = reinterpret_cast<tFilterParm*>(data);
  parm->FilterRec->SetData(const_cast<uint8_t*>(columns));
  return parm->Func(parm->UserData, parm->FilterRec) != 0 ? 1 : 0;
}

}  // namespace

void Filter(TAZnTable* table, const uint32_t* columns, int high, void* user_data,
            tFilterFunc predicate) {
  if (table == nullptr || predicate == nullptr) core::Raise(EDBException(1));
  tIARecord& own = *table->OwnPIRec();
  std::vector<uint32_t> wanted;
  // high is the last index, not a count: 2 means three columns, and a negative value takes the own
  // fields of the table.
  if (high < 0) {
    for (int n = 1; n <= own.FieldNum(); ++n) wanted.push_back(static_cast<uint32_t>(n));
  } else {
    if (columns == nullptr) core::Raise(EDBException(1));
    wanted.assign(columns, columns + high + 1);
  }
  core::Owned<tMemRecord> record(new tMemRecord(static_cast<int>(wanted.size()), own.DataFName(),
                                          own.DataName()));
  std::vector<uint32_t> codes;
  for (uint32_t entry : wanted) {
    // The low 16 bits are read as signed, so 0xFFFF becomes -1 and 0xFFFE becomes -2, two of the
    // three special columns. The record's fields are added in the same order as the codes, since
    // the predicate reads the row through them.
    const auto field = static_cast<int16_t>(entry & 0xFFFF);
    if (field == 0)
      record->AddField(ftCode, 3, "RowID");
    else if (field == -1)
      record->AddField(ftLongInt, 4, "RowAddr");
    else if (field == -2)
      record->AddField(ftLongInt, 4, "RowPos");
    else if (field > 0 && field <= own.FieldNum())
      record->CopyFieldDef(own, field);
    else
      core::Raise(EDBException(15, table->DataFName()));
    codes.push_back(engine::ColNum(static_cast<uint16_t>(field), 0));
  }
  // Lives on the stack and is passed by address, which holds because the engine call ends before
  // this function does.
  tFilterParm parm{record.get(), predicate, user_data};
  table->AccessClose();
  ResultPtr kept;
  const int code = engine::znFilterRecords(kept, table->GetRelBCB(), codes.data(), FilterRow,
                                           reinterpret_cast<intptr_t>(&parm),
                                           static_cast<int>(codes.size()) - 1);
  // Detaches the record from the last row before an error can be raised or the selection replaced.
  record->SetData(nullptr);
  if (code < 0) RaiseSabError(code, table->GetRelBCB());
  table->ChangeResetClearBCB(std::move(kept));
  table->BuildIfMust(table->Sorted());
}

}  // namespace dblayer
