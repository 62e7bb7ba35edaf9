// Periods: years, months and days packed into 16 bits as years × 372 + months × 31 + days,
// with months 0-11 and days 0-30; 65535 is an invalid period. Stored; never change the packing.
#ifndef CORE_PERIODS_H_
#define CORE_PERIODS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

inline constexpr uint16_t kInvalidPeriod = 0xFFFF;

// 65535 when the value does not fit below 65535.
uint16_t YMDToPeriod(int years, int months, int days);
int DayInPeriod(uint16_t period);
int MonthInPeriod(uint16_t period);
int YearInPeriod(uint16_t period);

// The calendar difference as a period; 65535 when `to` is before `from`.
uint16_t CalcPeriod(uint16_t from, uint16_t to);
// IncDate by the period's days, months and years.
uint16_t AddPeriodToDate(uint16_t date, uint16_t period);

// "2г3м10д"; "**л**м**д" from 100 years on.
std::string PeriodToStr(uint16_t period);
// Reads "2г 3м 10д" in either case and with blanks anywhere; 0 for an empty text, 65535 when
// the text is no period.
uint16_t StrToPeriod(std::string_view text);

}  // namespace core

#endif  // CORE_PERIODS_H_
