// Selection by the moment of change, entry or receipt.
#include "dblayer/date_select.h"

#include <utility>
#include <vector>

#include "core/owned.h"
#include "dblayer/key_in.h"
#include "dblayer/sub_scan.h"
#include "dblayer/tab_select.h"
#include "dblayer/zn_table.h"

namespace dblayer {

namespace {

// Which bounds the greater (A) and not-less (B) parts take: 0 none, 1 bound 1, 2 bound 2.
struct Need {
  int a = 0;
  int b = 0;
};

// `need` is left as it was when the answer is false. The table has to agree with Combine, which
// reads a part just where a bound is given here: code 3 takes A from bound 1 and no B, and Combine
// then answers with A alone.
bool NeedSelects(int code, Need& need) {
  switch (code) {
    case 1: need = {1, 2}; return true;
    case 2: need = {1, 1}; return true;
    case 3: need = {1, 0}; return true;
    case 4:
    case 12: need = {0, 1}; return true;
    case 5: need = {2, 1}; return true;
    case 6: need = {0, 1}; return true;
    case 7:
    case 10: need = {1, 0}; return true;
    case 8: need = {1, 2}; return true;
    case 9: need = {1, 1}; return true;
    case 11: need = {2, 1}; return true;
    default: return false;
  }
}

// The code's result from the two parts.
bool Combine(int code, bool a, bool b) {
  // For a moment m and bounds 10 and 20, code 1 is 10 < m < 20. Code 5 is 10 <= m <= 20, since B
  // at bound 1 says m >= 10 and A at bound 2 says m > 20. Code 8 is m <= 10 or m >= 20, and code
  // 11 is m < 10 or m > 20. Codes 2 and 9, equal and unequal, take both parts at bound 1.
  switch (code) {
    case 1: return a && !b;
    case 2: return b && !a;
    case 3: return a;
    case 4:
    case 12: return b;
    case 5: return b && !a;
    case 6: return !b;
    case 7:
    case 10: return !a;
    case 8: return !a || b;
    case 9:
    case 11: return !b || a;
    default: return false;
  }
}

struct Moment {
  uint16_t date = 0;
  int32_t time = 0;
};

// Field numbers in the table's record; a value not above 0 means that the field is absent.
struct Pair {
  int date = -1;
  int time = -1;
};

// The chosen pairs whose date field the table's record has.
std::vector<Pair> ChosenPairs(TTabSelect1* table, uint8_t mask) {
  tIARecord& r = *table->Rec();
  std::string change_date, change_time;
  GetDataChngFields(table->DataFName(), change_date, change_time);
  const std::pair<std::string, std::string> names[3] = {
      {change_date, change_time}, {"ДатаПост.", "ВремяПост."}, {"ДатаПриема", "ВремяПрием"}};
  std::vector<Pair> pairs;
  // The bit number indexes `names` directly, so the order of that array must follow the kMoment
  // constants. A pair without its date field is dropped; one without its time field stays and is
  // compared with time 0.
  for (int bit = 0; bit < 3; ++bit) {
    if ((mask & (1 << bit)) == 0) continue;
    Pair p{r.FieldFromName(names[bit].first), r.FieldFromName(names[bit].second)};
    if (p.date > 0) pairs.push_back(p);
  }
  return pairs;
}

// One chosen pair of the current record later than (strict) or not earlier than the bound.
bool PartHolds(tIARecord& r, const std::vector<Pair>& pairs, const Moment& bound, bool strict) {
  // A missing time field leaves time 0, so a record dated on the bound's own day fails both tests
  // against a bound time of 3600. One pair that passes is enough.
  for (const Pair& p : pairs) {
    Moment m;
    r.GetField(p.date, &m.date);
    if (p.time > 0) r.GetField(p.time, &m.time);
    const int c = CompareDateTime(m.date, m.time, bound.date, bound.time);
    if (strict ? c > 0 : c >= 0) return true;
  }
  return false;
}

// The record numbers of the selection's rows that the test keeps.
template <typename Keep>
std::vector<uint32_t> KeptNumbers(TTabSelect1* table, Keep keep) {
  // The numbers are gathered over the whole selection before anything is restricted, so positions
  // 1 to `count` stay valid during the walk. ItemGet brings the row into the table's record, which
  // the callers' tests read; tGotoNum then sets the position that ConvPosToFiz turns into a record
  // number.
  std::vector<uint32_t> numbers;
  const int32_t count = table->tItemNum();
  for (int32_t p = 1; p <= count; ++p) {
    table->ItemGet(p);
    if (!keep()) continue;
    table->tGotoNum(p);
    const int32_t number = table->ConvPosToFiz();
    if (number > 0) numbers.push_back(static_cast<uint32_t>(number));
  }
  return numbers;
}

}  // namespace

bool NeedSelects(int code, int& a_bound, int& b_bound) {
  Need need;
  if (!NeedSelects(code, need)) return false;
  a_bound = need.a;
  b_bound = need.b;
  return true;
}

int CompareDateTime(uint16_t date_a, int32_t time_a, uint16_t date_b, int32_t time_b) {
  if (date_a != date_b) return date_a < date_b ? -1 : 1;
  if (time_a != time_b) return time_a < time_b ? -1 : 1;
  return 0;
}

int CheckCompareDateTime(int code, uint16_t date, int32_t time, uint16_t date1, int32_t time1,
                         uint16_t date2, int32_t time2) {
  Need need;
  if (!NeedSelects(code, need)) return -1;
  // Slot 0 is a filler, so that the bound numbers 1 and 2 index the array directly.
  const Moment bounds[3] = {{}, {date1, time1}, {date2, time2}};
  const bool a = need.a != 0 && CompareDateTime(date, time, bounds[need.a].date, bounds[need.a].time) > 0;
  const bool b = need.b != 0 && CompareDateTime(date, time, bounds[need.b].date, bounds[need.b].time) >= 0;
  return Combine(code, a, b) ? 1 : 0;
}

void GetDataChngFields(const std::string& table_name, std::string& date, std::string& time) {
  if (table_name == "SEANS") {
    date = "ДатаВхода";
    time = "ВремяВхода";
  } else {
    date = "ДатаИзмен.";
    time = "ВремяИзмен";
  }
}

bool SelectByDateTime(TTabSelect1* table, int code, uint8_t mask, uint16_t date1, int32_t time1,
                      uint16_t date2, int32_t time2) {
  Need need;
  if (table == nullptr || !NeedSelects(code, need)) return false;
  const std::vector<Pair> pairs = ChosenPairs(table, mask);
  if (pairs.empty()) {
    // The empty moment, date 0 and time 0, stands in for the absent fields. With bound date 100,
    // code 3 fails on it and the selection is emptied, while code 6 holds and the selection stays
    // with the answer false.
    if (CheckCompareDateTime(code, 0, 0, date1, time1, date2, time2) != 0) return false;
    table->ChangeResetClearBCB(GetEmptyBCB(table->TableHandle()));
    return true;
  }
  const Moment bounds[3] = {{}, {date1, time1}, {date2, time2}};
  tIARecord& r = *table->Rec();
  // Each part is decided over all chosen pairs before the two are combined. With the window 10 to
  // 20 of code 5, a record with moments 15 and 25 is dropped, because 25 makes A true.
  auto part = [&](int bound, bool strict) {
    return bound != 0 && PartHolds(r, pairs, bounds[bound], strict);
  };
  RestrictToNumbers(table, KeptNumbers(table, [&] {
                      return Combine(code, part(need.a, true), part(need.b, false));
                    }));
  return true;
}

bool SelectByDateTime(TTabSelect1* table, int code, uint8_t mask, uint16_t date1, int32_t time1,
                      uint16_t date2, int32_t time2, bool with_subordinates) {
  Need need;
  if (table == nullptr || !NeedSelects(code, need)) return false;
  if (!with_subordinates) return SelectByDateTime(table, code, mask, date1, time1, date2, time2);
  return SelectWithSubTables(table, code, mask, date1, time1, date2, time2);
}

bool SelInDateTimeDiap(TTabSelect1* table, uint16_t date1, uint16_t date2, bool with_subordinates,
                       int32_t time2, int32_t time1) {
  // Code 5 includes both ends. Note the parameter order of this function: the closing time comes
  // before the opening one.
  return SelectByDateTime(table, 5, kMomentChange | kMomentEntry, date1, time1, date2, time2,
                          with_subordinates);
}

bool intSelectByDateTime(TTabSelect1* selection, uint8_t mask, int kind, bool& found,
                         uint16_t date, int32_t time) {
  found = false;
  if (selection == nullptr || (kind != 3 && kind != 4)) return false;
  const std::vector<Pair> pairs = ChosenPairs(selection, mask);
  // True with `found` false tells the caller that the part could not be formed, which differs from
  // a part that came out empty.
  if (pairs.empty()) return true;
  found = true;
  tIARecord& r = *selection->Rec();
  RestrictToNumbers(selection, KeptNumbers(selection, [&] {
                      return PartHolds(r, pairs, Moment{date, time}, kind == 3);
                    }));
  return true;
}

bool SelectFromGESelect(TTabSelect1* table, int code, TTabSelect1* part_a, TTabSelect1* part_b) {
  Need need;
  bool built = false;
  // Declared in this order so that a goes first, then b, then the result.
  core::Owned<TTabSelect1> result;
  core::Owned<TTabSelect1> b(part_b);
  core::Owned<TTabSelect1> a(part_a);
  // Both parts belong to this function from the call on, even when it answers false, so the caller
  // must not free them afterwards.
  if (NeedSelects(code, need) && (need.a == 0 || a != nullptr) && (need.b == 0 || b != nullptr)) {
    // R starts from one part (or a copy of the table) and takes the other in.
    auto take = [&](core::Owned<TTabSelect1>& part) { result = std::move(part); };
    switch (code) {
      case 1: take(a); result->LogicOper(engine::kLogicAndNot, b.get()); break;
      case 2:
      case 5: take(b); result->LogicOper(engine::kLogicAndNot, a.get()); break;
      case 3: take(a); break;
      case 4:
      case 12: take(b); break;
      case 6:
      case 7:
      case 10:
        // These codes are plain negations, so the part is subtracted from a copy of the table's
        // selection. A copy that is not a TTabSelect1 leaves `result` empty and the answer false.
        result.reset(dynamic_cast<TTabSelect1*>(table->CopyTable()));
        if (result != nullptr)
          result->LogicOper(engine::kLogicAndNot, code == 6 ? b.get() : a.get());
        break;
      case 8: take(a); result->Complement(); result->LogicOper(engine::kLogicOr, b.get()); break;
      // Codes 9 and 11 arrive here, since NeedSelects has already turned away everything outside 1
      // to 12.
      default: take(b); result->Complement(); result->LogicOper(engine::kLogicOr, a.get()); break;
    }
    if (result != nullptr) {
      table->LogicOper(engine::kLogicAnd, result.get());
      built = true;
    }
  }
  core::DisposeObject(a);
  core::DisposeObject(b);
  core::DisposeObject(result);
  return built;
}

}  // namespace dblayer
