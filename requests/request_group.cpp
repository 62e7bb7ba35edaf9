// Grouping, counting and uniqueness conditions over a join of a result-set list or over the
// condition's table itself.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "requests/group_filter.h"
#include "requests/request_tree.h"
#include "requests/tbd_names.h"

namespace requests {

// tGFilter -----------------------------------------------------------------------------------

std::string tGFilter::Key(dblayer::tIARecord* group, int count) {
  // The key joins the first `count` fields of the group record, so two groups give the same key
  // exactly when those fields hold the same bytes.
  std::string key;
  for (int n = 1; n <= count; ++n) {
    const auto* at = reinterpret_cast<const char*>(group->GetFieldAddr(n));
    size_t length = group->FieldLen(n);
    const uint8_t type = group->FieldType(n) & 0x7F;
    // Text counts only up to its terminator; bytes left behind it in the buffer would otherwise
    // make equal strings give different keys.
    if (type == dblayer::ftAsciz || type == dblayer::ftMemo) length = strnlen(at, length);
    // The length goes before the bytes so that field borders stay visible: "ab" + "c" and "a" +
    // "bc" would otherwise both read "abc".
    key.append(reinterpret_cast<const char*>(&length), sizeof length);
    key.append(at, length);
  }
  return key;
}

// Returns 1 for a group to keep. A null bound leaves its side open, and both ends are included:
// with bounds 2 and 3, counts 2 and 3 are inside, 4 is not. `exclude_` turns the answer round.
// Four bytes are read through each bound given.
int tGFilter::CountTest(void* data, dblayer::tIARecord* group) {
  auto* filter = static_cast<tGFilter*>(data);
  int32_t count = 0;
  std::memcpy(&count, group->GetFieldAddr(filter->aggregate_), sizeof count);
  int32_t bound = 0;
  bool inside = true;
  if (filter->low_ != nullptr) {
    std::memcpy(&bound, filter->low_, sizeof bound);
    inside = count >= bound;
  }
  if (inside && filter->high_ != nullptr) {
    std::memcpy(&bound, filter->high_, sizeof bound);
    inside = count <= bound;
  }
  return inside != (filter->exclude_ != 0) ? 1 : 0;
}

// First pass of the extreme search: it records the group fields together with the extreme found
// for them. Returning 0 keeps no group, as this pass serves only to fill `extremes_`.
int tGFilter::RememberTest(void* data, dblayer::tIARecord* group) {
  auto* filter = static_cast<tGFilter*>(data);
  filter->extremes_.insert(Key(group, filter->aggregate_));
  return 0;
}

// Second pass: the group's own value now stands at the position where the first pass had the
// extreme, so equal keys mean that the value is the extreme of its group. `extremes_` must be
// filled before this runs.
int tGFilter::ExtremeTest(void* data, dblayer::tIARecord* group) {
  auto* filter = static_cast<tGFilter*>(data);
  const bool extreme = filter->extremes_.count(Key(group, filter->aggregate_)) != 0;
  return extreme != (filter->exclude_ != 0) ? 1 : 0;
}

namespace {

// A new table object of the table over the set's records.
core::Owned<dblayer::TAZnTable> TableOver(dblayer::TSubSchema* table, dblayer::tSAB* set) {
  dblayer::tASubd* db = table != nullptr ? dblayer::GetOwnDataBase(table) : nullptr;
  core::Owned<dblayer::tTable> opened(db != nullptr ? db->GetSubNotVirtTable(table->GetSubSchemaName()) : nullptr);
  auto* zn = dynamic_cast<dblayer::TAZnTable*>(opened.get());
  if (zn == nullptr) core::RaiseLogged("Ошибка построения \"слитого\" результата");
  // Ownership passes to the typed pointer only after the cast has succeeded; until then `opened`
  // still frees the table if the error is raised.
  opened.release();
  core::Owned<dblayer::TAZnTable> owned(zn);
  dblayer::FilterTable(set, zn);
  return owned;
}

// The records of joined table `base` that take part in the rows (or the join's current rows).
SetPtr RecordsOf(dblayer::tJoinResult* join, engine::tTableHandle base, dblayer::ResultPtr* rows) {
  // Owns the temporary join made from `rows`, and must outlive the reading of the joined table
  // below.
  core::Owned<dblayer::tJoinResult> kept;
  dblayer::tJoinResult* from = join;
  if (rows != nullptr) {
    kept.reset(new dblayer::tJoinResult(std::move(*rows), {join}));
    from = kept.get();
  }
  dblayer::TAZnTable* table = nullptr;
  from->JoinedTable(from->getTableNo(base), table);
  core::Owned<dblayer::TAZnTable> owned(table);
  if (table == nullptr) core::RaiseLogged("Ошибка построения \"слитого\" результата");
  return SetPtr(dblayer::DBTableToRel(table));
}

// The records of `base` in the rows of the groups over `columns` that the filter keeps, the
// function on `aggregated` tested by the filter's pass for it.
SetPtr GroupedRecords(dblayer::tJoinResult* join, engine::tTableHandle base, const std::vector<int>& columns,
                      int aggregated, int function, tGFilter& filter) {
  dblayer::ResultPtr rows;
  dblayer::tHavingParams params;
  params.rows_only = true;
  params.having_data = &filter;
  // Drops grouping fields left on the join by earlier use; they would split the groups further
  // than `columns` asks.
  join->UnGrouped();
  for (int c : columns) join->AddGroupField(c, true);
  if (function == kGroupMax || function == kGroupMin) {
    // The extreme of each group first; then the groups of the same fields and each value of
    // the group field, of which those holding their group's extreme remain.
    join->AddFuncField(aggregated, function);
    // Example for the maximum: group A holds 3, 5, 5. This pass remembers (A, 5); the next one
    // sees the groups (A, 3) and (A, 5) and keeps the second, with both of its rows. With
    // `exclude_` set it keeps (A, 3) instead.
    params.having = &tGFilter::RememberTest;
    join->Grouping(&params);
    join->UnGrouped();
    for (int c : columns) join->AddGroupField(c, true);
    // The value must be added after `columns`, in the place the function field had, or the keys of
    // the two passes would not match.
    join->AddGroupField(aggregated, true);
    params.having = &tGFilter::ExtremeTest;
  } else {
    join->AddFuncField(aggregated, function);
    params.having = &tGFilter::CountTest;
  }
  // Set only for the last grouping, since the rows of the remembering pass are not wanted.
  params.rows = &rows;
  join->Grouping(&params);
  join->UnGrouped();
  return RecordsOf(join, base, &rows);
}

// Can only shrink `work`. With `keep` false the set in `kept` is changed in place first, so the
// caller must not use it afterwards as what it was.
void Narrow(SetPtr& work, dblayer::tSAB* kept, bool keep) {
  if (!keep) kept->LogicOper(0, nullptr);
  work->LogicOper(engine::kLogicAnd, kept);
}

}  // namespace

// Field conditions ---------------------------------------------------------------------------

bool tLimitReq::Joined() const {
  // A list of a single item is no join: at least two are needed.
  return sub_ != nullptr && sub_->RSList() != nullptr && sub_->RSList()->Count() > 1;
}

core::Owned<dblayer::tJoiner> tLimitReq::PrepareJoin(SetPtr& set, SetPtr& work) {
  // Under an "and" without a link path, only records still in `set` can matter, so they become the
  // starting point and the join is made over fewer records. `set` is given up here; the result is
  // then in `work`.
  if (OwnerOperation() == kOpAnd && path_ == nullptr && set != nullptr) work = std::move(set);
  sub_->Apply(work);
  // No set after the sub-request means no restriction yet, so the join starts from the whole
  // table.
  if (work == nullptr) work = AllRecords(GetTable());
  if (work == nullptr) core::RaiseLogged("Ошибка построения \"слитого\" результата");
  tRSCollection* list = sub_->RSList();
  tRootReq* root = GetRoot();
  // The links have to be in the list before the join is built from it; without a root there is no
  // linker to pass.
  SetLinksToRSList(root != nullptr ? root->Linker() : nullptr, list);
  core::Owned<dblayer::tJoiner> joiner(CreateJoinByRSList(list, work.get()));
  // A condition over a join that cannot be made has no answer: never one of the table alone.
  if (joiner == nullptr) core::RaiseLogged("Ошибка построения \"слитого\" результата");
  return joiner;
}

void tLimitReq::ApplyGroupOp(dblayer::tJoiner* joiner, SetPtr& work, const void* first, const void* second) {
  try {
    GroupOp(joiner, work, first, second);
  } catch (const engine::EZNException& e) {
    // The engine's failure of a grouping names the condition's table.
    dblayer::TSubSchema* table = GetTable();
    dblayer::tAHandler* handler = table != nullptr ? dynamic_cast<dblayer::tAHandler*>(table->Handler()) : nullptr;
    // The error code is kept; the name is the file's when the handler is a `tAHandler`, else the
    // table's, else empty.
    dblayer::RaiseZnResult(e.Code(), handler != nullptr  ? handler->GetFileName()
                                      : table != nullptr ? std::string(table->GetSubSchemaName())
                                                         : std::string());
  }
}

// Picks the method by operation, group field and presence of a join. Combinations not listed, such
// as repeats with neither a group field nor a join, leave `work` as it is.
void tLimitReq::GroupOp(dblayer::tJoiner* joiner, SetPtr& work, const void* first, const void* second) {
  const int op = operation_;
  const bool grouping = op == kOpRepeats || op == kOpNoRepeats;
  if (grouping && group_field_ > 0) {
    if (joiner != nullptr)
      GroupJoin(joiner, work, first, second);
    else
      GroupTable(work, first, second);
  } else if (grouping && joiner != nullptr) {
    // Zeroed first, because a value shorter than four bytes fills only part of the number.
    int32_t low = 0, high = 0;
    if (first != nullptr) std::memcpy(&low, first, std::min<size_t>(4, first_->ValueSize()));
    if (second != nullptr) std::memcpy(&high, second, std::min<size_t>(4, second_->ValueSize()));
    // A combination that exists occurs at least once, so a missing or zero first value counts as
    // 1. A missing second value leaves `high` at 0, which makes the range empty.
    DistinctJoinByCount(joiner, work, std::max(1, low), high);
  } else if (op == kOpUnique && joiner != nullptr) {
    DistinctJoin(joiner, work);
  }
}

namespace {

// The listed fields (or the condition's field) as columns of the join.
std::vector<int> Columns(const dblayer::tFieldList* list, int field, const std::function<int(int)>& column) {
  std::vector<int> columns;
  if (list != nullptr)
    for (int16_t f : list->fields) columns.push_back(column(f));
  else
    columns.push_back(column(field));
  // A single field that cannot be found in the join stops the condition; grouping by the remaining
  // ones would answer another question.
  for (int c : columns)
    if (c <= 0) core::RaiseLogged("Ошибка добавления поля для группировки: неверный номер поля");
  return columns;
}

}  // namespace

void tLimitReq::GroupTable(SetPtr& work, const void* first, const void* second) {
  core::Owned<dblayer::TAZnTable> table = TableOver(GetTable(), work.get());
  // A join result over the one table lets `GroupedRecords` serve this case too; `fnFromIndex`
  // turns table field numbers into its columns.
  core::Owned<dblayer::tJoinResult> join(dblayer::GetJoinResult(table.get()));
  const engine::tTableHandle base = table->TableHandle();
  auto column = [&](int f) { return join->fnFromIndex(base, f); };
  const std::vector<int> columns = Columns(field_list_.get(), field_, column);
  // The values bound the number of distinct values per group; the maximum and minimum tests work
  // from the remembered extremes and get no bounds.
  const bool distinct = group_func_ == kGroupDistinct;
  tGFilter filter(static_cast<int>(columns.size()), distinct ? first : nullptr, distinct ? second : nullptr,
                  operation_ == kOpNoRepeats);
  SetPtr kept = GroupedRecords(join.get(), base, columns, column(group_field_), group_func_, filter);
  // `keep` is true for both operations, because the filter has already excluded groups for
  // `kOpNoRepeats`.
  Narrow(work, kept.get(), true);
}

void tLimitReq::GroupJoin(dblayer::tJoiner* joiner, SetPtr& work, const void* first, const void* second) {
  tRSCollection* list = sub_->RSList();
  auto column = [&](int f) { return fnJoin(joiner, list, f); };
  const std::vector<int> columns = Columns(field_list_.get(), field_, column);
  const bool distinct = group_func_ == kGroupDistinct;
  tGFilter filter(static_cast<int>(columns.size()), distinct ? first : nullptr, distinct ? second : nullptr,
                  operation_ == kOpNoRepeats);
  // The answer is taken from the join's first table, whose records `work` holds; the other tables
  // only help to form the groups.
  SetPtr kept = GroupedRecords(joiner->JoinResult(), list->JoinTables().front()->TableHandle(), columns,
                               column(group_field_), group_func_, filter);
  Narrow(work, kept.get(), true);
}

void tLimitReq::DistinctJoin(dblayer::tJoiner* joiner, SetPtr& work) {
  tRSCollection* list = sub_->RSList();
  dblayer::tJoinResult* join = joiner->JoinResult();
  const std::vector<int> columns = Columns(field_list_.get(), field_, [&](int f) { return fnJoin(joiner, list, f); });
  join->ClearUniqueFields();
  for (int c : columns) join->AddUniqueField(c);
  join->Unique();
  // Reads the join's current rows, so it has to come between `Unique` and `UnUnique`.
  SetPtr kept = RecordsOf(join, list->JoinTables().front()->TableHandle(), nullptr);
  join->UnUnique();
  Narrow(work, kept.get(), true);
}

void tLimitReq::DistinctJoinByCount(dblayer::tJoiner* joiner, SetPtr& work, int32_t low, int32_t high) {
  tRSCollection* list = sub_->RSList();
  const bool keep = operation_ == kOpRepeats;
  if (high < low) {
    // No combination occurs so often: nothing repeats, everything does not.
    if (keep) dblayer::MakeEmpty(work.get());
    return;
  }
  dblayer::tJoinResult* join = joiner->JoinResult();
  const std::vector<int> columns = Columns(field_list_.get(), field_, [&](int f) { return fnJoin(joiner, list, f); });
  // The filter never excludes here: it finds the groups whose count lies in the range, and
  // `Narrow` deals with `kOpNoRepeats` on the record set. The bounds point at the parameters,
  // which live through the call.
  tGFilter filter(static_cast<int>(columns.size()), &low, &high, false);
  SetPtr kept = GroupedRecords(join, list->JoinTables().front()->TableHandle(), columns, columns.front(),
                               dblayer::kGrpCount, filter);
  Narrow(work, kept.get(), keep);
}

// Join fields are numbered through all tables of the list in turn, so a new first table can shift
// every number. The fields are therefore noted as item and name, the tables moved, and the numbers
// worked out again.
void tLimitReq::TransferJoin(dblayer::TSubSchema* table) {
  tRSCollection* list = sub_->RSList();
  dblayer::TSubSchema* old = GetTable();
  // Each join field as its item and name, before the first table moves.
  struct Ref {
    int item;
    std::string name;
  };
  auto ref = [&](int n) -> Ref {
    const int item = JTableNo(list, n);
    return {item, item > 0 ? FieldNameEx(list->Item(item - 1)->GetTableDescr(), JFieldNo(list, n)) : std::string()};
  };
  std::vector<Ref> listed;
  if (field_list_ != nullptr)
    for (int16_t f : field_list_->fields) listed.push_back(ref(f < 0 ? -f : f));
  const Ref group = ref(group_field_);
  if (field_ > 0 && old != nullptr) {
    const int n = FieldNumEx(table, FieldNameEx(old, field_));
    // Numbered within the condition's own table, not the join; a name the new table lacks gives
    // -1.
    field_ = static_cast<int16_t>(n > 0 ? n : -1);
  }
  tRSItem* base = list->Item(0);
  if (base->Path() != nullptr && !base->Path()->steps.empty()) base->Path()->steps[0].table = table;
  if (auto* request = dynamic_cast<tRequest*>(base->Request())) request->TransferToTable(table);
  // Only items hanging directly on the first one have paths that start from the replaced table.
  for (int i = 1; i < list->Count(); ++i)
    if (list->Item(i)->OwnerItem() == base && list->Item(i)->Path() != nullptr)
      dblayer::TITransferToTable(list->Item(i)->Path(), table);
  auto number = [&](const Ref& r) -> int16_t {
    if (r.item <= 0) return -1;
    const int field = FieldNumEx(list->Item(r.item - 1)->GetTableDescr(), r.name);
    if (field < 1) return -1;
    int before = 0;
    // Adds up the fields of the items before this one. Field 3 of item 2 is 8 when the first table
    // has 5 fields, and becomes 10 when the new one has 7.
    for (int i = 0; i + 1 < r.item; ++i) {
      dblayer::TSubSchema* t = list->Item(i)->GetTableDescr();
      before += t != nullptr ? t->GetFieldsNumber() : 0;
    }
    return static_cast<int16_t>(before + field);
  };
  if (field_list_ != nullptr)
    for (size_t i = 0; i < listed.size(); ++i) {
      const int16_t n = number(listed[i]);
      // The sign of an entry survives the renumbering: -8 becomes -10. A field not found becomes
      // -1 whatever its sign was.
      field_list_->fields[i] = field_list_->fields[i] < 0 && n > 0 ? static_cast<int16_t>(-n) : n;
    }
  if (group_field_ > 0) group_field_ = number(group);
}

}  // namespace requests
