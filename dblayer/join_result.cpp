// Joined results over the engine's joins, links, sorts, distinct rows and groupings.
#include "dblayer/join_result.h"

#include <algorithm>
#include <cstring>

#include "core/exceptions.h"
#include "core/format.h"
#include "core/owned.h"
#include "dblayer/db_api.h"
#include "dblayer/db_errors.h"
#include "dblayer/dbms.h"
#include "dblayer/field_types.h"
#include "dblayer/schema.h"
#include "dblayer/tab_select.h"
#include "engine/table_api.h"

namespace dblayer {

// Holds an engine join and at most one result derived from it by sorting, distinct rows or
// grouping, each made afresh from the join. The constructor pairs every joined table with a schema
// from the sources, which gives one running field number across all tables; the access, sort,
// unique, group and function lists are kept in these numbers. A caller fills a list, then calls
// the matching operation. OpenAccess builds a record and a read stream over the current result,
// and ItemGet loads rows into that record, reopening the engine's side when an operation has
// closed it.
VT_DEFINE_CLASS(tJoinResult, core::tSObject, 0)

namespace {

using core::RaiseLogged;

// Only negative codes are errors; zero and positive ones pass.
void Check(int code) {
  if (code < 0) RaiseZnResult(code, "");
}

// Indexed by function number. Entry 0 stands for a plain field and is not printed, because GRFName
// returns the bare name first.
const char* const kFuncNames[] = {"", "Количество", "Сумма", "Среднее",
                                  "Максимум", "Минимум", "Разных", "Первый"};

// The result type of a function over a field of `type`.
uint8_t FuncType(int function, uint8_t type) {
  switch (function) {
    case kGrpCount:
    case kGrpDistinct: return ftLongInt;
    case kGrpSum:
      // The engine keeps a sum of whole numbers, added up in 64 bits, as an 8-byte real.
      if (FieldFunType(type, kGrpSum) == ftComp) return ftDouble;
      [[fallthrough]];
    case kGrpAverage:
      // Reached by averages and by the sums not settled above. An average over ftWord (12) becomes
      // ftLongInt, one over ftSingle (14) becomes 17, which is ftDouble, and types such as 13 and
      // 18 stay as they are.
      if (type >= 9 && type <= 12) return ftLongInt;
      if (type >= 14 && type <= 16) return 17;
      return type;
    default: return type;
  }
}

// The description's record, owned by the caller; none when the table has no handler.
tIARecord* SchemaRecord(TSubSchema* schema) {
  auto* handler = schema != nullptr ? dynamic_cast<tAHandler*>(schema->Handler()) : nullptr;
  return handler != nullptr ? handler->CreateRec() : nullptr;
}

}  // namespace

std::string GRFName(std::string_view name, int function) {
  // The remainder drops the 0x80 bit, so 130 is treated as 2. Zero, negative and unknown functions
  // give the name unchanged.
  function %= 128;
  if (function <= 0 || function > kGrpFirst) return std::string(name);
  return std::string(kFuncNames[function]) + "( " + std::string(name) + " )";
}

namespace {

// Two handles of one engine table (a duplicated handle reads the same table).
bool SameTable(engine::tTableHandle a, engine::tTableHandle b) {
  // Comparing what the handles point to is what makes duplicates equal. Two null handles match
  // each other, but null does not match a real handle.
  return a == b || (a != nullptr && b != nullptr && *a == *b);
}

}  // namespace

// Takes over the result and describes its tables in the engine's order. items_ and field_counts_
// grow together, and their common index is the table number used everywhere else. A table that no
// source describes raises an error, so a finished object has a schema for each table.
tJoinResult::tJoinResult(ResultPtr result, const std::vector<core::TObject*>& sources)
    : join_(std::move(result)) {
  std::vector<engine::tTableHandle> handles;
  Check(engine::znResultsTables(join_.get(), handles));
  // What the sources know, in order; each answers for one joined table, so that a table
  // joined twice (through a duplicated handle) keeps both descriptions apart.
  std::vector<tJoinItem> known;
  // A join passes on all its tables, a table only itself; sources of other kinds, null ones and
  // tables without a schema are skipped.
  for (core::TObject* source : sources) {
    if (auto* j = dynamic_cast<tJoinResult*>(source)) {
      known.insert(known.end(), j->items_.begin(), j->items_.end());
    } else if (auto* t = dynamic_cast<TAZnTable*>(source)) {
      if (tAHandler* h = t->Handler(); h != nullptr && h->Schema() != nullptr)
        known.push_back({t->TableHandle(), h->Schema()});
    }
  }
  std::vector<bool> used(known.size(), false);
  for (engine::tTableHandle handle : handles) {
    // The engine names the handle each table came through; a source on the same handle is
    // taken before one on another handle of the table.
    tJoinItem item;
    // All exact matches are tried before any match by table. In a self-join through handles A and
    // A2, the engine's A2 therefore takes the second source even though the first reads the same
    // table; used then keeps an entry from being taken twice.
    for (bool exact : {true, false})
      for (size_t k = 0; k < known.size() && item.schema == nullptr; ++k)
        if (!used[k] && (exact ? known[k].handle == handle : SameTable(known[k].handle, handle))) {
          used[k] = true;
          item = known[k];
        }
    if (item.schema == nullptr) {
      engine::tTableInfo info;
      std::string name;
      if (engine::znTableInfo(handle, info) >= 0) name = core::Format(" Имя: \"%s\"", info.base_name.c_str());
      RaiseLogged(core::Format("Не найдено описание таблицы.%s", name.c_str()));
    }
    // After a match by table, the item keeps the source's handle, not the engine's, which is why
    // getTableNo has a second pass too.
    items_.push_back(item);
    field_counts_.push_back(item.schema->GetFieldsNumber());
  }
}

tJoinResult::~tJoinResult() {
  CloseAccess();
}

uint16_t tJoinResult::getTableNo(engine::tTableHandle handle) const {
  // An exact handle wins over a duplicate. With the second loop alone, both handles of a self-join
  // would give the first table's number.
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].handle == handle) return static_cast<uint16_t>(i);
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameTable(items_[i].handle, handle)) return static_cast<uint16_t>(i);
  return 0xFFFF;
}

bool tJoinResult::getJoinItem(engine::tTableHandle handle, tJoinItem& out) const {
  const uint16_t i = getTableNo(handle);
  // When the handle is unknown, out is left untouched.
  if (i == 0xFFFF) return false;
  out = items_[i];
  return true;
}

bool tJoinResult::FieldInfo(int number, uint16_t& table, int& field) const {
  if (number < 0) return false;
  // Each table takes its field count plus one numbers, since field 0 stands for the row number.
  // With counts 3 and 2, numbers 0 to 3 belong to table 0 and 4 to 6 to table 1: number 6 becomes
  // 6 - 4 = 2, so table 1, field 2. Number 7 is past the end and gives false, leaving the outputs
  // unset.
  for (size_t t = 0; t < field_counts_.size(); ++t) {
    if (number <= field_counts_[t]) {
      table = static_cast<uint16_t>(t);
      field = number;
      return true;
    }
    number -= field_counts_[t] + 1;
  }
  return false;
}

void tJoinResult::ExistingfieldInfo(int number, uint16_t& table, int& field) const {
  if (!FieldInfo(number, table, field))
    RaiseLogged(core::Format("В \"слитом\" результате не найдено поле с номером %d", number));
}

int tJoinResult::getFieldNo(uint16_t table, int field) const {
  if (table >= field_counts_.size() || field < 0 || field > field_counts_[table]) return -1;
  // The inverse of FieldInfo: with counts 3 and 2, field 2 of table 1 gives 2 + 4 = 6.
  int number = field;
  for (uint16_t t = 0; t < table; ++t) number += field_counts_[t] + 1;
  return number;
}

int tJoinResult::fnFromIndex(engine::tTableHandle handle, int field) const {
  const uint16_t t = getTableNo(handle);
  return t == 0xFFFF ? -1 : getFieldNo(t, field);
}

int tJoinResult::fnFromName(engine::tTableHandle handle, std::string_view name) const {
  const uint16_t t = getTableNo(handle);
  if (t == 0xFFFF) return -1;
  // An empty name asks for the row number column of the table.
  if (name.empty()) return getFieldNo(t, 0);
  // An alias is tried first, so it hides a field whose own name is the same.
  int field = items_[t].schema->FindAliasField(name);
  if (field < 0) field = items_[t].schema->FindField(name);
  return field < 0 ? -1 : getFieldNo(t, field);
}

// Turns a running number into the engine's column code, which is made of a field and a table; an
// unknown number raises.
uint32_t tJoinResult::Column(int number) const {
  uint16_t table = 0;
  int field = 0;
  ExistingfieldInfo(number, table, field);
  return engine::ColNum(static_cast<uint16_t>(field), table);
}

int tJoinResult::AddAccessField(int field) {
  if (field < 0) RaiseLogged("Ошибка добавления поля для доступа: отрицательный номер поля");
  access_fields_.push_back(static_cast<int16_t>(field));
  // The new length is also the field's 1-based number in the record that the next OpenAccess
  // builds. CloseAccess does not empty this list, so the access can be reopened with the same
  // fields.
  return static_cast<int>(access_fields_.size());
}

void tJoinResult::CreateField(tMemRecord& record, int number, int function) const {
  uint16_t table = 0;
  int field = 0;
  ExistingfieldInfo(number, table, field);
  // Field 0 has no entry in the schema, so it is described here by hand as a 4-byte integer,
  // whatever the function.
  if (field == 0) {
    record.AddField(ftLongInt, 4, "ItemNo");
    return;
  }
  tIARecord* source = SchemaRecord(items_[table].schema);
  if (source == nullptr) RaiseLogged("Не найдено описание таблицы.");
  // Frees the schema's record on every way out, including a raise further down.
  struct Free {
    tIARecord* r;
    ~Free() { core::DisposeObject(r); }
  } free_source{source};
  function %= 128;
  if (function > kGrpFirst) return;
  const uint8_t source_type = source->FieldType(field);
  const uint8_t type = FuncType(function, source_type);
  std::string name = source->FieldSelfName(field), title = source->FullFieldSelfName(field);
  // Only a plain field shows its alias; a function is labelled with the field's own name.
  if (function == kGrpField && !source->FieldAliasName(field).empty()) {
    name = source->FieldAliasName(field);
    title = source->IntFullFieldAliasName(field);
  }
  name = GRFName(name, function);
  title = GRFName(title, function);
  uint16_t size = source->FullSize(field);
  if (type == source_type) {
    const uint32_t length = source->FieldLen(field);
    // These types are stored in size + 1 bytes, so a length of 21 gives a size of 20.
    if (type == ftAsciz || type == 5 || type == 22) size = static_cast<uint16_t>(length - 1);
    if (type == ftString) size = static_cast<uint16_t>(length);
  }
  record.AddField(type, size, name, title);
  const int n = record.FieldNum();
  record.SetFullSize(n, static_cast<uint8_t>(source->FullSize(field)));
  if (function == kGrpField && !source->FieldAliasName(field).empty())
    record.SetSpecific(n, record.FieldSpecific(n) | 0x40000);
  // Counts are new whole numbers, so the source field's display settings and decimals do not suit
  // them. For the other functions the decimals carry over only while the type is unchanged.
  if (function != kGrpCount && function != kGrpDistinct) {
    record.SetViz(n, source->FieldViz(field));
    if (type == source_type && source->GetFieldDecimals(field) != 0)
      record.SetDecimal(n, source->GetFieldDecimals(field));
  }
}

tMemRecord* tJoinResult::GroupRecord(bool plain) const {
  // The guard frees the half-built record if a CreateField raises; release hands it to the caller,
  // who must dispose of it.
  core::Owned<tMemRecord> r(
      new tMemRecord(static_cast<int>(group_fields_.size() + func_fields_.size()), "", ""));
  // Group fields come before functions, the same order in which ChkAccess asks the engine for the
  // grouped columns. A changed order here would put values under the wrong fields.
  for (int16_t g : group_fields_) CreateField(*r, std::abs(g), kGrpField);
  // An entry holds the field number in its low 16 bits and the function above them; plain
  // describes the source fields instead of the function results.
  for (int32_t f : func_fields_) CreateField(*r, f & 0xFFFF, plain ? kGrpField : (f >> 16) & 0xFF);
  r->AllocateRecord();
  return r.release();
}

// Starts by closing any earlier access, so pointers to the old stream or record become invalid.
// The returned stream still belongs to this object, and CloseAccess disposes of it. The engine's
// result is not opened here but on the first ItemGet.
core::tStream* tJoinResult::OpenAccess() {
  CloseAccess();
  try {
    if (grouped_) {
      record_ = GroupRecord(false);
    } else {
      record_ = new tMemRecord(static_cast<int>(access_fields_.size()), "", "");
      for (int16_t f : access_fields_) {
        CreateField(*record_, f, kGrpField);
        access_columns_.push_back(Column(f));
      }
      record_->AllocateRecord();
    }
    // Raised inside the try block so that the handler below also clears the record and columns
    // built so far.
    if (record_->FieldNum() == 0 || (!grouped_ && access_fields_.empty()))
      RaiseLogged("Ошибка открытия \"слитого\" результата");
    stream_source_ = &Current();
    stream_ = new tznReadStream(stream_source_, static_cast<uint16_t>(record_->RecordLen()));
    WrapStream();
  } catch (...) {
    CloseAccess();
    throw;
  }
  return stream_;
}

// Closes only the engine's side and leaves the stream and record in place, so the operations below
// can call it and ChkAccess can reopen later at the same position.
void tJoinResult::CloseEngineAccess() {
  for (ResultPtr* r : {&join_, &derived_})
    if (*r != nullptr && engine::znIsResultOpen(r->get()) == 1) engine::znCloseResults(r->get());
}

void tJoinResult::CloseAccess() {
  // The engine's results are closed before the stream over them goes. The pointers are set to
  // null, so a second call does no harm.
  CloseEngineAccess();
  core::DisposeObject(stream_);
  stream_ = nullptr;
  stream_source_ = nullptr;
  virtual_cache_ = 0;
  virtual_bytes_ = 0;
  core::DisposeObject(record_);
  record_ = nullptr;
  access_columns_.clear();
}

void tJoinResult::ChkAccess() {
  engine::tReqResult* r = GetBCB();
  if (engine::znIsResultOpen(r) == 1) return;
  if (grouped_) {
    // A grouped row: one value per group field, then one per function.
    std::vector<uint32_t> all;
    // A grouped value is addressed by a negative number cast to 16 bits, under table 0xFFFF: the
    // first is 0xFFFF, the second 0xFFFE, and so on.
    for (size_t k = 0; k < group_fields_.size() + func_fields_.size(); ++k)
      all.push_back(engine::ColNum(static_cast<uint16_t>(-static_cast<int>(k) - 1), 0xFFFF));
    // The last argument is the index of the last column, not the count: three columns pass 2.
    Check(engine::znOpenResults(r, all.data(), static_cast<int>(all.size()) - 1));
  } else
    Check(engine::znOpenResults(r, access_columns_.data(), static_cast<int>(access_columns_.size()) - 1));
  // The result has just been reopened, so the seek takes it back to where the stream stood before.
  stream_->Seek(stream_->GetPos());
}

void tJoinResult::ItemGet(int32_t row) {
  // Without an open access the call does nothing and the record keeps its old contents.
  if (stream_ == nullptr) return;
  ChkAccess();
  // Rows count from 1 and the stream from 0. Reading row 6 straight after row 5 finds the stream
  // at 5 already, so reading in order needs no seek.
  if (row - 1 != stream_->GetPos()) stream_->Seek(row - 1);
  std::vector<uint8_t> buffer(record_->RecordLen());
  stream_->Read(buffer.data(), 1);
  record_->SetToData(buffer.data());
}

int32_t tJoinResult::ItemsCount() const {
  // A negative engine code is reported as no rows rather than raised.
  return std::max(engine::znResultsRecCount(GetBCB()), 0);
}

// A changed current result: the open stream reads the new one from its start.
void tJoinResult::FollowCurrent() {
  if (stream_ == nullptr) return;
  // Sorting and distinct rows leave the columns alone, so the record and its length stay valid and
  // only the reader is replaced.
  const uint16_t length = static_cast<uint16_t>(record_->RecordLen());
  core::DisposeObject(stream_);
  stream_source_ = &Current();
  stream_ = new tznReadStream(stream_source_, length);
  WrapStream();
}

void tJoinResult::WrapStream() {
  // Does nothing unless a cache was asked for, and does not wrap a stream twice.
  if (stream_ == nullptr || virtual_cache_ <= 0 || core::IsVirtualStream(stream_)) return;
  const uint32_t length = std::max<uint32_t>(stream_->ElemSize(), 1);
  // Turns the byte budget into rows: 4096 bytes with rows of 100 give 40. A budget below one row
  // still gives 1, and the upper bound keeps the count within 16 bits.
  const uint32_t rows = std::clamp<uint32_t>(virtual_bytes_ / length, 1, 65535);
  core::BuildStream(stream_, virtual_cache_, static_cast<uint16_t>(rows));
}

void tJoinResult::SetAccessVirtualParms(int32_t cache, uint32_t bytes) {
  // Needs an open stream. CloseAccess resets both settings, so they must be given again after each
  // OpenAccess.
  if (stream_ == nullptr || cache <= 0) return;
  // An existing cache is removed first, because WrapStream leaves a stream alone that already has
  // one.
  ClearAccessVirtualParms();
  virtual_cache_ = cache;
  virtual_bytes_ = bytes;
  WrapStream();
}

void tJoinResult::ClearAccessVirtualParms() {
  virtual_cache_ = 0;
  virtual_bytes_ = 0;
  if (!core::IsVirtualStream(stream_)) return;
  core::DevirtualizeStream(stream_);
  // The cache read ahead: the engine's reader goes back to the start with the stream.
  stream_->Reset();
  stream_->Seek(0);
}

void tJoinResult::DropDerived() {
  // The engine must let go of the derived result before it is freed. The three flags fall together
  // because they describe the same single result. An open stream still refers to it, so the
  // callers go on to FollowCurrent or close the access themselves.
  CloseEngineAccess();
  derived_.reset();
  sorted_ = grouped_ = unique_ = 0;
}

tJoinResult* tJoinResult::Copy() {
  CloseEngineAccess();
  ResultPtr copy;
  Check(engine::znCopyResults(copy, GetBCB()));
  // The copy becomes the base join of a new object owned by the caller; passing this as the source
  // supplies the schemas.
  return new tJoinResult(std::move(copy), {this});
}

// Builds a separate table holding the rows of one joined table. Returns 1 and gives the caller
// ownership of out, or returns 0 with out null when the index is too large or no suitable handler
// or table is found.
int tJoinResult::JoinedTable(uint16_t index, TAZnTable*& out) {
  out = nullptr;
  if (index >= items_.size()) return 0;
  auto* handler = dynamic_cast<TZnHandler*>(items_[index].schema->Handler());
  if (handler == nullptr) return 0;
  CloseEngineAccess();
  const uint32_t column = engine::ColNum(0, index);
  ResultPtr numbers;
  // Reduces the join to column 0 of the one table, its row numbers.
  Check(engine::znTransformResult(GetBCB(), &column, 0, numbers));
  core::Owned<TAZnTable> table(dynamic_cast<TAZnTable*>(handler->GetEmptyTable()));
  if (table == nullptr) return 0;
  table->ChangeResetClearBCB(table->AddResult(numbers.get(), engine::kLogicOr));
  out = table.release();
  return 1;
}

void tJoinResult::AddSortField(int field, bool ascending) {
  if (field < 0) RaiseLogged("Ошибка добавления поля для сортировки: отрицательный номер поля");
  // The sign carries the direction: descending by field 6 is stored as -6.
  sort_fields_.push_back(static_cast<int16_t>(ascending ? field : -field));
}

void tJoinResult::Sort() {
  // Undoing a grouping or distinct rows also empties their field lists, so these have to be filled
  // again before they are next used.
  if (unique_ || grouped_) {
    if (grouped_) UnGrouped();
    if (unique_) UnUnique();
  }
  // Sorting with no fields means going back to the unsorted join.
  if (sort_fields_.empty()) {
    UnSort();
    return;
  }
  std::vector<engine::tSortColumn> columns;
  for (int16_t f : sort_fields_) {
    uint16_t table = 0;
    int field = 0;
    ExistingfieldInfo(std::abs(f), table, field);
    // Puts the sign back on the number within the table: with counts 3 and 2, -6 becomes -2 in
    // table 1.
    columns.push_back({static_cast<int16_t>(f < 0 ? -field : field), table});
  }
  CloseEngineAccess();
  ResultPtr out;
  // Sorts the base join, so a second Sort replaces the first instead of refining it. If the engine
  // fails, the earlier derived result and the field list are still there.
  Check(engine::znSortResults(out, join_.get(), columns));
  derived_ = std::move(out);
  sorted_ = 1;
  // Emptied after success, so each Sort needs its own fields.
  sort_fields_.clear();
  FollowCurrent();
}

void tJoinResult::UnSort() {
  if (!sorted_) return;
  DropDerived();
  FollowCurrent();
}

void tJoinResult::AddUniqueField(int field) {
  // Field 0, the row number of the first table, is refused here, unlike in AddSortField.
  if (field <= 0) RaiseLogged("Ошибка добавления поля в уникальную группу: неверный номер поля");
  unique_fields_.push_back(static_cast<int16_t>(field));
}

void tJoinResult::Unique() {
  if (grouped_) UnGrouped();
  if (sorted_) UnSort();
  std::vector<uint32_t> columns;
  // The list is kept afterwards, so fields added later join the old ones at the next call;
  // UnUnique empties it.
  for (int16_t f : unique_fields_) columns.push_back(Column(f));
  CloseEngineAccess();
  ResultPtr out;
  Check(engine::znDistinctResults(out, join_.get(), columns));
  derived_ = std::move(out);
  unique_ = 1;
  FollowCurrent();
}

void tJoinResult::UnUnique() {
  // Emptied even when no distinct result exists, which also cancels fields that were only added.
  unique_fields_.clear();
  if (!unique_) return;
  DropDerived();
  FollowCurrent();
}

void tJoinResult::AddGroupField(int field, bool ascending) {
  // Groups can only be ascending; a descending request raises.
  if (field <= 0 || !ascending)
    RaiseLogged("Ошибка добавления поля для группировки: неверный номер поля");
  group_fields_.push_back(static_cast<int16_t>(field));
}

void tJoinResult::AddFuncField(int field, int function) {
  if (field < 0) RaiseLogged("Ошибка добавления функционала: неверный номер поля");
  if (function == 0) RaiseLogged("Ошибка добавления функционала: не указан функционал");
  // Packs both values into one number: function 2 over field 6 is stored as 0x20006.
  func_fields_.push_back(((function & 0xFF) << 16) | (field & 0xFFFF));
}

namespace {

// What the engine's group filters reach: the caller's routines and the group record.
struct tHavingInfo {
  const tHavingParams* params;
  tMemRecord* group = nullptr;
  uint32_t row_length = 0;  // the engine's grouped row
  std::vector<uint8_t> buffer;
};

int HavingWrapper(intptr_t data, const uint8_t* row) {
  auto* info = reinterpret_cast<tHavingInfo*>(data);
  // The engine keeps averages as 8-byte reals; the record is never read past the row.
  std::fill(info->buffer.begin(), info->buffer.end(), 0);
  std::memcpy(info->buffer.data(), row, std::min<size_t>(info->row_length, info->buffer.size()));
  info->group->SetToData(info->buffer.data());
  // Any non-zero answer from the caller's routine becomes 1.
  return info->params->having(info->params->having_data, info->group) != 0 ? 1 : 0;
}

int FilterWrapper(intptr_t data, const uint8_t* row) {
  auto* info = reinterpret_cast<tHavingInfo*>(data);
  // The filter gets the engine's raw row bytes, whereas the having routine gets a filled record.
  return info->params->filter(info->params->filter_data, row) != 0 ? 1 : 0;
}

}  // namespace

void tJoinResult::Grouping(const tHavingParams* having) {
  if (sorted_) UnSort();
  if (unique_) UnUnique();
  // Does not call UnGrouped, since that would empty the very lists this call is about to use. The
  // access is closed because its record has the old grouping's layout.
  if (grouped_) {
    CloseAccess();
    DropDerived();
  }
  std::vector<uint32_t> group_columns;
  for (int16_t g : group_fields_) group_columns.push_back(Column(g));
  std::vector<engine::tAggregate> functions;
  for (int32_t f : func_fields_)
    functions.push_back({static_cast<uint32_t>(((f >> 16) & 0xFF) % 128), Column(f & 0xFFFF)});
  // In this mode the engine gets no place for a grouped result, so the object stays on its base
  // join.
  const bool rows_only = having != nullptr && having->rows_only;
  // Lives on the stack, so the engine may call the two wrappers only while znGroupBy is running.
  tHavingInfo info{having, nullptr, 0, {}};
  struct Free {
    tHavingInfo& i;
    ~Free() { core::DisposeObject(i.group); }
  } free_info{info};
  if (having != nullptr && having->having != nullptr) {
    info.group = GroupRecord(false);
    info.buffer.assign(info.group->RecordLen(), 0);
    for (int n = 1; n <= info.group->FieldNum(); ++n) info.row_length += info.group->FieldLen(n);
    for (int32_t f : func_fields_)
      if ((f >> 16) % 128 == kGrpAverage) info.row_length += 4;
  }
  CloseEngineAccess();
  ResultPtr groups;
  const bool with_having = info.group != nullptr;
  const bool with_filter = having != nullptr && having->filter != nullptr;
  Check(engine::znGroupBy(join_.get(), group_columns, rows_only ? nullptr : &groups,
                          having != nullptr ? having->rows : nullptr,
                          with_having ? HavingWrapper : nullptr, reinterpret_cast<intptr_t>(&info),
                          with_filter ? FilterWrapper : nullptr, reinterpret_cast<intptr_t>(&info),
                          functions));
  if (!rows_only) {
    derived_ = std::move(groups);
    grouped_ = 1;
  }
}

void tJoinResult::UnGrouped() {
  group_fields_.clear();
  func_fields_.clear();
  // The access is closed even if nothing was grouped, so callers must open it again. FollowCurrent
  // would not do here, because a grouped record does not fit the rows of the join.
  CloseAccess();
  if (!grouped_) return;
  DropDerived();
}

// --- Making joins -----------------------------------------------------------------------------

namespace {

int ExistField(TAZnTable* table, std::string_view name) {
  const int n = table->OwnPIRec()->FieldFromName(name);
  // Field numbers start at 1, so zero also means not found; the error names the table and the
  // field.
  if (n <= 0)
    core::Raise(EDBException(15, table->DataFName() + ", поле : " + std::string(name)));
  return n;
}

}  // namespace

tJoinResult* JoinTables(TAZnTable* a, TAZnTable* b, std::string_view field_a, int mode,
                        std::string_view field_b) {
  if (a == nullptr || b == nullptr) core::Raise(EDBException(1));
  // Both names are resolved first, so a wrong one raises before either table's access is closed.
  const int fa = ExistField(a, field_a), fb = ExistField(b, field_b);
  a->AccessClose();
  b->AccessClose();
  ResultPtr joined;
  // Table b goes in ahead of a, each with its own field. The constructor pairs tables by handle,
  // so the order of its sources need not follow this.
  const int code = engine::znTablesJoin(&joined, nullptr, nullptr, mode, fb, b->GetRelBCB(), fa,
                                        a->GetRelBCB());
  if (code < 0) RaiseSabError(code, a->GetRelBCB());
  return new tJoinResult(std::move(joined), {a, b});
}

tJoinResult* LinkTables(tJoinResult* a, tJoinResult* b, bool inner) {
  if (a == nullptr || b == nullptr) RaiseLogged("LinkTables: параметр функции неопределён.");
  ResultPtr linked;
  // Links the current results of both joins; inner false selects the left outer link.
  Check(engine::znTablesLink(linked, a->GetBCB(), b->GetBCB(), inner ? 0 : engine::kLinkLeftOuter,
                             false));
  return new tJoinResult(std::move(linked), {a, b});
}

// Makes a second table object over a duplicated handle, which lets a table be joined with itself.
// Accepts a table, a handler or a schema and finds the handler through any of them.
TAZnTable* DupTableHandle(core::TObject* object) {
  TZnHandler* handler = nullptr;
  if (auto* t = dynamic_cast<TAZnTable*>(object))
    handler = dynamic_cast<TZnHandler*>(t->Handler());
  else if (auto* h = dynamic_cast<tAHandler*>(object))
    handler = dynamic_cast<TZnHandler*>(h);
  else if (auto* s = dynamic_cast<TSubSchema*>(object))
    handler = dynamic_cast<TZnHandler*>(s->Handler());
  if (handler == nullptr || handler->GetHandle() == nullptr)
    RaiseLogged("Ошибка дублирования обработчика таблицы");
  engine::tTableHandle second = nullptr;
  const int code = engine::znDupTableHandle(handler->GetHandle(), second);
  if (code < 0) handler->RaiseZnError(code);
  // The handler is lent the second handle so that GetTable builds on it. Its own handle must
  // return on every path, or the handler would go on working with the duplicate; a raise also
  // closes the second handle.
  engine::tTableHandle own = handler->ExchangeHandle(second);
  tTable* made = nullptr;
  try {
    made = handler->GetTable();
  } catch (...) {
    handler->ExchangeHandle(own);
    engine::znTableClose(second);
    throw;
  }
  handler->ExchangeHandle(own);
  auto* table = dynamic_cast<TAZnTable*>(made);
  if (table == nullptr) {
    core::DisposeObject(made);
    engine::znTableClose(second);
    RaiseLogged("Ошибка дублирования обработчика таблицы");
  }
  return table;
}

tJoinResult* GetJoinResult(TAZnTable* table) {
  if (table == nullptr) core::Raise(EDBException(1));
  if (table->HasSubjectsTable())
    RaiseLogged("GetJoinResult: параметром функции не может быть физически слитая таблица.");
  table->AccessClose();
  ResultPtr copy;
  // Works on a copy of the table's selection, giving a join of a single table.
  Check(engine::znCopyResults(copy, table->GetRelBCB()));
  return new tJoinResult(std::move(copy), {table});
}

void RestrictByJR(tJoinResult* join, uint16_t index, TAZnTable* table) {
  if (join == nullptr || table == nullptr) core::Raise(EDBException(1));
  const uint32_t column = engine::ColNum(0, index);
  ResultPtr numbers;
  // The row numbers mean something only for the table they came from, so table must be the one
  // that the join holds at index.
  Check(engine::znTransformResult(join->GetJoinSelect(), &column, 0, numbers));
  table->AccessClose();
  // AND keeps those selected rows that also occur in the join, whereas JoinedTable uses OR to fill
  // a new table.
  table->ChangeResetClearBCB(table->AddResult(numbers.get(), engine::kLogicAnd));
}

}  // namespace dblayer
