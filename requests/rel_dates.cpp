// Relative dates.
#include "requests/rel_dates.h"

#include <algorithm>

#include "core/core.h"

namespace requests {

namespace {

constexpr uint16_t kNoDate = core::kEmptyDate;

int DecadeOf(int day) { return day <= 10 ? 0 : (day <= 20 ? 1 : 2); }
int DecadeLength(int decade, int month, int year) {
  return decade < 2 ? 10 : core::DaysInMonth(month, year) - 20;
}

uint16_t StepDecades(uint16_t date, int amount) {
  int32_t d = 0, m = 0, y = 0;
  core::DateToDMY(date, d, m, y);
  const int decade = DecadeOf(d);
  const int inside = d - (decade * 10 + 1);
  const int64_t index = (int64_t{y} * 12 + (m - 1)) * 3 + decade + amount;
  if (index < 0) return kNoDate;
  const int ny = static_cast<int>(index / 36);
  const int nm = static_cast<int>(index % 36 / 3) + 1;
  const int nd = static_cast<int>(index % 3);
  if (ny < core::kFirstYear || ny > core::kLastYear) return kNoDate;
  const int day = nd * 10 + 1 + std::min(inside, DecadeLength(nd, nm, ny) - 1);
  const uint16_t result = core::DMYtoDate(day, nm, ny);
  return result > core::kLastOrdinaryDate ? kNoDate : result;
}

uint16_t PeriodStart(uint16_t date, int anchor) {
  int32_t d = 0, m = 0, y = 0;
  core::DateToDMY(date, d, m, y);
  switch (anchor) {
    case kAnchorYear:
      return core::DMYtoDate(1, 1, y);
    case kAnchorMonth:
      return core::DMYtoDate(1, m, y);
    case kAnchorQuarter:
      return core::DMYtoDate(1, (m - 1) / 3 * 3 + 1, y);
    case kAnchorDecade:
      return core::DMYtoDate(DecadeOf(d) * 10 + 1, m, y);
    case kAnchorWeek:
      return date < core::DayOfWeekR(date) ? kNoDate
                                            : static_cast<uint16_t>(date - core::DayOfWeekR(date));
    default:
      return date;
  }
}

uint16_t PeriodEnd(uint16_t date, int anchor) {
  switch (anchor) {
    case kAnchorYear:
      return core::IncDate(date, -1, 0, 1);
    case kAnchorMonth:
      return core::IncDate(date, -1, 1, 0);
    case kAnchorQuarter:
      return core::IncDate(date, -1, 3, 0);
    case kAnchorDecade: {
      int32_t d = 0, m = 0, y = 0;
      core::DateToDMY(date, d, m, y);
      const int decade = DecadeOf(d);
      return core::DMYtoDate(decade * 10 + DecadeLength(decade, m, y), m, y);
    }
    case kAnchorWeek:
      return core::IncDate(date, 6, 0, 0);
    default:
      return core::IncDate(date, 1, 0, 0);
  }
}

}  // namespace

uint16_t RelativeDate(uint16_t date, int anchor, bool start, int unit, int amount) {
  if (date == 0 || date > core::kLastOrdinaryDate) return kNoDate;
  date = PeriodStart(date, anchor);
  if (date == kNoDate) return kNoDate;
  switch (unit) {
    case kUnitYears:
      date = core::IncDate(date, 0, 0, amount);
      break;
    case kUnitMonths:
      date = core::IncDate(date, 0, amount, 0);
      break;
    case kUnitQuarters:
      date = core::IncDate(date, 0, amount * 3, 0);
      break;
    case kUnitDecades:
      date = StepDecades(date, amount);
      break;
    case kUnitWeeks:
      date = core::IncDate(date, amount * 7, 0, 0);
      break;
    default:
      date = core::IncDate(date, amount, 0, 0);
      break;
  }
  if (date == kNoDate || date > core::kLastOrdinaryDate) return kNoDate;
  if (!start) date = PeriodEnd(date, anchor);
  return date > core::kLastOrdinaryDate ? kNoDate : date;
}

}  // namespace requests
