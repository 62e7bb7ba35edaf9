// Dates relative to a base date: the start or the end of a period around it, moved by a number
// of units. Day numbers are the core's (core/dates.h).
#ifndef REQUESTS_REL_DATES_H_
#define REQUESTS_REL_DATES_H_

#include <cstdint>

namespace requests {

// Anchors: the period whose start or end is taken.
enum : int {
  kAnchorYear = 0,
  kAnchorMonth = 1,
  kAnchorDay = 2,
  kAnchorQuarter = 3,
  kAnchorDecade = 4,
  kAnchorWeek = 5,
};
// Units of the offset.
enum : int {
  kUnitYears = 0,
  kUnitMonths = 1,
  kUnitDays = 2,
  kUnitQuarters = 3,
  kUnitDecades = 4,
  kUnitWeeks = 5,
};

// The anchor period's start of `date`, moved by `amount` units, then, unless `start`, the end of
// the period it lands in (for the date itself: the next day). Decades step by their index (three
// to a month), keeping the day's place inside the decade. core::kEmptyDate when the result
// leaves the calendar.
uint16_t RelativeDate(uint16_t date, int anchor, bool start, int unit, int amount);

}  // namespace requests

#endif  // REQUESTS_REL_DATES_H_
