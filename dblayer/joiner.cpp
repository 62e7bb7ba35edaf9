// Joining tables one after another into one joined result.
#include "dblayer/joiner.h"

#include "core/exceptions.h"

namespace dblayer {

VT_DEFINE_CLASS(tJoiner, core::tSObject, 0)

namespace {

[[noreturn]] void RaiseLogged(std::string message) {
  core::Raise(core::EError(std::move(message), true));
}

}  // namespace

tJoiner::tJoiner(TAZnTable* start) {
  if (start == nullptr)
    RaiseLogged("Ошибка инициализации объекта чтения \"слитого результата\": некорректная таблица");
  start_ = last_ = start;
  tables_.push_back(start);
}

tJoiner::~tJoiner() {
  core::DisposeObject(result_);
  for (TAZnTable* t : tables_) core::DisposeObject(t);
}

TAZnTable* tJoiner::Member(engine::tTableHandle handle) const {
  for (TAZnTable* t : tables_)
    if (t->TableHandle() == handle) return t;
  return nullptr;
}

void tJoiner::AddTableEx(TAZnTable* table, std::string_view link, bool outer,
                         std::string_view target) {
  if (table == nullptr)
    RaiseLogged("Ошибка добавления таблицы в \"слитый\" результат: некорректная таблица");
  if (built_)
    RaiseLogged("Ошибка добавления таблицы в \"слитый\" результат: результат уже построен");
  TAZnTable* member = Member(table->TableHandle());
  tJoinResult* joined = nullptr;
  tJoinResult* linked = nullptr;
  try {
    // A result over the start table alone has nothing to link to: the first join starts anew.
    if (result_ != nullptr && tables_.size() > 1) {
      RestrictByJR(result_, result_->getTableNo(last_->TableHandle()), last_);
      joined = JoinTables(last_, table, link, mode_, target);
      linked = LinkTables(result_, joined, !outer);
      core::DisposeObject(joined);
      joined = nullptr;
    } else {
      linked = JoinTables(start_, table, link, mode_, target);
    }
  } catch (...) {
    core::DisposeObject(joined);
    core::DisposeObject(linked);
    throw;
  }
  core::DisposeObject(result_);
  result_ = linked;
  // A table already joined stays the member; the copy handed in would otherwise be lost.
  if (member == nullptr) {
    tables_.push_back(table);
    last_ = table;
  } else {
    if (member != table) core::DisposeObject(table);
    last_ = member;
  }
}

void tJoiner::SetLastTable(TAZnTable* table) {
  if (table != nullptr)
    if (TAZnTable* member = Member(table->TableHandle())) last_ = member;
}

void tJoiner::AddField(int* destination, TAZnTable* table, std::string_view name) {
  if (built_)
    RaiseLogged("Ошибка добавления поля доступа в результат слияния: результат уже построен");
  fields_.push_back({destination, table, std::string(name)});
}

tJoinResult* tJoiner::JoinResult() {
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
  built_ = true;
}

}  // namespace dblayer
