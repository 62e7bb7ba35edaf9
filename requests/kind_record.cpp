// The record comparison kind: a field of the record compared with another field (a date and a
// time together for moments), for the orderings with an interval given as a constant or a
// parameter. Differences are computed in 64 bits or as extended reals, never in 32 bits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cellui/cellui.h"
#include "requests/field_pickers.h"
#include "requests/kind_support.h"
#include "requests/req_api.h"
#include "requests/special_kinds.h"
#include "requests/texts.h"

namespace requests {

// Keeps the records whose two fields, or two date and time pairs, stand in a chosen relation, if
// wanted by an interval. The handler lives on its request's events: PrepareRecord attaches it,
// GetRecRequest finds it by an event, and setup checks it after loading. HandleApply gathers
// types, lengths and interval values into FilterData and filters the set. When both operands lie
// in the request's table, RecordTest runs on the set directly; otherwise FilterMulti joins the
// linked tables and runs the same test on the joined rows. Load leaves its outcome in load_state_,
// which HandleSetup must consume before the comparison is used.
VT_DEFINE_CLASS(tRecordRequestHnd, core::tSObject, 0)

namespace {

// Streams of this version hold the operands as field names, which HandleSetup resolves later.
// Store writes kVersion, which holds whole paths.
constexpr uint8_t kVersionNames = 1;
constexpr uint8_t kVersion = 2;
// Limit in bytes for stored names; SetSource, a renamed parameter and Load use the same one.
constexpr size_t kNameChars = 10;
constexpr uint32_t kValuePresent = 0x100;  // a parameter's flag: 0 is a value too
constexpr int32_t kDaySeconds = 86400;
constexpr const char* kCanNotUse = "Запрос не может быть использован для данной таблицы";
// Indexed by the operation number, so the order must agree with BaseHolds.
const char* const kOperationWords[] = {"равно",  "не равно", "меньше", "меньше или равно",
                                       "больше", "больше или равно"};

// Turns a class number into a mask bit, so that a set of acceptable classes fits in one word:
// class 3 gives 8.
uint32_t ClassBit(uint8_t type_class) { return 1u << type_class; }

// Operations 2 to 5 are less, less or equal, greater, greater or equal. Equality and inequality
// take no interval.
bool IsOrdering(int operation) { return operation >= 2 && operation <= 5; }
bool TakesInterval(int kind) {
  return kind == tRecordRequestHnd::kKindInteger || kind == tRecordRequestHnd::kKindReal ||
         kind == tRecordRequestHnd::kKindDate || kind == tRecordRequestHnd::kKindTime ||
         kind == tRecordRequestHnd::kKindDateTime;
}

// The interval of one application: the amounts and whether any applies.
struct IntervalValue {
  uint8_t mode = 0;
  long double amount = 0;            // kinds 1, 2, 4
  int32_t years = 0, months = 0, days = 0, seconds = 0;  // kinds 3, 7
};

// What the per-record test needs.
struct FilterData {
  uint8_t kind = 0;
  uint8_t operation = 0;
  uint8_t text_class = 0;
  uint8_t types[4] = {};
  uint32_t lengths[4] = {};
  IntervalValue interval;
};

// Trailing spaces always go, leading ones on request: "  ab " gives "ab" or "  ab".
std::string Trim(std::string text, bool leading) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (leading) {
    const size_t first = text.find_first_not_of(' ');
    text.erase(0, first == std::string::npos ? text.size() : first);
  }
  return text;
}

// The text of a text or code value as the comparison class reads it.
std::string TextOf(const uint8_t* bytes, uint8_t type, uint32_t length, uint8_t text_class) {
  // Class 1 keeps leading spaces, but just for the zero-terminated type in the default branch; the
  // other branches fix their own trimming.
  const bool both_sides = text_class != 1;
  switch (type) {
    case dblayer::ftChar: return std::string(1, static_cast<char>(bytes[0]));
    case dblayer::ftString: {
      // The first byte is the text's length. The field's size caps it, so a larger stored count
      // cannot read past the value.
      std::string text(reinterpret_cast<const char*>(bytes + 1), std::min<uint32_t>(bytes[0], length));
      return Trim(text, true);
    }
    case dblayer::ftCode: return Trim(core::CodeToStr(bytes, length, 3), true);
    default: {
      // A text that fills its field may have no terminating zero, hence the bounded search.
      const size_t n = strnlen(reinterpret_cast<const char*>(bytes), length);
      return Trim(std::string(reinterpret_cast<const char*>(bytes), n), both_sides);
    }
  }
}

int Sign(long double v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The moment of a date and a time in seconds; a shift carries over midnight.
int64_t Moment(uint16_t date, int64_t seconds) { return int64_t{date} * kDaySeconds + seconds; }

// Years, months and days move by the calendar, then the seconds are added to the linear value,
// where they may cross midnight either way. A sign of -1 reverses the whole shift.
int64_t ShiftMoment(uint16_t date, int32_t time, const IntervalValue& d, int sign) {
  const uint16_t day = core::IncDate(date, sign * d.days, sign * d.months, sign * d.years);
  return Moment(day, int64_t{time} + int64_t{sign} * d.seconds);
}

// Whether y relates to the shifted x as the mode asks: c is y compared with shift(x) for the
// operations 2 and 3, with unshift(x) for 4 and 5.
bool IntervalHolds(int operation, uint8_t mode, int c) {
  const bool up = operation == 2 || operation == 3;
  // "Exactly" and "at least" are refused for the operations that allow equality; Correct replaces
  // those modes beforehand.
  const bool strict = operation == 2 || operation == 4;
  switch (mode) {
    case tRecordRequestHnd::kIntervalExactly: return strict && c == 0;
    case tRecordRequestHnd::kIntervalAtLeast: return strict && (up ? c >= 0 : c <= 0);
    case tRecordRequestHnd::kIntervalAtMost: return up ? c <= 0 : c >= 0;
    default: return true;
  }
}

// Takes the three-way result of x against y. An unknown operation matches nothing.
bool BaseHolds(int operation, int c) {
  switch (operation) {
    case 0: return c == 0;
    case 1: return c != 0;
    case 2: return c < 0;
    case 3: return c <= 0;
    case 4: return c > 0;
    case 5: return c >= 0;
    default: return false;
  }
}

// Returns 1 for a match, 0 for none, and -1 when the record lacks a needed field or the kind is
// unknown. The record's fields must come in operand order, starting at number 1.
int RecordTest(void* data, dblayer::tIARecord* record) {
  const auto* f = static_cast<const FilterData*>(data);
  const int count = f->kind == tRecordRequestHnd::kKindDateTime ? 4 : 2;
  // Room for 256 bytes a value, which is why HandleApply turns down texts longer than 255.
  uint8_t values[4][256];
  for (int i = 0; i < count; ++i) {
    // Clearing leaves zeros after a value shorter than the buffer.
    std::memset(values[i], 0, sizeof values[i]);
    if (i + 1 > record->FieldNum()) return -1;
    record->GetField(i + 1, values[i]);
  }
  const int op = f->operation;
  const IntervalValue& d = f->interval;
  switch (f->kind) {
    case tRecordRequestHnd::kKindInteger:
    case tRecordRequestHnd::kKindReal:
    case tRecordRequestHnd::kKindTime: {
      const long double x = dblayer::Ext(values[0], f->types[0]);
      const long double y = dblayer::Ext(values[1], f->types[1]);
      // The plain relation is tested first, and the interval can then only narrow the result.
      if (!BaseHolds(op, Sign(x - y))) return 0;
      if (d.mode == 0 || !IsOrdering(op)) return 1;
      // The shift goes from x towards y. For "less" with x = 3, y = 10 and amount 5 it gives 8,
      // and y - 8 = 2 satisfies "at least". For "greater" with x = 10 and y = 3 it gives 5, and 3
      // - 5 = -2 satisfies it too.
      const long double shifted = op <= 3 ? x + d.amount : x - d.amount;
      return IntervalHolds(op, d.mode, Sign(y - shifted)) ? 1 : 0;
    }
    case tRecordRequestHnd::kKindDate: {
      uint16_t x = 0, y = 0;
      std::memcpy(&x, values[0], 2);
      std::memcpy(&y, values[1], 2);
      if (!BaseHolds(op, Sign(static_cast<long double>(x) - y))) return 0;
      if (d.mode == 0 || !IsOrdering(op)) return 1;
      const int sign = op <= 3 ? 1 : -1;
      // Months and years differ in length, so the date itself is shifted; a difference in days
      // could not express "one month".
      const uint16_t shifted = core::IncDate(x, sign * d.days, sign * d.months, sign * d.years);
      return IntervalHolds(op, d.mode, Sign(static_cast<long double>(y) - shifted)) ? 1 : 0;
    }
    case tRecordRequestHnd::kKindDateTime: {
      uint16_t xd = 0, yd = 0;
      int32_t xt = 0, yt = 0;
      std::memcpy(&xd, values[0], 2);
      std::memcpy(&yd, values[1], 2);
      // Both dates come first and both times after them, so value 2 is the time of the first
      // moment and value 3 that of the second.
      std::memcpy(&xt, values[2], 4);
      std::memcpy(&yt, values[3], 4);
      if (!BaseHolds(op, dblayer::CompareDateTime(xd, xt, yd, yt))) return 0;
      if (d.mode == 0 || !IsOrdering(op)) return 1;
      const int64_t shifted = ShiftMoment(xd, xt, d, op <= 3 ? 1 : -1);
      const int64_t y = Moment(yd, yt);
      return IntervalHolds(op, d.mode, y < shifted ? -1 : (y > shifted ? 1 : 0)) ? 1 : 0;
    }
    case tRecordRequestHnd::kKindText:
    case tRecordRequestHnd::kKindCode: {
      int c = 0;
      // Two single characters are compared as unsigned bytes, without trimming, so a space remains
      // a value.
      if (f->text_class == 3) {
        c = Sign(static_cast<long double>(values[0][0]) - values[1][0]);
      } else {
        const std::string x = TextOf(values[0], f->types[0], f->lengths[0], f->text_class);
        const std::string y = TextOf(values[1], f->types[1], f->lengths[1], f->text_class);
        c = x.compare(y);
      }
      // Texts and codes have no interval step.
      return BaseHolds(op, c) ? 1 : 0;
    }
    default: return -1;
  }
}

// The amount of a date interval: "1 год 2 месяца"; empty when all are zero.
std::string DateAmount(int32_t years, int32_t months, int32_t days) {
  std::string text;
  auto add = [&](int32_t n, const char* one, const char* few, const char* many) {
    if (n == 0) return;
    if (!text.empty()) text += " ";
    text += std::to_string(n) + " " + PluralWord(n, one, few, many);
  };
  add(years, "год", "года", "лет");
  add(months, "месяц", "месяца", "месяцев");
  add(days, "сутки", "суток", "суток");
  return text;
}

std::string TimeAmount(int32_t seconds) {
  std::string text;
  auto add = [&](int32_t n, const char* one, const char* few, const char* many) {
    if (n == 0) return;
    if (!text.empty()) text += " ";
    text += std::to_string(n) + " " + PluralWord(n, one, few, many);
  };
  // Splits the seconds: 3725 gives 1 hour, 62 % 60 = 2 minutes and 5 seconds, "1 час 2 минуты 5
  // секунд".
  add(seconds / 3600, "час", "часа", "часов");
  add(seconds / 60 % 60, "минуту", "минуты", "минут");
  add(seconds % 60, "секунду", "секунды", "секунд");
  return text;
}

// Comparisons across linked tables ------------------------------------------------------------

// The name of the description's field n; empty when there is none.
std::string NameOf(dblayer::TSubSchema* table, int n) {
  if (table == nullptr || n < 1 || n > table->GetFieldsNumber()) return {};
  return dblayer::FieldName(table, n);
}

// A new selection table of the description over all its records, or over the set's; none
// when the table cannot be opened.
core::Owned<dblayer::TTabSelect1> OpenSelect(dblayer::TSubSchema* table, dblayer::tSAB* set) {
  dblayer::tASubd* db = table != nullptr ? dblayer::GetOwnDataBase(table) : nullptr;
  // Held as the general table type until the cast succeeds; if it fails, this owner disposes of
  // the table.
  core::Owned<dblayer::tTable> opened(
      db != nullptr ? db->GetSubNotVirtTable(table->GetSubSchemaName()) : nullptr);
  auto* select = dynamic_cast<dblayer::TTabSelect1*>(opened.get());
  if (select == nullptr) return nullptr;
  // Ownership moves to the more exact type, so the first owner must let go or the table would be
  // freed twice.
  opened.release();
  core::Owned<dblayer::TTabSelect1> owned(select);
  if (set != nullptr) dblayer::FilterTable(set, select);
  return owned;
}

// Keeps one record per combination of the fields unless one of them is unique already.
constexpr uint32_t kUniqueFields = 0xC000;
// Fewer rows here mean a smaller join later. The records left out are found again through their
// link fields at the end of FilterMulti.
void KeepDistinct(dblayer::TTabSelect1* table, dblayer::TSubSchema* schema,
                  const std::vector<int>& fields) {
  std::string names;
  for (int f : fields) {
    // One unique field makes every combination unique, so no distinct selection is needed, even if
    // other names were already collected.
    if ((dblayer::FieldFlag(schema, f) & kUniqueFields) != 0) return;
    if (!names.empty()) names += ';';
    names += NameOf(schema, f);
  }
  if (!names.empty()) dblayer::DistinctSelect(table, names);
}

// Narrows the set to the records for which the test holds on some combination of the
// operands' linked records. Each operand whose path leaves the table gets a chain of its
// linked tables, narrowed both ways along the links so that only records on a whole path
// stay; the request's table takes part once per combination of its link fields. The rows of
// the join of all of them are tested, and every record whose link fields equal those of a
// passing row is kept. False when a table of a path cannot be opened.
bool FilterMulti(SetPtr& set, dblayer::TSubSchema* own, const dblayer::PTransInfo* paths, int count,
                 FilterData& filter) {
  // The link fields of the request's table, without repeats.
  std::vector<int> keys;
  for (int i = 0; i < count; ++i) {
    // For an operand inside the request's table this is the compared field itself, so its value
    // becomes part of the combination and is not lost when repeats are dropped.
    const int field = paths[i]->steps.front().outgoing;
    if (std::find(keys.begin(), keys.end(), field) == keys.end()) keys.push_back(field);
  }
  std::string key_names;
  // A zero follows each name, and the last one is removed below. There is at least one key because
  // at least two operands are passed.
  for (int f : keys) key_names += NameOf(own, f) + std::string(1, '\0');
  key_names.pop_back();
  core::Owned<dblayer::TTabSelect1> start = OpenSelect(own, set.get());
  if (start == nullptr) return false;
  KeepDistinct(start.get(), own, keys);

  // Each operand's chain, one table per step after the first.
  std::vector<std::vector<core::Owned<dblayer::TTabSelect1>>> chains(static_cast<size_t>(count));
  // The table for step k sits at chain[k - 1], as step 0 is the request's table and is shared by
  // the operands.
  for (int i = 0; i < count; ++i) {
    const auto& steps = paths[i]->steps;
    auto& chain = chains[static_cast<size_t>(i)];
    dblayer::TTabSelect1* previous = start.get();
    for (size_t k = 1; k < steps.size(); ++k) {
      core::Owned<dblayer::TTabSelect1> table = OpenSelect(steps[k].table, nullptr);
      if (table == nullptr) return false;
      // Keeps the records of step k whose incoming field matches an outgoing value among the
      // records kept one step earlier.
      table->TransferPrim(kOpAnd, NameOf(steps[k - 1].table, steps[k - 1].outgoing), previous,
                          NameOf(steps[k].table, steps[k].incoming));
      previous = table.get();
      chain.push_back(std::move(table));
    }
    // Back from the end: an earlier table keeps only records that lead on.
    for (size_t k = chain.size(); k-- > 1;)
      chain[k - 1]->TransferPrim(kOpAnd, NameOf(steps[k + 1].table, steps[k + 1].incoming),
                                 chain[k].get(), NameOf(steps[k].table, steps[k].outgoing));
    // Runs after both narrowing passes. For the join only the two link fields count, so records
    // that repeat both add nothing.
    for (size_t k = 1; k < steps.size(); ++k)
      KeepDistinct(chain[k - 1].get(), steps[k].table, {steps[k].incoming, steps[k].outgoing});
  }

  // The join: the request's table, then each operand's chain joined on from it.
  dblayer::TTabSelect1* base = start.get();
  core::Owned<dblayer::tJoiner> joiner(new dblayer::tJoiner(start.release()));
  std::vector<std::pair<engine::tTableHandle, int>> columns;
  for (int i = 0; i < count; ++i) {
    const auto& steps = paths[i]->steps;
    // Makes the next chain start at the request's table again; otherwise it would be joined to the
    // end of the former chain.
    joiner->ResetLastTable();
    auto& chain = chains[static_cast<size_t>(i)];
    for (size_t k = 1; k < steps.size(); ++k)
      joiner->AddTable(chain[k - 1].release(), NameOf(steps[k - 1].table, steps[k - 1].outgoing),
                       true, NameOf(steps[k].table, steps[k].incoming));
    // The operand's value is the outgoing field of the last step. A path of one step adds no
    // table, so the last table is then the request's own.
    columns.emplace_back(joiner->LastTable()->TableHandle(), steps.back().outgoing);
  }
  // Column count + 1 carries the record number of the request's table. It must come after the
  // operands, because RecordTest reads them from column 1 on.
  columns.emplace_back(base->TableHandle(), 0);
  dblayer::tJoinResult* join = joiner->JoinResult();
  join->ClearAccessFields();
  for (const auto& [handle, field] : columns)
    join->AddAccessField(join->fnFromIndex(handle, field));
  join->OpenAccess();
  join->SetAccessVirtualParms(1, 0x8000);
  std::vector<uint32_t> kept;
  const int32_t rows = join->ItemsCount();
  for (int32_t row = 1; row <= rows; ++row) {
    join->ItemGet(row);
    dblayer::tIARecord* record = join->AccessRecord();
    // Just 1 counts as a match; 0 and -1 both drop the row.
    if (RecordTest(&filter, record) == 1)
      kept.push_back(static_cast<uint32_t>(record->GetAsIntegerByNumber(count + 1)));
  }
  join->CloseAccess();
  // One record can appear in several joined rows, so its number may have been collected more than
  // once.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());

  // The records of the set whose link fields equal those of a kept record.
  core::Owned<dblayer::TTabSelect1> passed = OpenSelect(own, nullptr);
  core::Owned<dblayer::TTabSelect1> narrowed = OpenSelect(own, set.get());
  if (passed == nullptr || narrowed == nullptr) return false;
  dblayer::RestrictToNumbers(passed.get(), kept);
  dblayer::SelectKeyIn(narrowed.get(), passed.get(), key_names, dblayer::tKeyInParams{});
  set.reset(dblayer::DBTableToRel(narrowed.get()));
  return set != nullptr;
}

// Ignores other kinds and requests that already have a handler. The new object is not kept here:
// its constructor ties it to the request's events, among them the closing one.
void PrepareRecord(core::tEventCall& call) {
  auto* e = static_cast<tEvent_PrepareUserReq*>(call.Data);
  if (e->Request == nullptr || e->Request->Kind() != kKindRecord) return;
  if (GetRecRequest(e->Request) == nullptr) new tRecordRequestHnd(e->Request);
}

}  // namespace

// The top bit of the type is masked off. Types outside the list get kClassNone and cannot be
// compared.
uint8_t GetTypeClass(uint8_t type) {
  switch (type & 0x7F) {
    case 9: case 10: case 11: case 12: case 13: return kClassInteger;
    case 14: case 15: case 16: case 17: case 18: return kClassReal;
    case dblayer::ftDate: return kClassDate;
    case dblayer::ftTime: return kClassTime;
    case dblayer::ftAsciz: case dblayer::ftChar: case dblayer::ftString: return kClassText;
    case dblayer::ftCode: return kClassCode;
    default: return kClassNone;
  }
}

// Picks the Russian plural form: 21 takes one, 103 takes few, 12 and 0 take many. The teens are
// checked first, since their last digit would otherwise mislead.
const char* PluralWord(int64_t n, const char* one, const char* few, const char* many) {
  const int64_t last_two = (n < 0 ? -n : n) % 100;
  const int64_t last = last_two % 10;
  if (last_two >= 11 && last_two <= 19) return many;
  if (last == 1) return one;
  if (last >= 2 && last <= 4) return few;
  return many;
}

tRecordRequestHnd::tRecordRequestHnd(tUserReq* request) : request_(request) { InstallHandlers(); }

// Called by the constructor and again after a load, when the request is known. The request must
// not be null.
void tRecordRequestHnd::InstallHandlers() {
  using H = core::tEventHandler;
  core::TObject* r = request_;
  core::InstallEventHandler(r, core::kEvClose, H::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(r, core::kEvStoreAttached, H::Of<&tSObject::StoreSelf>(this));
  core::InstallEventHandler(r, kEvUserReqInit, H::Of<&tRecordRequestHnd::HandleInit>(this));
  core::InstallEventHandler(r, kEvUserReqCopy, H::Of<&tRecordRequestHnd::HandleCopy>(this));
  core::InstallEventHandler(r, kEvUserReqApply, H::Of<&tRecordRequestHnd::HandleApply>(this));
  core::InstallEventHandler(r, kEvUserReqText, H::Of<&tRecordRequestHnd::HandleText>(this));
  core::InstallEventHandler(r, kEvUserReqReCalc, H::Of<&tRecordRequestHnd::HandleReCalc>(this));
  core::InstallEventHandler(r, kEvUserReqSetup, H::Of<&tRecordRequestHnd::HandleSetup>(this));
  core::InstallEventHandler(r, kEvGetRecord, H::Of<&tRecordRequestHnd::HandleGet>(this));
  core::InstallEventHandler(r, kEvUserReqCanChange,
                            H::Of<&tRecordRequestHnd::HandleCanChange>(this));
}

// Operands count from 1 to 4. A field of -1 is accepted: the path then exists but has no type, and
// Correct rejects it for an operand that is in use.
void tRecordRequestHnd::SetOperandField(int i, int field) {
  dblayer::PTransInfo path = dblayer::NewTransInfo(1);
  path->steps[0].table = request_ != nullptr ? request_->GetTable() : nullptr;
  path->steps[0].outgoing = static_cast<int16_t>(field);
  paths_[i - 1] = std::move(path);
}

// The compared field is the outgoing field of the path's last step; -1 means there is no such
// operand.
int tRecordRequestHnd::OperandField(int i) const {
  if (i < 1 || i > 4 || paths_[i - 1] == nullptr || paths_[i - 1]->steps.empty()) return -1;
  return paths_[i - 1]->steps.back().outgoing;
}

// Gives 0 when the operand, its table or its field is missing, which GetTypeClass maps to no
// class.
uint8_t tRecordRequestHnd::OperandType(int i) const {
  const int field = OperandField(i);
  if (field < 1) return 0;
  dblayer::TSubSchema* table = paths_[i - 1]->steps.back().table;
  if (table == nullptr || field > table->GetFieldsNumber()) return 0;
  return dblayer::FieldType(table, field) & 0x7F;
}

uint32_t tRecordRequestHnd::OperandLen(int i) const {
  const int field = OperandField(i);
  if (field < 1) return 0;
  dblayer::TSubSchema* table = paths_[i - 1]->steps.back().table;
  if (table == nullptr || field > table->GetFieldsNumber()) return 0;
  // The size follows from the type and the low 16 bits of the field's specification.
  return dblayer::fSizeOf(OperandType(i), dblayer::FieldSpec(table, field) & 0xFFFF);
}

// The operand index starts at 1. Names longer than 10 bytes are cut, so later lookups use the cut
// form.
void tRecordRequestHnd::SetSource(int i, uint8_t source, std::string_view name) {
  sources_[i - 1] = source;
  param_names_[i - 1] = std::string(name.substr(0, kNameChars));
}

// Slots 0 to 3 hold years, months, days and seconds. An integer amount uses slot 0 and a time
// amount slot 3. The slot number is not checked.
void tRecordRequestHnd::SetConstant(int slot, int32_t value) {
  std::memcpy(constants_ + 4 * slot, &value, 4);
}

int32_t tRecordRequestHnd::Constant(int slot) const {
  int32_t value = 0;
  std::memcpy(&value, constants_ + 4 * slot, 4);
  return value;
}

// The real amount shares the bytes of the integer slots: its 10 bytes cover slots 0 and 1 and half
// of slot 2, so setting one form overwrites the other.
void tRecordRequestHnd::SetRealConstant(long double value) {
  std::memset(constants_, 0, 10);
  std::memcpy(constants_, &value, 10);
}

void tRecordRequestHnd::Reset() {
  mode_ = kIntervalNone;
  for (int i = 0; i < 4; ++i) {
    param_names_[i].clear();
    names_[i].clear();
    sources_[i] = kSourceConstant;
    paths_[i].reset();
  }
  std::memset(constants_, 0, sizeof constants_);
  operation_ = 0;
  // Must precede CheckCompareType, which never leaves the date-time kind for another valid one.
  kind_ = kKindInvalid;
  if (request_ == nullptr) return;
  dblayer::TSubSchema* table = request_->GetTable();
  // The default comparison sets the first usable field against itself, so both operands agree in
  // type. Secret fields and types without a class are passed over.
  if (table != nullptr) {
    for (int n = 1; n <= table->GetFieldsNumber(); ++n) {
      if (GetTypeClass(dblayer::FieldType(table, n)) == kClassNone || SecretField(table, n)) continue;
      SetOperandField(1, n);
      // The second operand gets a path of its own, so that a later change to one leaves the other
      // alone.
      paths_[1] = dblayer::CopyTransInfo(paths_[0].get());
      break;
    }
  }
  CheckCompareType();
  load_state_ = 0;
}

// Derives the kind from the operands' classes. The date-time kind is just confirmed or rejected,
// because two dates alone cannot show that times are wanted.
void tRecordRequestHnd::CheckCompareType() {
  uint8_t classes[4];
  for (int i = 0; i < 4; ++i)
    classes[i] = paths_[i] != nullptr ? GetTypeClass(OperandType(i + 1)) : 0xFF;
  auto is = [&](int i, uint8_t c) { return classes[i] == 0xFF || classes[i] == c; };
  if (kind_ == kKindDateTime) {
    if (!(is(0, kClassDate) && is(1, kClassDate) && is(2, kClassTime) && is(3, kClassTime)))
      kind_ = kKindInvalid;
    return;
  }
  auto numeric = [&](int i) { return is(i, kClassInteger) || is(i, kClassReal); };
  if (numeric(0) && numeric(1))
    kind_ = is(0, kClassInteger) && is(1, kClassInteger) ? kKindInteger : kKindReal;
  else if (is(0, kClassText) && is(1, kClassText))
    kind_ = kKindText;
  else if (is(0, kClassTime) && is(1, kClassTime))
    kind_ = kKindTime;
  else if (is(0, kClassDate) && is(1, kClassDate))
    kind_ = kKindDate;
  else if (is(0, kClassCode) && is(1, kClassCode))
    kind_ = kKindCode;
  else
    kind_ = kKindInvalid;
}

// A parameter that is missing or of an unsuitable class is dropped, and its slot falls back to the
// stored constant. The result is true in both cases, so the request itself remains usable.
bool tRecordRequestHnd::CheckParam(int i, uint32_t classes) {
  const uint8_t source = sources_[i - 1];
  if (source == kSourceConstant) return true;
  tRootReq* root = request_ != nullptr ? request_->GetRoot() : nullptr;
  uint8_t type = 0;
  if (source == kSourceParam && root != nullptr && root->ParamRec() != nullptr) {
    const int n = root->ParamRec()->FieldFromName(param_names_[i - 1]);
    if (n > 0) type = root->ParamRec()->FieldType(n) & 0x7F;
  } else if (source == kSourceGParam && root != nullptr && root->GParam()) {
    type = static_cast<uint8_t>(root->GParam().Ask(project::kGpType, param_names_[i - 1]).Number);
  }
  // Type 0 means the parameter was not found.
  if (type != 0 && (classes & ClassBit(GetTypeClass(type))) != 0) return true;
  param_names_[i - 1].clear();
  sources_[i - 1] = kSourceConstant;
  return true;
}

// Repairs what can be repaired and returns false for the rest. Order matters: paths first, then
// operation and mode, then the kind, since the parameter checks depend on the kind.
bool tRecordRequestHnd::Correct() {
  if (request_ == nullptr) return true;
  dblayer::TSubSchema* own = request_->GetTable();
  for (int i = 0; i < 4; ++i) {
    if (paths_[i] == nullptr || paths_[i]->steps.empty()) continue;
    if (paths_[i]->steps.front().table == own) continue;
    // The first two operands are always needed, the other two just for moments; a foreign path
    // left in those is discarded for the other kinds.
    if (i < 2 || kind_ == kKindDateTime) return false;
    paths_[i].reset();
  }
  if (operation_ > 5 || mode_ > kIntervalAtMost) return false;
  // IntervalHolds refuses "exactly" and "at least" when equality is allowed, so "exactly" becomes
  // "at most" and "at least" becomes no interval.
  if (operation_ == 3 || operation_ == 5) {
    if (mode_ == kIntervalExactly) mode_ = kIntervalAtMost;
    else if (mode_ == kIntervalAtLeast) mode_ = kIntervalNone;
  }
  CheckCompareType();
  if (kind_ == kKindInvalid) return false;
  if (operation_ <= 1 || kind_ == kKindText || kind_ == kKindCode) return true;
  const uint32_t integer = ClassBit(kClassInteger);
  // Integer parameters suit the integer and date kinds, a real amount takes either number class,
  // and a time amount needs a time.
  uint32_t first = kind_ == kKindReal ? (integer | ClassBit(kClassReal)) : integer;
  if (kind_ == kKindTime) first = ClassBit(kClassTime);
  CheckParam(1, first);
  if (kind_ == kKindDate || kind_ == kKindDateTime) {
    CheckParam(2, integer);
    CheckParam(3, integer);
  }
  if (kind_ == kKindDateTime) CheckParam(4, ClassBit(kClassTime));
  return true;
}

// Resets before raising, so the handler does not keep the unusable comparison.
void tRecordRequestHnd::RaiseCanNotUse() {
  Reset();
  core::RaiseLogged(kCanNotUse);
}

void tRecordRequestHnd::HandleInit(core::tEventCall&) {
  load_state_ = 0;
  for (auto& path : paths_) path.reset();
  Reset();
}

// The event is passed on first. A handler already on the target is reused, which avoids two
// answering for one request.
void tRecordRequestHnd::HandleCopy(core::tEventCall& call) {
  core::PassEvent(call);
  tUserReq* target = *static_cast<tUserReq**>(call.Data);
  if (target == nullptr) return;
  tRecordRequestHnd* copy = GetRecRequest(target);
  if (copy == nullptr) copy = new tRecordRequestHnd(target);
  for (int i = 0; i < 4; ++i) {
    // Paths are copied in depth, because both requests change their own.
    copy->paths_[i] = dblayer::CopyTransInfo(paths_[i].get());
    copy->param_names_[i] = param_names_[i];
    copy->sources_[i] = sources_[i];
    // Names serve just to finish a load, so the copy starts without them and with a clean load
    // state.
    copy->names_[i].clear();
  }
  copy->operation_ = operation_;
  copy->mode_ = mode_;
  copy->kind_ = kind_;
  std::memcpy(copy->constants_, constants_, sizeof constants_);
  copy->load_state_ = 0;
}

// Finishes a load or rechecks a live request. State 1 means field names still to be resolved, 255
// a path that could not be read, 0 an ordinary check.
void tRecordRequestHnd::HandleSetup(core::tEventCall&) {
  bool fits = true;
  if (load_state_ == 1) {
    dblayer::TSubSchema* own = request_ != nullptr ? request_->GetTable() : nullptr;
    for (int i = 1; i <= 4; ++i) {
      if (names_[i - 1].empty()) continue;
      // A name the table no longer has gives -1, and Correct then finds no kind for it.
      const int field = own != nullptr ? own->FindField(names_[i - 1]) : -1;
      SetOperandField(i, field);
      names_[i - 1].clear();
    }
    fits = Correct();
  } else if (load_state_ == 255) {
    fits = false;
  } else if (!Correct()) {
    // In this branch the request falls back to the default comparison and is not marked invalid.
    Reset();
  }
  // A comparison with a secret field would tell its values: it never fits.
  for (const auto& path : paths_)
    if (path != nullptr)
      for (const dblayer::TransStep& step : path->steps)
        if (SecretField(step.table, step.outgoing) || SecretField(step.table, step.incoming)) fits = false;
  // Cleared before either exit, so a second setup does not treat the request as freshly loaded.
  load_state_ = 0;
  if (fits) return;
  // A request stored for another table: the tree opens without it instead of failing whole.
  Reset();
  if (request_ != nullptr) {
    request_->SetFlags(request_->Flags() | kRfInvalid);
    dblayer::NotifyInvalid(request_->GetRoot(), kCanNotUse);
  }
}

void tRecordRequestHnd::HandleApply(core::tEventCall& call) {
  auto* e = static_cast<tEvent_UserReqApply*>(call.Data);
  // Failure is assumed from the start, so the plain returns below report an error without setting
  // it.
  e->Error = 1;
  if (kind_ == kKindInvalid || request_ == nullptr) return;
  dblayer::TSubSchema* table = request_->GetTable();
  int combine = kOpAnd;
  // The owner's operation matters when there is a set to combine with; a fresh set is simply
  // narrowed.
  if (e->Set != nullptr && request_->Owner() != nullptr) combine = request_->Owner()->Operation();
  if (e->Set == nullptr) e->Set = AllRecords(table);
  if (e->Set == nullptr) return;
  const int count = kind_ == kKindDateTime ? 4 : 2;
  for (int i = 0; i < count; ++i) {
    if (paths_[i] == nullptr || paths_[i]->steps.empty()) {
      // With an operand missing the comparison filters nothing and reports success.
      e->Error = 0;
      e->Result = 1;
      return;
    }
  }
  FilterData filter;
  filter.kind = kind_;
  filter.operation = operation_;
  // A mode left over from another operation or kind must not take effect, so it is dropped here.
  filter.interval.mode = IsOrdering(operation_) && TakesInterval(kind_) ? mode_ : static_cast<uint8_t>(kIntervalNone);
  std::vector<int> fields;
  bool one_table = true;
  bool same = true;
  for (int i = 0; i < count; ++i) {
    filter.types[i] = OperandType(i + 1);
    filter.lengths[i] = OperandLen(i + 1);
    fields.push_back(OperandField(i + 1));
    if (paths_[i]->steps.size() != 1) one_table = false;
  }
  // Fields are compared by number, which means something just within one table. For moments the
  // dates and the times must both coincide.
  same = one_table && fields[0] == fields[1] && (count == 2 || fields[2] == fields[3]);
  if (kind_ == kKindText || kind_ == kKindCode) {
    const uint8_t a = filter.types[0], b = filter.types[1];
    // Class 3 compares single bytes and class 1 keeps leading spaces of zero-terminated texts; the
    // other two trim both ends.
    filter.text_class = a == dblayer::ftCode && b == dblayer::ftCode ? 21
                        : a == dblayer::ftChar && b == dblayer::ftChar ? 3
                        : a == dblayer::ftAsciz || b == dblayer::ftAsciz ? 1
                                                                          : 6;
    // Lengths outside 1 to 255 end in an error, since the test's buffers hold 256 bytes.
    if (filter.lengths[0] == 0 || filter.lengths[1] == 0 || filter.lengths[0] > 255 ||
        filter.lengths[1] > 255)
      return;
  }
  if (filter.interval.mode != kIntervalNone) {
    // Interval values: constants, or parameters read now.
    tRootReq* root = request_->GetRoot();
    bool from_param = false;
    bool present = false;
    // Leaves out unchanged for a constant, so callers put the constant there first. False means
    // the parameter is missing or of the wrong class, and the whole request then fails.
    auto read = [&](int i, bool real, long double& out) -> bool {
      const uint8_t source = sources_[i - 1];
      if (source == kSourceConstant) return true;
      from_param = true;
      if (root == nullptr) return false;
      uint8_t type = 0;
      const void* address = nullptr;
      uint32_t flags = 0;
      if (source == kSourceParam) {
        dblayer::tIARecord* rec = root->ParamRec();
        const int n = rec != nullptr ? rec->FieldFromName(param_names_[i - 1]) : -1;
        if (n < 1) return false;
        type = rec->FieldType(n) & 0x7F;
        address = rec->GetFieldAddr(n);
        flags = dblayer::FieldFlag(rec, n);
      } else {
        const project::tGParamProc& gp = root->GParam();
        if (!gp) return false;
        type = static_cast<uint8_t>(gp.Ask(project::kGpType, param_names_[i - 1]).Number);
        address = gp.Ask(project::kGpAddress, param_names_[i - 1]).Address;
        flags = static_cast<uint32_t>(gp.Ask(project::kGpFlags, param_names_[i - 1]).Number);
      }
      const uint8_t cls = GetTypeClass(type);
      const bool fits = cls == kClassInteger || cls == kClassTime || (real && cls == kClassReal);
      if (!fits) return false;
      // A parameter without an address counts as 0; the flag checked next tells whether that zero
      // was really given.
      out = address != nullptr ? dblayer::Ext(address, type) : 0;
      if ((flags & kValuePresent) != 0) present = true;
      return true;
    };
    IntervalValue& d = filter.interval;
    if (kind_ == kKindDate || kind_ == kKindDateTime) {
      // Starts from the constants, so years may come from a parameter while months remain fixed.
      long double parts[4] = {static_cast<long double>(Constant(0)), static_cast<long double>(Constant(1)),
                              static_cast<long double>(Constant(2)), static_cast<long double>(Constant(3))};
      for (int i = 1; i <= (kind_ == kKindDateTime ? 4 : 3); ++i)
        if (!read(i, false, parts[i - 1])) return;
      d.years = static_cast<int32_t>(parts[0]);
      d.months = static_cast<int32_t>(parts[1]);
      d.days = static_cast<int32_t>(parts[2]);
      d.seconds = kind_ == kKindDateTime ? static_cast<int32_t>(parts[3]) : 0;
      // Parameters that were never filled in mean no interval. A zero marked as present, or any
      // part other than zero, keeps it.
      if (from_param && !present && d.years == 0 && d.months == 0 && d.days == 0 && d.seconds == 0)
        d.mode = kIntervalNone;
    } else {
      if (kind_ == kKindReal) {
        long double value = 0;
        std::memcpy(&value, constants_, 10);
        d.amount = value;
      } else {
        // A time amount is stored in the seconds slot, an integer one in slot 0.
        d.amount = Constant(kind_ == kKindTime ? 3 : 0);
      }
      if (!read(1, kind_ == kKindReal, d.amount)) return;
      if (from_param && !present && d.amount == 0) d.mode = kIntervalNone;
    }
  }
  SetPtr aside;
  // For an operation other than And the test must see all records, not just those already in the
  // set. The former set is put aside and combined afterwards: with Or, {1, 2} and matches {2, 5}
  // give {1, 2, 5}.
  if (combine != kOpAnd) {
    aside = std::move(e->Set);
    e->Set = AllRecords(table);
    if (e->Set == nullptr) {
      e->Set = std::move(aside);
      return;
    }
  }
  if (same) {
    // A field compared with itself: equal everywhere.
    if (operation_ == 1 || operation_ == 2 || operation_ == 4) dblayer::MakeEmpty(e->Set.get());
  } else if (one_table) {
    // The filter is a local object and is read through its address during this call.
    dblayer::tSABUserTest test = RecordTest;
    e->Set->gSelect(kOpAnd, kOpUser, fields, reinterpret_cast<const void*>(test), &filter);
  } else if (!FilterMulti(e->Set, table, paths_, count, filter)) {
    // The caller's set is put back before the failure is reported.
    if (aside != nullptr) e->Set = std::move(aside);
    return;
  }
  if (aside != nullptr) {
    aside->LogicOper(combine, e->Set.get());
    e->Set = std::move(aside);
  }
  e->Result = 1;
  e->Error = 0;
}

// The start request goes out at most once, however many of the used slots take a global parameter.
void tRecordRequestHnd::HandleReCalc(core::tEventCall&) {
  const int count = kind_ == kKindDateTime ? 4 : 2;
  bool global = false;
  for (int i = 0; i < count; ++i) global = global || sources_[i] == kSourceGParam;
  tRootReq* root = request_ != nullptr ? request_->GetRoot() : nullptr;
  if (global && root != nullptr && root->GParam()) root->GParam().Ask(project::kGpStart);
}

std::string tRecordRequestHnd::IntervalText() const {
  if (mode_ == kIntervalNone) return "на произвольное значение";
  std::string value;
  // A nonzero source means a parameter. Date kinds look at the slots they use, the others at the
  // first slot alone.
  const bool by_param = kind_ == kKindDate || kind_ == kKindDateTime
                            ? (sources_[0] | sources_[1] | sources_[2] |
                               (kind_ == kKindDateTime ? sources_[3] : 0)) != 0
                            : sources_[0] != 0;
  if (by_param) {
    if (kind_ == kKindDate || kind_ == kKindDateTime) {
      value = std::string(1, kMarkNext) + "значение/параметры";
    } else {
      value = std::string(1, kMarkNext) +
              (sources_[0] == kSourceParam ? "параметр запроса" : "параметр") + kMarkNext +
              param_names_[0];
    }
  } else {
    std::string amount;
    switch (kind_) {
      case kKindInteger: amount = std::to_string(Constant(0)); break;
      case kKindReal: {
        long double v = 0;
        std::memcpy(&v, constants_, 10);
        amount = core::Format("%.15Lg", v);
        break;
      }
      case kKindDate: {
        amount = DateAmount(Constant(0), Constant(1), Constant(2));
        // A zero interval still needs a text, because DateAmount leaves out zero parts.
        if (amount.empty()) amount = "0 суток";
        break;
      }
      case kKindTime: {
        amount = TimeAmount(Constant(3));
        if (amount.empty()) amount = "0 секунд";
        break;
      }
      default: {
        // Either half may be empty, so the joining space can end up at an edge and is trimmed
        // below.
        amount = DateAmount(Constant(0), Constant(1), Constant(2)) + " " + TimeAmount(Constant(3));
        while (!amount.empty() && amount.back() == ' ') amount.pop_back();
        while (!amount.empty() && amount.front() == ' ') amount.erase(0, 1);
        if (amount.empty()) amount = "0 суток";
      }
    }
    value = std::string(1, kMarkNext) + amount;
    if (kind_ == kKindInteger || kind_ == kKindReal || kind_ == kKindTime)
      value = std::string(1, kMarkNext) + "значение" + value;
  }
  const char* prefix = mode_ == kIntervalExactly ? "на"
                       : mode_ == kIntervalAtLeast ? "не менее чем на"
                                                    : "не более чем на";
  return prefix + value;
}

// Appends to the text already present. The marks divide it into segments, and the closing mark
// stays last so that further parts can be attached.
void tRecordRequestHnd::HandleText(core::tEventCall& call) {
  std::string& text = *static_cast<std::string*>(call.Data);
  if (request_ != nullptr && request_->Path() != nullptr)
    text += "для свойства [" + request_->PathName() + "]";
  std::string head = std::string(1, kMarkOpen) + (kind_ == kKindDateTime ? "дата-время" : "поле");
  // An open segment is continued: its closing mark goes, and the head begins with the next mark in
  // place of the opening one.
  if (!text.empty() && text.back() == kMarkClose) {
    text.pop_back();
    head[0] = kMarkNext;
  }
  auto operand = [&](int i) -> std::string {
    const int field = OperandField(i);
    if (field < 1) return "<нет>";
    dblayer::TSubSchema* table = paths_[i - 1]->steps.back().table;
    std::string name = table != nullptr && field <= table->GetFieldsNumber()
                           ? dblayer::FieldName(table, field)
                           : "<нет>";
    if (paths_[i - 1]->steps.size() > 1) {
      // A temporary request turns the operand's path into a readable name; it gets a copy of the
      // path, so the operand keeps its own.
      tRequest probe;
      probe.SetUpTransfer(dblayer::CopyTransInfo(paths_[i - 1].get()));
      const std::string path = probe.PathName();
      if (!path.empty()) name += " [" + path + "]";
    }
    return name;
  };
  const char* word = operation_ <= 5 ? kOperationWords[operation_] : "";
  text += head;
  text += kMarkNext;
  if (kind_ == kKindDateTime) {
    // Operands 1 and 3 form the first moment, 2 and 4 the second, so the order here is 1, 3, 2, 4.
    text += operand(1) + kMarkClose + "-" + kMarkOpen + operand(3) + kMarkNext + word + kMarkNext +
            operand(2) + kMarkClose + "-" + kMarkOpen + operand(4) + kMarkClose;
  } else {
    // Russian grammar: "меньше" and "больше" take "поля", while phrases ending in "равно" take
    // "полю".
    const char* field_word = operation_ == 2 || operation_ == 4 ? "поля" : "полю";
    text += operand(1) + kMarkNext + word + kMarkClose + field_word + kMarkOpen + operand(2) +
            kMarkClose;
  }
  const bool interval_part = IsOrdering(operation_) && kind_ != kKindText && kind_ != kKindCode &&
                             !(mode_ == kIntervalExactly && (operation_ == 3 || operation_ == 5));
  if (interval_part) {
    // Replaces the final closing mark, so the interval joins the same segment and closes it again.
    text.back() = kMarkNext;
    text += IntervalText() + kMarkClose;
  }
}

// Called before a parameter of the request is changed or deleted. Other handlers answer first, and
// a refusal from them is final.
void tRecordRequestHnd::HandleCanChange(core::tEventCall& call) {
  core::PassEvent(call);
  auto* e = static_cast<tEvent_CanChangeParam*>(call.Data);
  if (e->Result == 0) return;
  int slot = -1;
  for (int i = 0; i < 4 && slot < 0; ++i)
    if (sources_[i] != kSourceConstant && param_names_[i] == e->Name) slot = i;
  if (slot < 0) return;
  // A mere question about use is answered with 0, and nothing is changed.
  if (e->Mode == kParamUsed) {
    e->Result = 0;
    return;
  }
  bool allowed = e->Mode == kParamChange;
  if (allowed) {
    const uint32_t integer = ClassBit(kClassInteger);
    // The acceptable classes match those in Correct, so a change approved here is not undone at
    // the next check.
    uint32_t classes = integer;
    if (slot == 0) {
      classes = kind_ == kKindReal ? (integer | ClassBit(kClassReal))
                : kind_ == kKindTime ? ClassBit(kClassTime)
                                     : integer;
    } else if (slot == 3) {
      classes = ClassBit(kClassTime);
    }
    allowed = (classes & ClassBit(GetTypeClass(e->NewType))) != 0;
  }
  if (!allowed) {
    const char* text = e->Mode == kParamDelete
                           ? "Удаляемый параметр используется в запросе. Продолжить?"
                           : "Изменяемый параметр используется в запросе. Продолжить?";
    if (core::MessageBox(text, cellui::mfConfirmation | cellui::mfOKButton |
                                   cellui::mfCancelButton) != cellui::cmOK) {
      e->Result = 0;
      return;
    }
    // After consent the slot falls back to its constant, since the parameter no longer fits.
    param_names_[slot].clear();
    sources_[slot] = kSourceConstant;
    return;
  }
  // Cut like the names in SetSource, so that later lookups compare equal forms.
  param_names_[slot] = e->NewName.substr(0, kNameChars);
}

// Answers GetRecRequest by writing its own address into the caller's variable.
void tRecordRequestHnd::HandleGet(core::tEventCall& call) {
  *static_cast<tRecordRequestHnd**>(call.Data) = this;
  call.Handled = true;
}

// The order of the fields must stay the same as in Load. Four paths are written whatever the kind.
void tRecordRequestHnd::Store(core::tStream& s) {
  const int32_t start = core::PrepareDataWrite(s);
  s.WriteU8(operation_);
  s.WriteU8(kind_);
  for (const auto& path : paths_) dblayer::WriteTransInfo(s, path.get());
  s.WriteU8(mode_);
  s.WriteRaw(constants_, sizeof constants_);
  for (const std::string& name : param_names_) kinds::WriteShort(s, name);
  s.WriteRaw(sources_, sizeof sources_);
  core::StoreObjectRef(s, request_);
  core::CommitDataWrite(s, start, kVersion);
}

// Reads either known version; a block of another version is skipped whole. The operands are not
// checked against the table here, which is left to HandleSetup.
void tRecordRequestHnd::Load(core::tStream& s) {
  core::tVersionRec version;
  core::ReadVersion(s, version);
  if (version.Version == kVersion || version.Version == kVersionNames) {
    operation_ = s.ReadU8();
    kind_ = s.ReadU8();
    // The older form still needs its names resolved, so it starts in state 1.
    load_state_ = version.Version == kVersion ? 0 : 1;
    for (int i = 0; i < 4; ++i) {
      if (version.Version == kVersion) {
        // An operand's field is its path's last outgoing field, which the path itself may lack.
        if (!dblayer::ReadTransInfo(s, paths_[i]) ||
            (paths_[i] != nullptr && paths_[i]->steps.back().outgoing < 1))
          load_state_ = 255;
      } else {
        names_[i] = kinds::ReadShort(s, kNameChars);
      }
    }
    mode_ = s.ReadU8();
    s.ReadRaw(constants_, sizeof constants_);
    for (std::string& name : param_names_) name = kinds::ReadShort(s, kNameChars);
    s.ReadRaw(sources_, sizeof sources_);
    core::RestoreObjectRef(s, request_);
    // Closing and storing are handled from now on; the remaining handlers follow once the whole
    // graph is loaded.
    core::RestoreEventHandler(s, request_, core::kEvClose,
                              core::tEventHandler::Of<&tSObject::CloseSelf>(this));
    core::RestoreEventHandler(s, request_, core::kEvStoreAttached,
                              core::tEventHandler::Of<&tSObject::StoreSelf>(this));
    // Having read beyond the recorded end means a damaged block. Bytes left over before the end
    // are skipped by the next line.
    if (s.GetPos() > version.End) s.RaiseException(core::stReadError, 0);
    s.Seek(version.End);
    core::InstallEventHandler(&s, core::kEvGraphLoaded,
                              core::tEventHandler::Of<&tRecordRequestHnd::HandleLoadCommit>(this));
    return;
  }
  s.Seek(version.End);
}

// Removes itself first, as it is meant to run once. The full set of handlers is installed only if
// the request adopts this object.
void tRecordRequestHnd::HandleLoadCommit(core::tEventCall& call) {
  core::RemoveEventHandler(core::EventObject(call), core::kEvGraphLoaded,
                           core::tEventHandler::Of<&tRecordRequestHnd::HandleLoadCommit>(this));
  if (kinds::AdoptStoredHandler(*static_cast<core::tStream*>(call.Data), this, request_, kKindRecord, &GetRecRequest)) InstallHandlers();
}

// Null when the request is null or no handler of this kind answers.
tRecordRequestHnd* GetRecRequest(tUserReq* request) {
  tRecordRequestHnd* found = nullptr;
  if (request != nullptr) core::SendEvent(request, kEvGetRecord, &found);
  return found;
}

void InitRecordRequests() {
  core::InstallAppEventHandler(kEvPrepareUserReq, core::Proc2EventHandler(PrepareRecord));
  RegisterUserReq(kKindRecord, "Сравнение полей", 0);
  core::RegisterTypes({tRecordRequestHnd::StaticClass()});
}

void DoneRecordRequests() {
  // Must name the same procedure as InitRecordRequests for the removal to match.
  core::RemoveAppEventHandler(kEvPrepareUserReq, core::Proc2EventHandler(PrepareRecord));
}

}  // namespace requests
