// Selection by the moment of change, entry or receipt.
#include "dblayer/date_select.h"

#include <vector>

#include "dblayer/key_in.h"
#include "dblayer/tab_select.h"
#include "dblayer/zn_table.h"

namespace dblayer {

namespace {

// Which bounds the greater (A) and not-less (B) parts take: 0 none, 1 bound 1, 2 bound 2.
struct Need {
  int a = 0;
  int b = 0;
};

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

struct Pair {
  int date = -1;
  int time = -1;
};

}  // namespace

int CompareDateTime(uint16_t date_a, int32_t time_a, uint16_t date_b, int32_t time_b) {
  if (date_a != date_b) return date_a < date_b ? -1 : 1;
  if (time_a != time_b) return time_a < time_b ? -1 : 1;
  return 0;
}

int CheckCompareDateTime(int code, uint16_t date, int32_t time, uint16_t date1, int32_t time1,
                         uint16_t date2, int32_t time2) {
  Need need;
  if (!NeedSelects(code, need)) return -1;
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
  tIARecord& r = *table->Rec();
  std::string change_date, change_time;
  GetDataChngFields(table->DataFName(), change_date, change_time);
  const std::pair<std::string, std::string> names[3] = {
      {change_date, change_time}, {"ДатаПост.", "ВремяПост."}, {"ДатаПриема", "ВремяПрием"}};
  std::vector<Pair> pairs;
  for (int bit = 0; bit < 3; ++bit) {
    if ((mask & (1 << bit)) == 0) continue;
    Pair p{r.FieldFromName(names[bit].first), r.FieldFromName(names[bit].second)};
    if (p.date > 0) pairs.push_back(p);
  }
  if (pairs.empty()) {
    if (CheckCompareDateTime(code, 0, 0, date1, time1, date2, time2) != 0) return false;
    table->ChangeResetClearBCB(GetEmptyBCB(table->TableHandle()));
    return true;
  }
  const Moment bounds[3] = {{}, {date1, time1}, {date2, time2}};
  // One chosen pair later than (A) or not earlier than (B) its bound is enough.
  auto part = [&](int bound, bool strict) {
    if (bound == 0) return false;
    for (const Pair& p : pairs) {
      Moment m;
      r.GetField(p.date, &m.date);
      if (p.time > 0) r.GetField(p.time, &m.time);
      const int c = CompareDateTime(m.date, m.time, bounds[bound].date, bounds[bound].time);
      if (strict ? c > 0 : c >= 0) return true;
    }
    return false;
  };
  std::vector<uint32_t> keep;
  const int32_t count = table->tItemNum();
  for (int32_t p = 1; p <= count; ++p) {
    table->ItemGet(p);
    if (!Combine(code, part(need.a, true), part(need.b, false))) continue;
    table->tGotoNum(p);
    const int32_t number = table->ConvPosToFiz();
    if (number > 0) keep.push_back(static_cast<uint32_t>(number));
  }
  RestrictToNumbers(table, keep);
  return true;
}

}  // namespace dblayer
