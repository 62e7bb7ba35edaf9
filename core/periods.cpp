// Period packing, arithmetic and its short text form ("г" or "л", "м", "д").
#include "core/periods.h"

#include "core/case_tables.h"
#include "core/dates.h"

namespace core {

// Packs years, months and days into one 16-bit number and unpacks them by division, which works
// because 372 is 12 × 31. 2 years, 3 months and 10 days make 744 + 93 + 10 = 847; back again, 847
// / 372 = 2, 847 / 31 % 12 = 3 and 847 % 31 = 10. Date differences and parsed text end in the same
// packing and report failure as kInvalidPeriod.
uint16_t YMDToPeriod(int years, int months, int days) {
  int64_t value = static_cast<int64_t>(years) * 372 + static_cast<int64_t>(months) * 31 + days;
  // A wrapped value would be some other period.
  if (value < 0 || value >= kInvalidPeriod) return kInvalidPeriod;
  return static_cast<uint16_t>(value);
}

int DayInPeriod(uint16_t period) {
  return period % 31;
}
int MonthInPeriod(uint16_t period) {
  return period / 31 % 12;
}
int YearInPeriod(uint16_t period) {
  return period / 372;
}

uint16_t CalcPeriod(uint16_t from, uint16_t to) {
  if (to < from) return kInvalidPeriod;
  int days, months, years;
  DateDiff(from, to, days, months, years);
  // The day field ends at 30; 31 would carry over and read as one more month.
  if (days == 31) days = 30;
  return YMDToPeriod(years, months, days);
}

uint16_t AddPeriodToDate(uint16_t date, uint16_t period) {
  return IncDate(date, DayInPeriod(period), MonthInPeriod(period), YearInPeriod(period));
}

std::string PeriodToStr(uint16_t period) {
  int years = YearInPeriod(period);
  if (years >= 100) return "**л**м**д";
  int last = years % 10;
  // Final digits 1 to 4 take "г" except from 5 to 20: 3 and 21 do, 11 and 25 do not.
  bool god = !(years >= 5 && years <= 20) && last >= 1 && last <= 4;
  return std::to_string(years) + (god ? "г" : "л") + std::to_string(MonthInPeriod(period)) + "м" +
         std::to_string(DayInPeriod(period)) + "д";
}

uint16_t StrToPeriod(std::string_view text) {
  std::string s;
  for (char c : text)
    if (c != ' ') s += UpCase(c);
  const char kYearG = "Г"[0], kYearL = "Л"[0], kMonth = "М"[0], kDay = "Д"[0];
  int64_t sum = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    int64_t number = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 6)
      number = number * 10 + (s[i++] - '0');
    if (i == start || i >= s.size()) return kInvalidPeriod;
    char letter = s[i++];
    if ((letter == kYearG || letter == kYearL) && number <= 99)
      sum += number * 372;
    else if (letter == kMonth && number <= 11)
      sum += number * 31;
    else if (letter == kDay && number <= 30)
      sum += number;
    else
      return kInvalidPeriod;
    // Units may come in any order and repeated ones add up, so the sum is checked after each:
    // "99г99г" reaches 73656 and is refused.
    if (sum >= kInvalidPeriod) return kInvalidPeriod;
  }
  return static_cast<uint16_t>(sum);
}

}  // namespace core
