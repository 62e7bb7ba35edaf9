/*
 * Checks the calendar arithmetic, in which a date is a 16-bit count of days from 1 January 1872
 * and a time is a count from midnight. Conversion, validation, stepping and differences are
 * checked with tables of cases, including the empty and perpetual markers that share the number
 * range with real dates. Functions that read the time run on a manual clock installed for the
 * length of the test. The two-digit-year threshold and the idle hook are shared by the whole
 * process, so guards put them back.
 */
#include "core/dates.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/clock.h"
#include "core/exceptions.h"
#include "core/system_hooks.h"
#include "platform/testing/fake_clock.h"
#include "core/scoped_hook.h"

namespace core {
namespace {

// The millisecond field is not set here; a test that needs it assigns it afterwards.
CivilTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return CivilTime{year, month, day, hour, minute, second};
}

// Restores the two-digit-year threshold a test changes.
class CenturyThresholdGuard {
 public:
  // Remembers the value found rather than assuming a default, and the destructor puts it back even
  // when a failed assertion leaves the test early.
  CenturyThresholdGuard() : old_(CenturyThreshold()) {}
  ~CenturyThresholdGuard() { SetCenturyThreshold(old_); }

 private:
  int old_;
};

// The numbering counts every fourth year as a leap year, 1900 included, so 28 February 1900 is
// 10285 and 1 March is 10287. That gives 1 January 2000 as 128 * 365 + 32 = 46752. The last real
// date, 65378, still fits in 16 bits.
TEST(Dates, DayNumbersBothWays) {
  struct Case {
    int day, month, year;
    uint16_t date;
  } cases[] = {
      {1, 1, 1872, 0},      {31, 1, 1872, 30},    {29, 2, 1872, 59},    {1, 3, 1872, 60},
      {1, 1, 1873, 366},    {28, 2, 1900, 10285}, {1, 3, 1900, 10287},  {1, 1, 2000, 46752},
      {29, 2, 2000, 46811}, {1, 1, 2024, 55518},  {29, 2, 2024, 55577}, {30, 12, 2050, 65378},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DMYtoDate(c.day, c.month, c.year), c.date)
        << c.day << "." << c.month << "." << c.year;
    int32_t d, m, y;
    DateToDMY(c.date, d, m, y);
    EXPECT_EQ(d, c.day) << c.date;
    EXPECT_EQ(m, c.month) << c.date;
    EXPECT_EQ(y, c.year) << c.date;
    // The overload with 16-bit outputs must agree with the 32-bit one.
    uint16_t d16, m16, y16;
    DateToDMY(c.date, d16, m16, y16);
    EXPECT_EQ(y16, c.year);
  }
}

TEST(Dates, SpecialDayNumbers) {
  EXPECT_EQ(DMYtoDate(0, 0, 0), 0);
  EXPECT_EQ(DMYtoDate(29, 2, 1900), kEmptyDate);  // counted by the formula, refused as a date
  EXPECT_EQ(DMYtoDate(32, 1, 2024), kEmptyDate);
  // Starting from 9 shows that DateToDMY really writes zeros for the empty date instead of leaving
  // the outputs alone.
  int32_t d = 9, m = 9, y = 9;
  DateToDMY(kEmptyDate, d, m, y);
  EXPECT_EQ(d + m + y, 0);
  // The perpetual marker keeps its stored meaning and no real date turns into it.
  DateToDMY(kPerpetualDate, d, m, y);
  EXPECT_EQ(d, 31);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(y, 2050);
  EXPECT_FALSE(ValidDate(31, 12, 2050));
  EXPECT_TRUE(ValidDate(30, 12, 2050));
  EXPECT_EQ(DMYtoDate(31, 12, 2050), kEmptyDate);
}

// The two functions number the week differently: SDayOfWeek starts from Sunday as 0, DayOfWeekR
// from Monday as 0.
TEST(Dates, DayOfWeek) {
  EXPECT_EQ(SDayOfWeek(55518), 1);  // 1 January 2024, a Monday
  EXPECT_EQ(DayOfWeekR(55518), 0);
  EXPECT_EQ(SDayOfWeek(DMYtoDate(7, 1, 2024)), 0);  // Sunday
  EXPECT_EQ(DayOfWeekR(DMYtoDate(7, 1, 2024)), 6);
}

// The rows cure one error at a time while later ones remain, which fixes the order of the checks:
// day at least 1, month, year, length of the month, last date. The text is only quoted, so it may
// disagree with the numbers; an empty one is left out of the message.
TEST(Dates, ValidationMessagesInOrder) {
  const std::string p = "Значение даты 00/13/1700 указано неверно: ";
  struct Case {
    int day, month, year;
    const char* text;
    std::string message;
  } cases[] = {
      {0, 13, 1700, "00/13/1700", p + "день месяца (указано 0) не может быть меньше 1."},
      {1, 13, 1700, "00/13/1700", p + "номер месяца (указано 13) должен быть числом от 1 до 12."},
      {1, 12, 1700, "00/13/1700",
       p + "знчение года (указано 1700) должно быть числом от 1872 до 2050."},
      {31, 2, 2024, "",
       "Значение даты указано неверно: указанный день месяца (31) превышает количество дней в "
       "этом месяце - 29."},
      {31, 12, 2050, "",
       "Значение даты указано неверно: дата (указано 31/12/2050) должна быть не позже "
       "30/12/2050."},
  };
  for (const auto& c : cases) {
    try {
      ValidDateE(c.day, c.month, c.year, c.text);
      ADD_FAILURE() << "no raise for " << c.day << "." << c.month << "." << c.year;
    } catch (const EInvalidDate& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_FALSE(e.GetWriteToLog());
    }
  }
  // Three zeros stand for no date and pass, although a zero day alone is refused.
  EXPECT_NO_THROW(ValidDateE(0, 0, 0));
}

// A two-digit year lands in the hundred years that begin at the threshold. With 1931 that is 1931
// to 2030, so 30 is 2030 and 31 is 1931.
TEST(Dates, TwoDigitYearsFollowTheThreshold) {
  CenturyThresholdGuard guard;
  SetCenturyThreshold(1900);
  EXPECT_EQ(DMYtoDate(1, 1, 30), DMYtoDate(1, 1, 1930));
  EXPECT_EQ(DMYtoDate(1, 1, 0), DMYtoDate(1, 1, 1900));
  SetCenturyThreshold(1901 + 30);  // "ПорогГод2" = 30: the last year read as 20yy
  EXPECT_EQ(DMYtoDate(1, 1, 30), DMYtoDate(1, 1, 2030));
  EXPECT_EQ(DMYtoDate(1, 1, 31), DMYtoDate(1, 1, 1931));
  // Year 0 must be widened before the leap-year rule is applied: 2000 has 29 days in February,
  // 1900 would give 28.
  EXPECT_EQ(DaysInMonth(2, 0), 29);  // 2000
  EXPECT_TRUE(ValidDate(1, 1, 24));
}

// Here 1900 is not a leap year, although the day numbering leaves a gap for its 29 February. A
// month outside 1 to 12 gives 0 and does not raise.
TEST(Dates, DaysInMonth) {
  EXPECT_EQ(DaysInMonth(2, 2024), 29);
  EXPECT_EQ(DaysInMonth(2, 1900), 28);
  EXPECT_EQ(DaysInMonth(2, 2000), 29);
  EXPECT_EQ(DaysInMonth(4, 2023), 30);
  EXPECT_EQ(DaysInMonth(0, 2023), 0);
  EXPECT_EQ(DaysInMonth(13, 2023), 0);
}

// After a step by months or years, a day past the end of the month is pulled back to its last day:
// 31 March less one month is 29 February 2024. Months carry into years both ways, so 25 months
// from 15 January 2024 is 15 February 2026. A result outside the real dates becomes kEmptyDate;
// both markers pass through unchanged.
TEST(Dates, IncDateAtMonthEnds) {
  struct Case {
    uint16_t from;
    int days, months, years;
    uint16_t to;
  } cases[] = {
      {DMYtoDate(31, 1, 2024), 0, 1, 0, DMYtoDate(29, 2, 2024)},
      {DMYtoDate(31, 3, 2024), 0, -1, 0, DMYtoDate(29, 2, 2024)},
      {DMYtoDate(31, 12, 2023), 0, 2, 0, DMYtoDate(29, 2, 2024)},
      {DMYtoDate(29, 2, 2024), 0, 0, 1, DMYtoDate(28, 2, 2025)},
      {DMYtoDate(15, 1, 2024), 0, -1, 0, DMYtoDate(15, 12, 2023)},
      {DMYtoDate(15, 1, 2024), 0, 25, 0, DMYtoDate(15, 2, 2026)},
      {DMYtoDate(31, 1, 2024), 1, 1, 0, DMYtoDate(1, 3, 2024)},
      {DMYtoDate(1, 3, 2024), -1, 0, 0, DMYtoDate(29, 2, 2024)},
      {DMYtoDate(15, 6, 2050), 0, 7, 0, kEmptyDate},
      {DMYtoDate(30, 12, 2050), 1, 0, 0, kEmptyDate},  // would be the perpetual marker
      {DMYtoDate(1, 1, 1872), -1, 0, 0, kEmptyDate},
      {kPerpetualDate, 5, 1, 0, kPerpetualDate},
      {kEmptyDate, 1, 0, 0, kEmptyDate},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IncDate(c.from, c.days, c.months, c.years), c.to)
        << c.from << " " << c.days << "/" << c.months << "/" << c.years;
}

// The order of the two dates does not matter. When the days go negative, the length of the month
// before the later date is borrowed: from 15 March 2023 to 10 May 2024, 10 - 15 + 30 = 25 days,
// leaving one month and one year. From 31 January to 1 March 2024, 1 - 31 + 29 is still -1, so
// January's 31 days are added too, giving 30 days and no months.
TEST(Dates, DateDiff) {
  struct Case {
    uint16_t a, b;
    int days, months, years;
  } cases[] = {
      {DMYtoDate(15, 3, 2023), DMYtoDate(10, 5, 2024), 25, 1, 1},
      {DMYtoDate(10, 5, 2024), DMYtoDate(15, 3, 2023), 25, 1, 1},
      {DMYtoDate(20, 12, 2023), DMYtoDate(5, 1, 2024), 16, 0, 0},
      {DMYtoDate(30, 1, 2024), DMYtoDate(1, 3, 2024), 0, 1, 0},
      // The earlier day is past the borrowed February: a second month is borrowed.
      {DMYtoDate(31, 1, 2024), DMYtoDate(1, 3, 2024), 30, 0, 0},
      {DMYtoDate(1, 1, 2024), DMYtoDate(1, 1, 2024), 0, 0, 0},
  };
  for (const auto& c : cases) {
    int d, m, y;
    DateDiff(c.a, c.b, d, m, y);
    EXPECT_EQ(d, c.days) << c.a << " " << c.b;
    EXPECT_EQ(m, c.months) << c.a << " " << c.b;
    EXPECT_EQ(y, c.years) << c.a << " " << c.b;
  }
}

// Times are milliseconds here. Since 1000 is less than 80000000, one of the three days is turned
// into 86400000 ms, leaving 2 days and 6401000 ms. Swapping the arguments gives the same count of
// days.
TEST(Dates, DateTimeDiffBorrowsADay) {
  tDateTimeRec a{100, 80000000}, b{103, 1000}, diff;
  DateTimeDiff(a, b, diff);
  EXPECT_EQ(diff.date, 2);
  EXPECT_EQ(diff.time, 86400000 - 80000000 + 1000);
  DateTimeDiff(b, a, diff);
  EXPECT_EQ(diff.date, 2);
  DateTimeDiff(tDateTimeRec{5, 10}, tDateTimeRec{5, 30}, diff);
  EXPECT_EQ(diff.date, 0);
  EXPECT_EQ(diff.time, 20);
}

// The DOS packed form keeps the date in the high word and the time in the low one. In 0x56EE the
// year is 43 from 1980, the month 7 and the day 14; in 0x6DAF the hour is 13, the minute 45, and
// the seconds are stored halved, as 15.
TEST(Dates, FileDateTime) {
  tDateTimeRec dt;
  SFileDateToDateTime(0x56EE6DAFu, dt);  // 14.07.2023 13:45:30
  EXPECT_EQ(dt.date, DMYtoDate(14, 7, 2023));
  EXPECT_EQ(dt.time, 13 * 3600 + 45 * 60 + 30);
}

// The stored form is two bytes of date and four of time, low byte first, with no padding: 50829 is
// 0xC68D, hence 8D C6 00 00. The last check shows that a negative time keeps its sign.
TEST(Dates, DateTimeRecordBytes) {
  uint8_t bytes[kDateTimeRecSize];
  StoreDateTimeRec(tDateTimeRec{0xFF63, 50829}, bytes);
  const uint8_t expected[] = {0x63, 0xFF, 0x8D, 0xC6, 0x00, 0x00};
  EXPECT_EQ(0, memcmp(bytes, expected, sizeof expected));
  tDateTimeRec back = LoadDateTimeRec(expected);
  EXPECT_EQ(back.date, 0xFF63);
  EXPECT_EQ(back.time, 50829);
  StoreDateTimeRec(tDateTimeRec{1, -1}, bytes);
  EXPECT_EQ(LoadDateTimeRec(bytes).time, -1);
}

// HMStoTime does not refuse large fields but wraps at a day: 25 hours are 90000 seconds, less
// 86400 leaves 3600. ValidTime allows 60 for minutes and seconds, but not 24 for hours.
TEST(Dates, TimesOfDay) {
  int32_t h, m, s;
  TimeToHMS(50829, h, m, s);
  EXPECT_EQ(h * 10000 + m * 100 + s, 140709);
  TimeToHMS(kEmptyTime, h, m, s);
  EXPECT_EQ(h + m + s, 0);
  EXPECT_EQ(HMStoTime(14, 7, 9), 50829);
  EXPECT_EQ(HMStoTime(23, 59, 60), 0);  // 60 seconds carry into the next day
  EXPECT_EQ(HMStoTime(25, 0, 0), 3600);
  EXPECT_TRUE(ValidTime(23, 60, 60));
  EXPECT_FALSE(ValidTime(24, 0, 0));
  EXPECT_FALSE(ValidTime(0, 61, 0));
  EXPECT_FALSE(ValidTime(-1, 0, 0));
}

// The unit of stamp.time depends on which function filled it: seconds from CurrentDateTime,
// milliseconds from CurrentDateTimeMs. The 250 ms appear only in the latter and in TimeMs.
TEST(Dates, CurrentDateAndTimeComeFromTheClock) {
  CivilTime start = At(2024, 3, 5, 14, 7, 9);
  start.millisecond = 250;
  platform::FakeClock clock(start);
  platform::ScopedEnv scoped(&clock);
  EXPECT_EQ(Today(), DMYtoDate(5, 3, 2024));
  EXPECT_EQ(CurrentTime(), 50829);
  EXPECT_EQ(TimeMs(), 50829250);
  tDateTimeRec stamp;
  CurrentDateTime(stamp);
  EXPECT_EQ(stamp.date, DMYtoDate(5, 3, 2024));
  EXPECT_EQ(stamp.time, 50829);
  CurrentDateTimeMs(stamp);
  EXPECT_EQ(stamp.time, 50829250);
}

// The idle hook is a plain function without arguments, so the clock it moves and the call count
// have to be globals, set before the hook is installed.
platform::FakeClock* g_delay_clock = nullptr;
int g_idle_calls = 0;
void AdvanceOnIdle() {
  ++g_idle_calls;
  g_delay_clock->Advance(400);
}

// Each round moves the clock 400 + 10 ms, so the ticks read 410, 820 and 1230; the third is the
// first to reach 1000.
TEST(Dates, DelayRunsIdleUntilTheTicksHaveMoved) {
  platform::FakeClock clock(At(2024, 1, 1));
  platform::ScopedEnv scoped(&clock);
  g_delay_clock = &clock;
  g_idle_calls = 0;
  {
    ScopedHook<&SetIdleHook> idle(&AdvanceOnIdle);
    Delay(1000);  // three idle rounds of 400 ms and a 10 ms sleep each on the manual clock
  }
  EXPECT_EQ(g_idle_calls, 3);
  EXPECT_EQ(GetTickCount(), 1230u);
}

}  // namespace
}  // namespace core
