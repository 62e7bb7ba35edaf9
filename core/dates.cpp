// Day numbers, calendar arithmetic, date validation and the current date and time.
// The day-number formula is stored data: it counts 29 February 1900, so from 1 March 1900 on
// a day number is one more than the true day count. Never "correct" it.
#include "core/dates.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <source_location>
#include <string>
#include <utility>

#include "core/clock.h"
#include "core/coding.h"
#include "core/exceptions.h"
#include "core/system_hooks.h"
#include "platform/env.h"

namespace core {

namespace {

// Converts between day numbers and day, month and year, and builds the calendar functions on that
// pair. DMYtoDate completes a two-digit year, lets FindDateFault judge the values and only then
// computes; ValidDateE runs the same judgement but turns the fault into a message. IncDate and
// DateDiff split dates into fields and adjust those by the month lengths of DaysInMonth. The
// functions for the current moment take their fields from Now(). The threshold below is the only
// shared state that changes: it is read whenever a two-digit year is completed, so a new value
// affects later conversions but not day numbers already computed.
std::atomic<int> g_century_threshold{1900};

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The first vsnprintf uses up an argument list, so the measuring pass gets a copy and the
  // writing pass the original.
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

// The defaulted argument is evaluated at the call, so the exception carries the place in
// ValidDateE that raised it. The switch there needs no breaks because this never returns.
[[noreturn]] void RaiseInvalidDate(
    std::string message, const std::source_location& where = std::source_location::current()) {
  Raise(EInvalidDate(std::move(message)), where);
}

}  // namespace

void StoreDateTimeRec(const tDateTimeRec& rec, uint8_t out[kDateTimeRecSize]) {
  // Written field by field, since the struct in memory may have padding between its fields. The
  // cast keeps the bits of a negative time: kEmptyTime is stored as FFFFFFFF and LoadDateTimeRec
  // turns it back into -1.
  PutU16(out, rec.date);
  PutU32(out + 2, static_cast<uint32_t>(rec.time));
}

tDateTimeRec LoadDateTimeRec(const uint8_t in[kDateTimeRecSize]) {
  tDateTimeRec rec;
  rec.date = GetU16(in);
  rec.time = static_cast<int32_t>(GetU32(in + 2));
  return rec;
}

int CenturyThreshold() {
  return g_century_threshold.load(std::memory_order_relaxed);
}

void SetCenturyThreshold(int year) {
  g_century_threshold.store(year, std::memory_order_relaxed);
}

int CompleteYear(int year) {
  if (year < 0 || year >= 100) return year;
  // The comparison is strict: with a threshold of 1950, 49 becomes 2049 and 50 becomes 1950.
  return 1900 + year < CenturyThreshold() ? year + 2000 : year + 1900;
}

int DaysInMonth(int month, int year) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month != 2) return kDays[month - 1];
  // The leap rule needs the full year: 0 may stand for 1900, which is no leap year, or for 2000,
  // which is one.
  year = CompleteYear(year);
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 29 : 28;
}

namespace {

enum class DateFault { kNone, kDay, kMonth, kYear, kDayPastMonth, kPerpetualDay };

// The first fault of the values, in the order the messages are given; the year completed.
DateFault FindDateFault(int day, int month, int& year) {
  // Tested before the year is completed, since a year of 0 would become 1900 or 2000 and the
  // all-zero date would then fail on its day.
  if (day == 0 && month == 0 && year == 0) return DateFault::kNone;
  year = CompleteYear(year);
  if (day < 1) return DateFault::kDay;
  if (month < 1 || month > 12) return DateFault::kMonth;
  if (year < kFirstYear || year > kLastYear) return DateFault::kYear;
  if (day > DaysInMonth(month, year)) return DateFault::kDayPastMonth;
  // This date's day number is the perpetual marker; taking it would turn a real date into
  // "no end date" without a word.
  if (year == kLastYear && month == 12 && day == 31) return DateFault::kPerpetualDay;
  return DateFault::kNone;
}

}  // namespace

void ValidDateE(int day, int month, int year, std::string_view text) {
  // This completes the function's own copy of the year, so the messages show it in full: with a
  // threshold of 1960, 55 is reported as 2055.
  DateFault fault = FindDateFault(day, month, year);
  if (fault == DateFault::kNone) return;
  std::string prefix =
      text.empty() ? std::string("Значение даты указано неверно:")
                   : Printf("Значение даты %.*s указано неверно:", static_cast<int>(text.size()),
                            text.data());
  const char* p = prefix.c_str();
  switch (fault) {
    case DateFault::kDay:
      RaiseInvalidDate(Printf("%s день месяца (указано %d) не может быть меньше 1.", p, day));
    case DateFault::kMonth:
      RaiseInvalidDate(
          Printf("%s номер месяца (указано %d) должен быть числом от 1 до 12.", p, month));
    case DateFault::kYear:
      RaiseInvalidDate(Printf("%s знчение года (указано %d) должно быть числом от %d до %d.", p,
                              year, kFirstYear, kLastYear));
    case DateFault::kDayPastMonth:
      RaiseInvalidDate(
          Printf("%s указанный день месяца (%d) превышает количество дней в этом месяце - %d.", p,
                 day, DaysInMonth(month, year)));
    case DateFault::kPerpetualDay:
      RaiseInvalidDate(Printf("%s дата (указано 31/12/2050) должна быть не позже 30/12/2050.", p));
    case DateFault::kNone:
      break;
  }
}

bool ValidDate(int day, int month, int year) {
  return FindDateFault(day, month, year) == DateFault::kNone;
}

uint16_t DMYtoDate(int day, int month, int year) {
  if (day == 0 && month == 0 && year == 0) return 0;
  year = CompleteYear(year);
  if (!ValidDate(day, month, year)) return kEmptyDate;
  // January and February 1872 are set apart because the formula below would move them into 1871,
  // where the division rounds towards zero: 1 January would give 306 - 365 + 1 + 59 = 1 instead of
  // 0.
  if (year == kFirstYear && month == 1) return static_cast<uint16_t>(day - 1);
  if (year == kFirstYear && month == 2) return static_cast<uint16_t>(day + 30);
  int m = month, y = year;
  if (month <= 2) {
    m += 12;
    --y;
  }
  // Years run from March here, so a leap day falls at their end; January and February count as
  // months 13 and 14 of the year before. 1461 is the days of four years, 153 those of five months
  // from March. For 5 March 2024: 0 + 152 * 1461 / 4 = 55518, plus 5 and 59, is 55582.
  int n = (153 * m - 457) / 5 + ((y - kFirstYear) * 1461) / 4 + day + 59;
  return static_cast<uint16_t>(n);
}

void DateToDMY(uint16_t date, int32_t& day, int32_t& month, int32_t& year) {
  if (date == kEmptyDate) {
    day = month = year = 0;
    return;
  }
  if (date < 60) {
    year = kFirstYear;
    if (date <= 30) {
      day = date + 1;
      month = 1;
    } else {
      day = date - 30;
      month = 2;
    }
    return;
  }
  // Undoes the formula of DMYtoDate. For 55582, c is 222091, y is 152 with remainder 19, r is 22,
  // m is 0 and the day is 27 / 5 = 5, so the date is 5 March 2024. Day 10286 comes out as 29
  // February 1900, which DMYtoDate itself refuses.
  int32_t c = 4 * (static_cast<int32_t>(date) - 59) - 1;
  int32_t y = c / 1461;
  int32_t r = (c % 1461) / 4 * 5 + 2;
  int32_t m = r / 153;
  day = (r % 153 + 5) / 5;
  if (m > 9) {
    m -= 9;
    ++y;
  } else {
    m += 3;
  }
  month = m;
  year = y + kFirstYear;
}

void DateToDMY(uint16_t date, uint16_t& day, uint16_t& month, uint16_t& year) {
  int32_t d, m, y;
  DateToDMY(date, d, m, y);
  day = static_cast<uint16_t>(d);
  month = static_cast<uint16_t>(m);
  year = static_cast<uint16_t>(y);
}

int SDayOfWeek(uint16_t date) {
  return date % 7;
}

int DayOfWeekR(uint16_t date) {
  return (SDayOfWeek(date) + 6) % 7;
}

uint16_t IncDate(uint16_t date, int days, int months, int years) {
  if (date == kPerpetualDate) return kPerpetualDate;
  int32_t d, m, y;
  DateToDMY(date, d, m, y);
  // Quotient and remainder both carry the sign of months: 14 months back from January 2024 gives
  // month -1 of 2023, which the next step turns into November 2022.
  y += years + months / 12;
  m += months % 12;
  if (m < 1) {
    m += 12;
    --y;
  } else if (m > 12) {
    m -= 12;
    ++y;
  }
  int length = DaysInMonth(m, y);
  // 31 January 2024 plus one month becomes 29 February, and the days are added only afterwards.
  // The empty date gets here with day 0, which DMYtoDate refuses, so it stays empty.
  if (d > length) d = length;
  uint16_t base = DMYtoDate(d, m, y);
  if (base == kEmptyDate) return kEmptyDate;
  // A sum outside the ordinary dates would wrap, or land on the perpetual or empty marker.
  int64_t n = static_cast<int64_t>(base) + days;
  if (n < 0 || n > kLastOrdinaryDate) return kEmptyDate;
  return static_cast<uint16_t>(n);
}

void DateDiff(uint16_t first, uint16_t second, int& days, int& months, int& years) {
  if (first > second) std::swap(first, second);
  int32_t d1, m1, y1, d2, m2, y2;
  DateToDMY(first, d1, m1, y1);
  DateToDMY(second, d2, m2, y2);
  // Borrow a month from the later date; once more when the earlier day is longer than the
  // borrowed month (31 January to 1 March), which would leave a negative day count.
  for (int borrow = 0; borrow < 2 && d2 < d1; ++borrow) {
    // From 31 January to 1 March 2024 the day grows to 1 + 29 = 30, still below 31, then to 61,
    // which leaves 30 days and no months.
    if (--m2 < 1) {
      m2 = 12;
      --y2;
    }
    d2 += DaysInMonth(m2, y2);
  }
  days = d2 - d1;
  if (m2 < m1) {
    m2 += 12;
    --y2;
  }
  months = m2 - m1;
  years = y2 - y1;
}

void DateTimeDiff(const tDateTimeRec& first, const tDateTimeRec& second, tDateTimeRec& diff) {
  const tDateTimeRec* a = &first;
  const tDateTimeRec* b = &second;
  if (a->date > b->date || (a->date == b->date && a->time > b->time)) std::swap(a, b);
  int32_t days = b->date - a->date;
  int64_t time = static_cast<int64_t>(b->time) - a->time;
  // Borrows one day in milliseconds: from 23:00 to 01:00 on the next day gives 0 days and 7200000.
  if (time < 0) {
    --days;
    time += 86400000;
  }
  diff.date = static_cast<uint16_t>(days);
  diff.time = static_cast<int32_t>(time);
}

void SFileDateToDateTime(uint32_t packed, tDateTimeRec& date_time) {
  int day = (packed >> 16) & 0x1F;
  int month = (packed >> 21) & 0x0F;
  int year = static_cast<int>((packed >> 25) & 0x7F) + 1980;
  int hour = (packed >> 11) & 0x1F;
  int minute = (packed >> 5) & 0x3F;
  int second = (packed & 0x1F) * 2;
  // Years past 2050, which seven bits can hold, and an all-zero date word, whose day is 0, give
  // kEmptyDate here.
  date_time.date = DMYtoDate(day, month, year);
  date_time.time = HMStoTime(hour, minute, second);
}

void TimeToHMS(int32_t time, int32_t& hours, int32_t& minutes, int32_t& seconds) {
  if (time == kEmptyTime) {
    hours = minutes = seconds = 0;
    return;
  }
  hours = time / 3600;
  minutes = time / 60 % 60;
  seconds = time % 60;
}

void TimeToHMS(int32_t time, uint16_t& hours, uint16_t& minutes, uint16_t& seconds) {
  int32_t h, m, s;
  TimeToHMS(time, h, m, s);
  hours = static_cast<uint16_t>(h);
  minutes = static_cast<uint16_t>(m);
  seconds = static_cast<uint16_t>(s);
}

int32_t HMStoTime(int hours, int minutes, int seconds) {
  // 23:59:60 adds up to 86400 and wraps to 0; hour 24 counts as hour 0.
  return (hours % 24 * 3600 + minutes * 60 + seconds) % 86400;
}

bool ValidTime(int hours, int minutes, int seconds) {
  return hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 60 && seconds >= 0 &&
         seconds <= 60;
}

namespace {
uint16_t DateOf(const CivilTime& t) {
  return DMYtoDate(t.day, t.month, t.year);
}
int32_t SecondsOf(const CivilTime& t) {
  return t.hour * 3600 + t.minute * 60 + t.second;
}
}  // namespace

uint16_t Today() {
  return DateOf(Now());
}

int32_t CurrentTime() {
  return SecondsOf(Now());
}

int32_t TimeMs() {
  CivilTime t = Now();
  return SecondsOf(t) * 1000 + t.millisecond;
}

void CurrentDateTime(tDateTimeRec& stamp) {
  // One clock reading serves both fields; separate calls to Today and CurrentTime could fall on
  // either side of midnight.
  CivilTime t = Now();
  stamp.date = DateOf(t);
  stamp.time = SecondsOf(t);
}

void CurrentDateTimeMs(tDateTimeRec& stamp) {
  CivilTime t = Now();
  stamp.date = DateOf(t);
  stamp.time = SecondsOf(t) * 1000 + t.millisecond;
}

void Delay(uint32_t milliseconds) {
  if (milliseconds <= 300) {
    platform::GetEnv().SleepMillis(milliseconds);
    return;
  }
  uint32_t start = GetTickCount();
  for (;;) {
    // The hook's own running time counts towards the wait, since the ticks are read after it; a
    // slow hook can make the wait longer than asked.
    CallIdleProc();
    platform::GetEnv().SleepMillis(10);
    uint32_t now = GetTickCount();
    // The absolute difference, as the tick counter may be set back.
    uint32_t moved = now >= start ? now - start : start - now;
    if (moved >= milliseconds) return;
  }
}

}  // namespace core
