// Search results: selections, combination, transfer and aggregates over engine results.
#include "dblayer/sab.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "core/exceptions.h"
#include "dblayer/codes.h"
#include "dblayer/db_api.h"
#include "dblayer/db_errors.h"
#include "dblayer/field_text.h"
#include "dblayer/field_types.h"
#include "dblayer/schema.h"
#include "dblayer/table_access.h"
#include "dblayer/value_convert.h"
#include "engine/engine.h"

namespace dblayer {

// Selects rows of an engine table and combines the row sets. An object holds a table handle and a
// result, where a null result stands for the whole table. An AND selection searches the current
// rows directly; other combinations search the whole table and go through MakelOperation, and
// MakeNewObject then stores the outcome here or in a new object. Selections by code hierarchy
// narrow a temporary whole-table object first and merge it afterwards. Exceptions from test
// callbacks are kept in the callback's data and rethrown once the engine call has returned.
VT_DEFINE_CLASS(taSAB, core::tSubject, 0)
VT_DEFINE_CLASS(trSAB, taSAB, 0)
VT_DEFINE_CLASS(tSAB, trSAB, 0)

namespace {

// Under this condition znSearch takes a test function as its first value and that function's data
// pointer as its second.
constexpr int kEngineUser = 15;
// The largest block of one column read at once, and its row limit.
constexpr uint32_t kChunkBytes = 65520;
constexpr int32_t kChunkRows = 6000;

// A value buffer of `width` bytes and a closing zero, holding `bytes`.
std::vector<uint8_t> Value(const void* bytes, size_t size, size_t width) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  std::vector<uint8_t> v(b, b + (b != nullptr ? size : 0));
  // Three bytes for a width of 8 give 9 bytes: the value, five filler zeros and the closing one.
  v.resize(std::max(size, width) + 1, 0);
  return v;
}

// Calls `take` with blocks of the column's values over the result's rows, in row order.
template <class F>
void ForEachChunk(const taSAB& sab, engine::tReqResult* result, int field, uint32_t width, F take) {
  const int32_t rows = engine::znResultsRecCount(result);
  if (rows <= 0 || width == 0) return;
  int32_t chunk = std::min(kChunkRows, rows);
  // A width of 8 keeps blocks of 6000 rows; a width of 100 would need 600000 bytes, so the block
  // shrinks to 655 rows.
  if (static_cast<uint32_t>(chunk) * width > kChunkBytes) chunk = static_cast<int32_t>(kChunkBytes / width);
  const uint32_t column = engine::ColNum(static_cast<uint16_t>(field), 0);
  // The result is reopened with this one column, so that a block is a plain run of `width`-byte
  // values.
  engine::znCloseResults(result);
  if (const int code = engine::znOpenResults(result, &column, 0); code < 0) sab.SetError(code);
  // Closes the result on every way out, also when `take` throws.
  struct Close {
    engine::tReqResult* r;
    ~Close() { engine::znCloseResults(r); }
  } close{result};
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk) * width);
  for (int32_t done = 0; done < rows;) {
    const int32_t want = std::min(chunk, rows - done);
    const int32_t got = engine::znReadResults(result, buffer.data(), want);
    if (got < 0) sab.SetError(got);
    // Without this stop a result that yields fewer rows than it counted would loop forever.
    if (got == 0) break;
    take(buffer.data(), got);
    done += got;
  }
}

// What a user's test sees: the record pointed at the row's fields.
struct tFilterProcData : tCallbackError {
  core::Owned<tIARecord> record;
  tSABUserTest test = nullptr;
  void* data = nullptr;
};

// The engine calls this in the middle of a search, so an exception is stored instead of being
// thrown through it. Later rows are then refused without calling the user's test again.
int UserValueTest(intptr_t data, const void* value) {
  auto* p = reinterpret_cast<tFilterProcData*>(data);
  if (p->error) return 0;
  try {
    // The record is laid over the engine's bytes without a copy, so it must have been built from
    // the same fields in the same order as the columns searched.
    p->record->SetData(static_cast<uint8_t*>(const_cast<void*>(value)));
    return p->test(p->data, p->record.get()) != 0 ? 1 : 0;
  } catch (...) {
    p->error = std::current_exception();
    return 0;
  }
}

// The level a code must have to be kept, within a subtree already selected.
struct LevelTest : tCallbackError {
  uint16_t length = 0;
  int level = 0;
  bool with_self = false;
};
// With level 2, a code of level 3 passes and one of level 4 does not; level 2 itself passes only
// with with_self.
int CodeLevelTest(intptr_t data, const void* value) {
  auto* t = reinterpret_cast<LevelTest*>(data);
  const int level = CodeLevel(static_cast<const uint8_t*>(value), t->length);
  return level == t->level + 1 || (t->with_self && level == t->level) ? 1 : 0;
}

// Leaves computed from the codes themselves: a code that is no other code's owner.
struct LeafTest : tCallbackError {
  uint16_t length = 0;
  std::set<std::string> owners;
  std::string self;  // kept as well when not empty
};
// Compares the full field width, padding included, so the owners and `self` must be stored at that
// width as well.
int CodeLeafTest(intptr_t data, const void* value) {
  auto* t = reinterpret_cast<LeafTest*>(data);
  const std::string code(static_cast<const char*>(value), t->length);
  return !t->owners.contains(code) || (!t->self.empty() && code == t->self) ? 1 : 0;
}

// A mask on the text of a value that is no text.
struct MaskTest : tCallbackError {
  uint8_t type = 0;
  uint16_t width = 0;
  uint32_t extra = 0;
  std::unique_ptr<engine::tMaskTest> mask;  // none: the text must be empty
};
int FormattedMaskTest(intptr_t data, const void* value) {
  auto* t = reinterpret_cast<MaskTest*>(data);
  if (t->error) return 0;
  std::string text;
  try {
    text = ValueToText(t->type, value, t->width, 0, {}, t->extra);
  } catch (...) {
    t->error = std::current_exception();
    return 0;
  }
  const size_t last = text.find_last_not_of(' ');
  // Formatting may pad the text to its width, so blanks are cut at both ends: "  12 " is tested as
  // "12", and a text of blanks becomes empty.
  text.erase(last == std::string::npos ? 0 : last + 1);
  text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
  if (t->mask == nullptr) return text.empty() ? 1 : 0;
  return t->mask->whole_len_test(text.data(), static_cast<uint32_t>(text.size())) != 0 ? 1 : 0;
}

// The table whose main key is the field's domain; empty when none.
std::string RefTableName(core::TObject* object, int field) {
  TSubSchema* t = GetRefTableDescr(GetOwnDataBase(object), FieldClass(object, field));
  return t != nullptr ? std::string(t->GetSubSchemaName()) : std::string();
}

// The low two bits of an operation name the combination and 4 asks for a new object, so 1 and 5
// are the same AND.
int IsLogicAnd(int operation) {
  return operation == 1 || operation == 5;
}

}  // namespace

ResultPtr SelectAll(engine::tTableHandle table) {
  return GetAllRecBCB(table);
}

// Looks for the service field that belongs to a code field. The search ends at the next code
// field, so with the fields code, name, СБК, code, СБК, field 1 gives 3 and field 4 gives 5.
int FindSBC(core::TObject* object, int field) {
  const int count = FieldCount(object);
  for (int n = field + 1; n <= count; ++n) {
    if (FieldType(object, n) == ftCode) break;
    if (NameCompare(FieldName(object, n), "СБК") == 0) return n;
  }
  return kNoField;
}

// --- taSAB ------------------------------------------------------------------------------------

taSAB::taSAB(ResultPtr result, engine::tTableHandle table, core::tMaster* owner)
    : tSubject(kKindSAB), result_(std::move(result)), table_(table) {
  if (owner != nullptr) owner->Insert(this);
}

void taSAB::Done() {
  result_.reset();
  tSubject::Done();
}

// A whole-table object has no result to count, so the number comes from the table's state: 100
// constant records, 5 added and 3 deleted make 102.
int32_t taSAB::ItemNum() const {
  if (result_ != nullptr) return std::max(engine::znResultsRecCount(result_.get()), 0);
  engine::tTableState state;
  Check(engine::znTableState(table_, state));
  return static_cast<int32_t>(state.const_records + state.added - state.deleted);
}

void taSAB::SetError(int code) const {
  if (code >= 0) return;
  engine::tTableInfo info;
  std::string path;
  // The path only enriches the message; if the table's info cannot be read, the original code is
  // still raised, with an empty path.
  if (table_ != nullptr && engine::znTableInfo(table_, info) >= 0) path = info.directory + info.base_name;
  RaiseZnResult(code, path);
}

tIARecord* taSAB::BuildRec(const std::vector<int>& fields) {
  return CreatePartDBRec(this, fields);
}

std::string taSAB::TableName() const {
  if (TSubSchema* s = ApiTableDescr(const_cast<taSAB*>(this))) return std::string(s->GetSubSchemaName());
  return GetTableName(table_);
}

// Engine calls that read result_ directly need a real result, so the null form is turned into one
// holding the table's rows.
void taSAB::MakeExplicit() {
  if (result_ == nullptr) result_ = SelectAll(table_);
}

// --- trSAB ------------------------------------------------------------------------------------

trSAB* trSAB::MakeNewObject(int, ResultPtr& outcome) {
  // Taken even when it is none: an in-place operation whose outcome is the whole table makes
  // this object the whole table, as the new-object form does.
  result_ = std::move(outcome);
  return this;
}

// Combines this object's rows with `other` and leaves the outcome in `other`; this object is not
// changed. The low two bits choose: 1 is AND, 2 is OR, 3 keeps rows found in just one of the two,
// 0 is the complement of this object's rows. Null means the whole table, both going in and coming
// out.
void trSAB::MakelOperation(int operation, ResultPtr& other) {
  const int b = operation & 3;
  ResultPtr out;
  // Where `other` is the whole table the outcome follows without a merge. For 3 rows out of 10,
  // AND gives a copy of the 3, operation 3 gives the other 7, and OR leaves `out` null, the whole
  // table.
  if (result_ != nullptr) {
    if (b != 0 && other != nullptr)
      Check(engine::znLogicSyncResults(out, result_.get(), other.get(), b));
    else if (b == 1)
      Check(engine::znCopyResults(out, result_.get()));
    else if (b != 2)
      Check(engine::znNotResults(out, result_.get()));
  } else if (b == 1) {
    // From here this object is the whole table: AND is simply `other`, operation 3 is its
    // complement, or nothing when both are whole, and OR stays null.
    out = std::move(other);
  } else if (b == 3 && other != nullptr) {
    Check(engine::znNotResults(out, other.get()));
  } else if (b != 2) {
    out = GetEmptyBCB(table_);
  }
  other = std::move(out);
}

trSAB* trSAB::LogicOper(int operation, trSAB* other) {
  ResultPtr outcome;
  // MakelOperation overwrites its argument, so it works on a copy and the other object keeps its
  // rows. A null `other` counts as the whole table.
  if (other != nullptr && other->result_ != nullptr)
    Check(engine::znCopyResults(outcome, other->result_.get()));
  MakelOperation(operation, outcome);
  return MakeNewObject(operation, outcome);
}

void trSAB::FieldFun(int field, int function, std::vector<uint8_t>& out) {
  MakeExplicit();
  const uint8_t code = FieldType(this, field) & 0x7F;
  // Function numbers repeat from 128 on: 130 is 2, the sum. Further, 3 is the average, 4 the
  // maximum and 5 the minimum.
  const int f = function % 128;
  // Sums and averages of these three types are added up here in long double; the rest is left to
  // the engine.
  if ((code == ftReal || code == ftComp || code == ftExtended) && (f == 2 || f == 3)) {
    LongSum(field, f, out);
    return;
  }
  out.clear();
  Check(engine::znCalcKeyValues(result_.get(), engine::ColNum(static_cast<uint16_t>(field), 0),
                                static_cast<uint32_t>(f), out));
  if (f == 2 && FieldFunType(code, f) == ftComp && out.size() == 8) {
    // The engine adds whole numbers up in 64 bits and gives the sum as an 8-byte real; the
    // layer gives it as the whole number it is (ftComp).
    double sum = 0;
    std::memcpy(&sum, out.data(), 8);
    // Rounds to the nearest whole number, since a plain cast would cut 41.99 down to 41.
    const auto whole = static_cast<int64_t>(std::llround(sum));
    std::memcpy(out.data(), &whole, 8);
  }
}

// Expects an explicit result, which FieldFun has ensured. A sum comes out as 10 bytes, an average
// as an 8-byte real.
void trSAB::LongSum(int field, int function, std::vector<uint8_t>& out) {
  const uint8_t code = FieldType(this, field) & 0x7F;
  const uint32_t width = FixedTypeWidth(code);
  long double sum = 0;
  ForEachChunk(*this, result_.get(), field, width, [&](const uint8_t* values, int32_t count) {
    for (int32_t i = 0; i < count; ++i) sum += Ext(values + static_cast<size_t>(i) * width, code);
  });
  if (function == 2) {
    out.assign(10, 0);
    // Relies on the x87 long double, whose value lies in the first 10 bytes of its storage; the
    // rest is padding.
    std::memcpy(out.data(), &sum, 10);
    return;
  }
  const int32_t rows = ItemNum();
  // No rows give an average of 0 instead of a division by zero.
  const double average = rows > 0 ? static_cast<double>(sum / rows) : 0.0;
  out.assign(8, 0);
  std::memcpy(out.data(), &average, 8);
}

// --- tSAB -------------------------------------------------------------------------------------

trSAB* tSAB::MakeNewObject(int operation, ResultPtr& outcome) {
  // From 4 up the outcome goes to a new object over the same table and master, and this object
  // keeps its rows.
  if (operation < 4) return trSAB::MakeNewObject(operation, outcome);
  return new tSAB(std::move(outcome), table_, Master());
}

// Sends a condition to the method that can carry it out; what the engine can search by itself ends
// in DoSelect. For kSabUser, `first` is the test function and `second` the data handed to it.
tSAB* tSAB::Select(int operation, int condition, int field, const void* first, const void* second) {
  switch (condition) {
    case kSabSubordinate:
    case kSabSubordinateEq:
      return SubTreeSelect(operation, condition, field, static_cast<const uint8_t*>(first));
    case kSabLeaf:
    case kSabLeafEq: return BranchSelect(operation, condition, field, static_cast<const uint8_t*>(first));
    case kSabVassal:
    case kSabVassalEq: return VassalSelect(operation, condition, field, static_cast<const uint8_t*>(first));
    case kSabRepeats:
    case kSabNoRepeats:
    case kSabUnique: return gSelect(operation, condition, {field}, first, second);
    case kSabMin:
    case kSabMax: return MinMaxSelect(operation, condition, field);
    case kSabUser: {
      if (first == nullptr) core::Raise(EDBException(1, TableName()));
      tFilterProcData proc;
      proc.record.reset(BuildRec({field}));
      proc.test = reinterpret_cast<tSABUserTest>(const_cast<void*>(first));
      proc.data = const_cast<void*>(second);
      return TestSelect(operation, field, UserValueTest, &proc);
    }
    case 13:
    case 14: {
      const uint8_t type = FieldType(this, field) & 0x7F;
      // Text fields and field 0 go to the engine with the same condition; other types have to be
      // matched through their formatted text.
      if (field != 0 && type != ftAsciz && type != ftMemo)
        return MaskSelect(operation, condition, field, static_cast<const char*>(first));
      break;
    }
    default: break;
  }
  return DoSelect(operation, condition, field, first, second);
}

tSAB* tSAB::Select(int operation, tSABMask& mask) {
  const int field = mask.field_;
  const uint8_t type = FieldType(this, field) & 0x7F;
  // Values that are no text are matched through their text, as Select does.
  if (field != 0 && type != ftAsciz && type != ftMemo)
    return Select(operation, mask.condition_, field, mask.text_.c_str(), nullptr);
  engine::tTab* table = table_ != nullptr ? *table_ : nullptr;
  // The prepared search is kept in the mask and reused while the table stays the same; a mask used
  // on another table is prepared again.
  if (mask.prepared_ == nullptr || mask.prepared_->table != table) {
    mask.prepared_.reset();
    Check(engine::znPrepareSearch(mask.prepared_, table_, mask.text_.c_str(), nullptr, field, mask.condition_));
  }
  return PreparedSelect(operation, *mask.prepared_);
}

tSAB* tSAB::PreparedSelect(int operation, const engine::tPreparedSearch& condition) {
  const bool within = IsLogicAnd(operation) && result_ != nullptr;
  ResultPtr found;
  const int code = engine::znSearchPrepared(within ? result_.get() : nullptr, found, table_, !within, condition);
  Check(code);
  if (code == 1) {
    // Every row passed: this object's rows are the outcome as they stand.
    if (operation < 4) return this;
    // A new object needs rows of its own, because result_ stays with this one.
    Check(engine::znCopyResults(found, result_.get()));
    return Answer(MakeNewObject(operation, found));
  }
  // A search within the current rows already is the AND; rows found in the whole table still have
  // to be combined.
  if (!within) MakelOperation(operation, found);
  return Answer(MakeNewObject(operation, found));
}

tSAB* tSAB::DoSelect(int operation, int condition, int field, const void* first, const void* second,
                     const tCallbackError* callback) {
  // Searching the current rows is right for AND alone: OR, for instance, must also find rows
  // outside them. A whole-table object has no result to search within, so it takes the full search
  // too.
  const bool within = IsLogicAnd(operation) && result_ != nullptr;
  ResultPtr found;
  const int code =
      engine::znSearch(within ? result_.get() : nullptr, found, table_, !within, first, second, field, condition);
  // A test that raised ends the selection with its own exception.
  if (callback != nullptr && callback->error) std::rethrow_exception(callback->error);
  // Comes after the rethrow, so an engine code cannot hide the test's own exception.
  Check(code);
  if (!within) MakelOperation(operation, found);
  return Answer(MakeNewObject(operation, found));
}

// The tests cast the data pointer straight back to their own struct, so such a struct must keep
// tCallbackError at its very start.
tSAB* tSAB::TestSelect(int operation, int field, int (*test)(intptr_t, const void*), tCallbackError* data) {
  return DoSelect(operation, kEngineUser, field, reinterpret_cast<const void*>(test), data, data);
}

// Null tells the caller to work on result_, which then exists; otherwise it gets a result of the
// whole table. Either way gSelect has a real base.
ResultPtr tSAB::BeforeSelect(int operation) {
  if (result_ != nullptr && IsLogicAnd(operation)) return nullptr;
  return SelectAll(table_);
}

// Handles conditions that look at several columns together: repeats, distinct values and user
// tests on a whole row. Other conditions use just the first field.
tSAB* tSAB::gSelect(int operation, int condition, const std::vector<int>& fields, const void* first,
                    const void* second) {
  if (fields.empty()) core::Raise(EDBException(1, TableName()));
  if (condition != kSabRepeats && condition != kSabNoRepeats && condition != kSabUnique &&
      condition != kSabUser)
    return DoSelect(operation, condition, fields[0], first, second);
  // One field needs no row filter. Select does not come back here for kSabUser, so the two cannot
  // call each other endlessly.
  if (condition == kSabUser && fields.size() == 1) return Select(operation, condition, fields[0], first, second);
  std::vector<uint32_t> columns;
  for (int f : fields) columns.push_back(engine::ColNum(static_cast<uint16_t>(f), 0));
  ResultPtr fresh = BeforeSelect(operation);
  engine::tReqResult* base = fresh != nullptr ? fresh.get() : result_.get();
  ResultPtr outcome;
  if (condition == kSabUnique) {
    Check(engine::znDistinctResults(outcome, base, columns));
  } else if (condition == kSabUser) {
    if (first == nullptr) core::Raise(EDBException(1, TableName()));
    tFilterProcData proc;
    proc.record.reset(BuildRec(fields));
    proc.test = reinterpret_cast<tSABUserTest>(const_cast<void*>(first));
    proc.data = const_cast<void*>(second);
    // A lambda without captures converts to the plain function pointer the engine expects and
    // adapts the row's type.
    auto row_test = [](intptr_t data, const uint8_t* row) { return UserValueTest(data, row); };
    const int code = engine::znFilterRecords(outcome, base, columns.data(), row_test,
                                             reinterpret_cast<intptr_t>(&proc), static_cast<int>(columns.size()) - 1);
    if (proc.error) std::rethrow_exception(proc.error);
    Check(code);
  } else {
    // A missing bound does not limit.
    uint32_t least = 0, most = UINT32_MAX;
    if (first != nullptr) std::memcpy(&least, first, 4);
    if (second != nullptr) std::memcpy(&most, second, 4);
    // A group has at least one row, so a lower bound of 0 is raised to 1. Bounds of 3 and 2 then
    // select nothing.
    least = std::max<uint32_t>(least, 1);
    if (most < least)
      outcome = GetEmptyBCB(table_);
    else
      Check(engine::znDistinctResultsByCount(outcome, base, columns, least, most));
    if (condition == kSabNoRepeats) {
      ResultPtr rest;
      Check(engine::znNotResults(rest, outcome.get()));
      outcome = std::move(rest);
    }
  }
  // The combination is needed even when the current rows were the base, because the complement for
  // kSabNoRepeats reaches beyond them. With 10 rows in the table, 4 current and 3 of those
  // repeating, the complement has 7 and the AND leaves 1.
  MakelOperation(operation, outcome);
  return Answer(MakeNewObject(operation, outcome));
}

// Finds the codes that begin with the given one by a range search. For "AB" in a field of 8, the
// lower bound is "AB" filled with zeros, and the upper is "AB", eight FF bytes and a closing zero.
// A null code has no prefix and so spans the whole range.
tSAB* tSAB::SubTreeSelect(int operation, int condition, int field, const uint8_t* code) {
  const auto length = static_cast<uint16_t>(FieldLength(this, field));
  const size_t n = code != nullptr ? strnlen(reinterpret_cast<const char*>(code), length) : 0;
  std::vector<uint8_t> lower = Value(code, n, length);
  std::vector<uint8_t> upper = Value(code, n, length);
  upper.resize(std::min<size_t>(n + length, 255) + 1, 0);
  std::fill(upper.begin() + static_cast<ptrdiff_t>(n), upper.end() - 1, 0xFF);
  // The leaf and vassal forms count too, since BranchSelect passes its own condition on unchanged.
  const bool with_self = condition == kSabSubordinateEq || condition == kSabLeafEq || condition == kSabVassalEq;
  return DoSelect(operation, with_self ? 5 : 1, field, lower.data(), upper.data());
}

// Selects the codes one level below the given one. `own_only` is set when BranchSelect has found
// no service bytes; without it the two methods would call each other forever.
tSAB* tSAB::VassalSelect(int operation, int condition, int field, const uint8_t* code, bool own_only) {
  const auto length = static_cast<uint16_t>(FieldLength(this, field));
  const int n = code != nullptr ? static_cast<int>(strnlen(reinterpret_cast<const char*>(code), length)) : 0;
  if (!own_only && FindSBC(this, field) == kNoField) {
    TSubSchema* own = ApiTableDescr(this);
    TSubSchema* ref = GetRefTableDescr(GetOwnDataBase(this), FieldClass(this, field));
    if (ref != nullptr && ref != own) return BranchSelect(operation, condition, field, code);
  }
  // The subtree of a whole-table object, narrowed to one level below the code (and the code
  // itself for "or equal"), then combined with this object.
  core::Owned<tSAB> sub(new tSAB(nullptr, table_, Master()));
  sub->SubTreeSelect(1, condition == kSabVassalEq ? kSabSubordinateEq : kSabSubordinate, field, code);
  // With fewer than two free characters nothing can lie two levels down, so the subtree needs no
  // narrowing.
  if (n + 2 <= length) {
    if (const int s = FindSBC(this, field); s != kNoField) {
      // A code of 2 characters gives the bounds 4 and 251. BranchSelect computes the same pair for
      // its vassal case, so the two must stay in step.
      const uint16_t low = static_cast<uint16_t>(n + 2), high = static_cast<uint16_t>(253 - n);
      sub->DoSelect(1, 11, s, &low, &high);
    } else {
      LevelTest test;
      test.length = length;
      test.level = n;
      test.with_self = condition == kSabVassalEq;
      sub->TestSelect(1, field, CodeLevelTest, &test);
    }
  }
  // LogicOper copies the rows, so the temporary object may go away afterwards.
  return Answer(LogicOper(operation, sub.get()));
}

tSAB* tSAB::BranchSelect(int operation, int condition, int field, const uint8_t* code) {
  const auto length = static_cast<uint16_t>(FieldLength(this, field));
  const int n = code != nullptr ? static_cast<int>(strnlen(reinterpret_cast<const char*>(code), length)) : 0;
  // Where the service bytes are: this table, else the table whose main key is the field's
  // domain.
  core::Owned<tSAB> r;
  int f = field;
  int s = FindSBC(this, field);
  if (s != kNoField) {
    r.reset(new tSAB(nullptr, table_, Master()));
  } else if (tSAB* ref = GetRelTableFromName(GetOwnDataBase(this), RefTableName(this, field));
             ref != nullptr) {
    // The related table is taken into ownership here and released on return, or at once if it has
    // no service field either.
    r.reset(ref);
    f = FieldNum(ref, FieldClass(this, field));
    s = f >= 1 && f != kNoField ? FindSBC(ref, f) : kNoField;
    if (s == kNoField) r.reset();
  }
  if (r == nullptr) {
    // No service bytes anywhere: the leaves are the codes that own no other code.
    const bool leaves = condition == kSabLeaf || condition == kSabLeafEq;
    if (!leaves) return VassalSelect(operation, condition, field, code, true);
    LeafTest test;
    test.length = length;
    // The code must be given at full field width, padded like the stored values, because
    // CodeLeafTest compares all its bytes.
    if (condition == kSabLeafEq) test.self = std::string(reinterpret_cast<const char*>(code), length);
    // Owners are gathered from the whole table: a code whose subordinates are merely outside the
    // current rows must not pass for a leaf.
    ResultPtr all = SelectAll(table_);
    ForEachChunk(*this, all.get(), field, length, [&](const uint8_t* values, int32_t count) {
      for (int32_t i = 0; i < count; ++i) {
        std::string c(reinterpret_cast<const char*>(values) + static_cast<size_t>(i) * length, length);
        // OwnerCode turns the copied code into its owner's in place. If AB owns ABC and A owns AB,
        // the set holds A and AB, and ABC is the leaf. An empty owner is skipped.
        if (OwnerCode(reinterpret_cast<uint8_t*>(c.data()), length) && c[0] != 0) test.owners.insert(c);
      }
    });
    core::Owned<tSAB> sub(new tSAB(nullptr, table_, Master()));
    sub->SubTreeSelect(1, condition == kSabLeafEq ? kSabSubordinateEq : kSabSubordinate, field, code);
    sub->TestSelect(1, field, CodeLeafTest, &test);
    return Answer(LogicOper(operation, sub.get()));
  }
  r->SubTreeSelect(1, condition, f, code);
  // A code that fills the field has no room for subordinates, so there is nothing to narrow.
  if (n < length) {
    uint16_t low = 0, high = 0;
    // For a code of 2 characters the bounds are 128 to 253, 128 to 252 for "or equal", and 4 to
    // 251 for vassals.
    if (condition == kSabLeaf) low = 128, high = static_cast<uint16_t>(255 - n);
    else if (condition == kSabLeafEq) low = 128, high = static_cast<uint16_t>(254 - n);
    else low = static_cast<uint16_t>(n + 2), high = static_cast<uint16_t>(253 - n);
    r->DoSelect(1, 11, s, &low, &high);
  }
  // Row sets can be merged directly when they are rows of one table; otherwise Transfer finds this
  // table's rows through the matching field values.
  if ((FieldFlag(this, field) & kFieldMain) != 0 || r->TableHandle() == table_)
    return Answer(LogicOper(operation, r.get()));
  return Transfer(operation, field, r.get(), f);
}

tSAB* tSAB::MaskSelect(int operation, int condition, int field, const char* mask) {
  const uint8_t type = FieldType(this, field) & 0x7F;
  MaskTest test;
  test.type = type;
  uint32_t width = type == ftDate ? 10 : FieldVLength(this, field);
  // A description that gives the field no size leaves its values shown at the type's own
  // width, as a browser shows them; a width of 0 would make every value match.
  if (width == 0) width = DefaultDisplayWidth(type);
  test.width = static_cast<uint16_t>(width);
  test.extra = FieldSpec(this, field) >> 16;
  const std::string text = mask != nullptr ? mask : "";
  // An empty mask leaves test.mask null, and then only values whose text is blank pass.
  if (!text.empty()) {
    test.mask = engine::CreateTestMask(text);
    test.mask->SetCond(text, test.width, condition == 14 ? 1 : 0);
    if (test.mask->prefix_only && test.mask->prefix.empty()) {
      // A mask that every text matches keeps every row.
      ResultPtr all;
      // The null result stands for the whole table, so no value is tested: AND keeps the current
      // rows and OR gives the whole table.
      MakelOperation(operation, all);
      return Answer(MakeNewObject(operation, all));
    }
  }
  return TestSelect(operation, field, FormattedMaskTest, &test);
}

// The extreme is taken over the current rows and then searched as an equal value, so several rows
// may share it. With OR, rows outside the current ones that hold the same value come in too.
tSAB* tSAB::MinMaxSelect(int operation, int condition, int field) {
  std::vector<uint8_t> value;
  FieldFun(field, condition == kSabMin ? 5 : 4, value);
  const std::vector<uint8_t> v = Value(value.data(), value.size(), FieldLength(this, field));
  return DoSelect(operation, 2, field, v.data(), nullptr);
}

tSAB* tSAB::Transfer(int operation, int field, tSAB* other, int other_field) {
  if (other == nullptr) core::Raise(EDBException(1, TableName()));
  // Both sides must be real results, since the engine call reads them directly; `other` is changed
  // by this as well.
  MakeExplicit();
  other->MakeExplicit();
  ResultPtr found;
  if (IsLogicAnd(operation)) {
    Check(engine::znTransferRSet(found, true, result_.get(), other_field, other->result_.get(), field));
  } else {
    // Other combinations need the matches from the whole table before they are merged with the
    // current rows.
    ResultPtr all = SelectAll(table_);
    Check(engine::znTransferRSet(found, true, all.get(), other_field, other->result_.get(), field));
    MakelOperation(operation, found);
  }
  return Answer(MakeNewObject(operation, found));
}

}  // namespace dblayer
