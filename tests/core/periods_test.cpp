/*
 * Checks periods of years, months and days packed into 16 bits as years * 372 + months * 31 +
 * days. Texts are parsed into such numbers, and printed periods are parsed back to the same
 * number. Two dates give a period which, added to the earlier one, leads to the later one again.
 * Input that cannot be held or understood gives kInvalidPeriod.
 */
#include "core/periods.h"

#include <gtest/gtest.h>

#include "core/dates.h"

namespace core {
namespace {

TEST(Periods, PackingAndParts) {
  uint16_t p = YMDToPeriod(2, 3, 10);
  // 2 * 372 + 3 * 31 + 10 = 847.
  EXPECT_EQ(p, 847);
  EXPECT_EQ(YearInPeriod(p), 2);
  EXPECT_EQ(MonthInPeriod(p), 3);
  EXPECT_EQ(DayInPeriod(p), 10);
  EXPECT_EQ(YMDToPeriod(176, 0, 0), 65472);
  EXPECT_EQ(YMDToPeriod(176, 2, 0), 65534);
  // 176 * 372 + 3 * 31 = 65565 is past 65535; cut to 16 bits it would read as 29 days.
  EXPECT_EQ(YMDToPeriod(176, 3, 0), kInvalidPeriod);  // would wrap into another period
  EXPECT_EQ(YMDToPeriod(-1, 0, 0), kInvalidPeriod);
}

TEST(Periods, StrToPeriod) {
  struct Case {
    const char* text;
    uint16_t period;
  } cases[] = {
      {"2г 3м 10д", 847},
      {" 2 Г3М 10 Д ", 847},
      {"10д2г", 754},
      {"1л", 372},
      {"99г11м30д", 99 * 372 + 11 * 31 + 30},
      {"", 0},
      {"   ", 0},
      {"12м", kInvalidPeriod},
      {"31д", kInvalidPeriod},
      {"100г", kInvalidPeriod},
      {"5", kInvalidPeriod},
      {"г", kInvalidPeriod},
      {"5x", kInvalidPeriod},
      {"1234567д", kInvalidPeriod},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToPeriod(c.text), c.period) << c.text;
}

TEST(Periods, PeriodToStr) {
  struct Case {
    int years, months, days;
    const char* text;
  } cases[] = {
      {2, 3, 10, "2г3м10д"}, {0, 0, 0, "0л0м0д"},      {1, 0, 5, "1г0м5д"},   {5, 1, 0, "5л1м0д"},
      {11, 0, 0, "11л0м0д"}, {14, 0, 0, "14л0м0д"},    {21, 0, 0, "21г0м0д"}, {24, 0, 0, "24г0м0д"},
      {25, 0, 0, "25л0м0д"}, {100, 0, 0, "**л**м**д"},
  };
  // In these cases the year letter is г after a last digit of 1 to 4 and л otherwise, but 11 and
  // 14 take л.
  for (const auto& c : cases) {
    uint16_t p = YMDToPeriod(c.years, c.months, c.days);
    EXPECT_EQ(PeriodToStr(p), c.text) << c.years;
    // A hundred years prints as asterisks, which cannot be parsed back.
    if (c.years < 100) {
      EXPECT_EQ(StrToPeriod(PeriodToStr(p)), p) << c.text;
    }
  }
}

TEST(Periods, CalcPeriodAndAddPeriod) {
  uint16_t from = DMYtoDate(15, 3, 2023), to = DMYtoDate(10, 5, 2024);
  uint16_t p = CalcPeriod(from, to);
  // 15/03/2023 plus a year and a month is 15/04/2024, and 25 more days reach 10/05/2024.
  EXPECT_EQ(p, YMDToPeriod(1, 1, 25));
  EXPECT_EQ(AddPeriodToDate(from, p), to);
  EXPECT_EQ(CalcPeriod(to, from), kInvalidPeriod);
  EXPECT_EQ(CalcPeriod(from, from), 0);
  // February 2024 has no 31st, so the day is cut to 29.
  EXPECT_EQ(AddPeriodToDate(DMYtoDate(31, 1, 2024), StrToPeriod("1м")), DMYtoDate(29, 2, 2024));
}

}  // namespace
}  // namespace core
