// Joining tables one after another into one joined result.
#include "dblayer/joiner.h"

#include "core/exceptions.h"
#include "dblayer/dbms.h"
#include "dblayer/tab_select.h"
#include "engine/table_api.h"

namespace dblayer {

// Builds one joined result step by step. Each added table is joined in a pair with the table
// joined last, and that pair is linked into the result so far, which the new result then replaces;
// a link path is a series of such steps. The joiner's destructor frees the member tables, the
// result and the extra engine handles. Access fields are only noted until access opens, after
// which further tables and fields are refused.
VT_DEFINE_CLASS(tJoiner, core::tSObject, 0)

namespace {

using core::RaiseLogged;

// The name of the description's field n (1-based); empty when there is none.
std::string FieldNameOf(const TSubSchema* table, int n) {
  // Numbers count from 1 here but from 0 in GetSchFieldFN, so n = 1 reads entry 0; a number out of
  // range gives an empty name, not an error.
  if (table == nullptr || n < 1 || n > table->GetFieldsNumber()) return {};
  tpSchemaField* field = table->GetSchFieldFN(n - 1);
  return field != nullptr ? std::string(field->GetFieldName()) : std::string();
}

}  // namespace

tJoiner::tJoiner(TAZnTable* start) {
  if (start == nullptr)
    RaiseLogged("Ошибка инициализации объекта чтения \"слитого результата\": некорректная таблица");
  start_ = last_ = start;
  tables_.push_back(start);
}

tJoiner::~tJoiner() {
  // The handles are closed last, because the duplicate tables stand on them until they are
  // disposed of.
  core::DisposeObject(result_);
  for (TAZnTable* t : tables_) core::DisposeObject(t);
  for (engine::tTableHandle& h : duplicates_) engine::znTableClose(h);
}

TAZnTable* tJoiner::Member(engine::tTableHandle handle) const {
  for (TAZnTable* t : tables_)
    if (t->TableHandle() == handle) return t;
  return nullptr;
}

void tJoiner::AddTableEx(TAZnTable* table, std::string_view link, bool duplicate, bool outer,
                         std::string_view target) {
  if (table == nullptr)
    RaiseLogged("Ошибка добавления таблицы в \"слитый\" результат: некорректная таблица");
  if (built_)
    RaiseLogged("Ошибка добавления таблицы в \"слитый\" результат: результат уже построен");
  TAZnTable* member = Member(table->TableHandle());
  TAZnTable* copy = nullptr;
  tJoinResult* joined = nullptr;
  tJoinResult* linked = nullptr;
  try {
    if (duplicate && member != nullptr) {
      copy = DupTableHandle(table);
      auto* narrowed = dynamic_cast<TTabSelect1*>(copy);
      if (narrowed == nullptr) RaiseLogged("Ошибка дублирования обработчика таблицы");
      // The copy must join only the records selected in the table handed in, so it takes over that
      // selection.
      narrowed->LogicOper(engine::kLogicAnd, table);
    }
    TAZnTable* used = copy != nullptr ? copy : table;
    // A result over the start table alone has nothing to link to: the first join starts anew.
    if (result_ != nullptr && tables_.size() > 1) {
      // Narrows the last table to its records in the result so far, so that the pair join starts
      // from those alone.
      RestrictByJR(result_, result_->getTableNo(last_->TableHandle()), last_);
      joined = JoinTables(last_, used, link, mode_, target);
      linked = LinkTables(result_, joined, !outer);
      core::DisposeObject(joined);
      joined = nullptr;
    } else {
      linked = JoinTables(start_, used, link, mode_, target);
    }
  } catch (...) {
    core::DisposeObject(joined);
    core::DisposeObject(linked);
    if (copy != nullptr) {
      engine::tTableHandle h = copy->TableHandle();
      core::DisposeObject(copy);
      engine::znTableClose(h);
    }
    throw;
  }
  // The old result goes only once the new one exists, so a failed join leaves it in place.
  core::DisposeObject(result_);
  result_ = linked;
  if (copy != nullptr) {
    duplicates_.push_back(copy->TableHandle());
    tables_.push_back(copy);
    last_ = copy;
    core::DisposeObject(table);
  } else if (member == nullptr) {
    tables_.push_back(table);
    last_ = table;
  } else {
    // A table already joined stays the member; the copy handed in would otherwise be lost.
    if (member != table) core::DisposeObject(table);
    last_ = member;
  }
}

void tJoiner::AddTransInfoEx(const tTransInfo* path, TAZnTable* last, bool outer) {
  // Frees `last` if an exception comes before the final step; handing it over clears the guard, as
  // AddTableEx then takes it.
  struct Keep {
    TAZnTable* table;
    ~Keep() { core::DisposeObject(table); }
  } keep{last};
  if (path == nullptr || path->steps.size() < 2)
    RaiseLogged("Ошибка добавления \"пути\" в результат слияния: некорректный путь");
  if (built_)
    RaiseLogged("Ошибка добавления \"пути\" в результат слияния: результат уже построен");
  const size_t count = path->steps.size();
  // The first step is not joined itself, it only supplies the link field. With three steps, i = 1
  // joins steps[1] as an inner join and i = 2 joins steps[2] with `outer`, using `last` if given.
  // With two steps the only join is inner, whatever `outer` says.
  for (size_t i = 1; i < count; ++i) {
    const TransStep& from = path->steps[i - 1];
    const TransStep& step = path->steps[i];
    TAZnTable* table = nullptr;
    if (i + 1 == count && keep.table != nullptr) {
      table = keep.table;
      keep.table = nullptr;
    } else if (tASubd* db = GetMainSUBD(); db != nullptr && step.table != nullptr) {
      table = dynamic_cast<TAZnTable*>(db->GetSubNotVirtTable(step.table->GetSubSchemaName()));
    }
    if (table == nullptr)
      RaiseLogged("Ошибка добавления \"пути\" в результат слияния: некорректная таблица");
    const std::string link = FieldNameOf(from.table, from.outgoing);
    const std::string target = FieldNameOf(step.table, step.incoming);
    AddTableEx(table, link, true, i == 1 ? false : outer, target);
  }
}

void tJoiner::SetLastTable(TAZnTable* table) {
  if (table != nullptr)
    if (TAZnTable* member = Member(table->TableHandle())) last_ = member;
}

void tJoiner::AddField(int* destination, TAZnTable* table, std::string_view name) {
  if (built_)
    RaiseLogged("Ошибка добавления поля доступа в результат слияния: результат уже построен");
  // Both pointers are first used in OpenAccess, so the destination and the table must live until
  // then.
  fields_.push_back({destination, table, std::string(name)});
}

tJoinResult* tJoiner::JoinResult() {
  // The joiner keeps ownership, and the next joined table replaces this object, so callers must
  // fetch it again.
  if (result_ == nullptr) result_ = GetJoinResult(start_);
  return result_;
}

void tJoiner::OpenAccess() {
  if (built_) return;
  if (result_ == nullptr) RaiseLogged("Ошибка построения \"слитого\" результата");
  for (const tAccessField& f : fields_) {
    const int position =
        result_->AddAccessField(result_->fnFromName(f.table->TableHandle(), f.name));
    if (f.destination != nullptr) *f.destination = position;
  }
  result_->OpenAccess();
  // One page of 32768 bytes: rows of 100 bytes give 327 rows to a page.
  result_->SetAccessVirtualParms(1, 0x8000);
  built_ = true;
}

}  // namespace dblayer
