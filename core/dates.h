// Dates as 16-bit day numbers counted from 1 January 1872, times as seconds since midnight,
// their validation with the system's messages, calendar arithmetic and the current date and
// time read from the replaceable clock.
#ifndef CORE_DATES_H_
#define CORE_DATES_H_

#include <cstdint>
#include <string_view>

namespace core {

// Day numbers with a meaning of their own; stored in records and files, never renumber.
inline constexpr uint16_t kLastOrdinaryDate = 65378;  // 30 December 2050
inline constexpr uint16_t kPerpetualDate = 65379;  // "БЕССРОЧНО"; what 31/12/2050 would be
inline constexpr uint16_t kEmptyDate = 0xFFFF;
inline constexpr int32_t kEmptyTime = -1;
inline constexpr int kFirstYear = 1872;
inline constexpr int kLastYear = 2050;

// A day number followed by a time of day (seconds, or milliseconds where named so).
// Stored packed in 6 bytes, little-endian, date first.
struct tDateTimeRec {
  uint16_t date = 0;
  int32_t time = 0;
};
inline constexpr int kDateTimeRecSize = 6;
void StoreDateTimeRec(const tDateTimeRec& rec, uint8_t out[kDateTimeRecSize]);
tDateTimeRec LoadDateTimeRec(const uint8_t in[kDateTimeRecSize]);

// Two-digit years: 1900 + year below the threshold gets 2000 added, otherwise 1900.
// 1900 at start, so every two-digit year is 19yy until the project configuration sets it.
int CenturyThreshold();
void SetCenturyThreshold(int year);
// The year completed by the threshold when below 100; other years unchanged.
int CompleteYear(int year);

// 0 for all-zero values; 65535 for a date ValidDate refuses.
uint16_t DMYtoDate(int day, int month, int year);
// The inverse; the empty date gives 0, 0, 0.
void DateToDMY(uint16_t date, int32_t& day, int32_t& month, int32_t& year);
void DateToDMY(uint16_t date, uint16_t& day, uint16_t& month, uint16_t& year);

// Raises EInvalidDate naming the first fault; `text` is the date as the user wrote it (may be
// empty). All-zero values pass. 31/12/2050 is refused: its day number is the perpetual marker.
void ValidDateE(int day, int month, int year, std::string_view text = {});
bool ValidDate(int day, int month, int year);
// 0 for a month outside 1..12; February by the Gregorian rule.
int DaysInMonth(int month, int year);

// date mod 7: 0 Sunday .. 6 Saturday from 1 March 1900 on.
int SDayOfWeek(uint16_t date);
// 0 Monday .. 6 Sunday.
int DayOfWeekR(uint16_t date);

// Adds years and months (day clamped to the new month), then days. 65535 when an
// intermediate date is invalid or the result leaves the range of ordinary dates; the
// perpetual date stays perpetual.
uint16_t IncDate(uint16_t date, int days, int months, int years);
// Calendar difference between the earlier and the later of the two dates.
void DateDiff(uint16_t first, uint16_t second, int& days, int& months, int& years);
// Absolute difference of two date-times whose times are milliseconds.
void DateTimeDiff(const tDateTimeRec& first, const tDateTimeRec& second, tDateTimeRec& diff);
// A packed DOS file date-time (date in the high word) as day number and seconds.
void SFileDateToDateTime(uint32_t packed, tDateTimeRec& date_time);

// Times of day.
void TimeToHMS(int32_t time, int32_t& hours, int32_t& minutes, int32_t& seconds);
void TimeToHMS(int32_t time, uint16_t& hours, uint16_t& minutes, uint16_t& seconds);
int32_t HMStoTime(int hours, int minutes, int seconds);
// Minutes and seconds may be 60; HMStoTime carries them.
bool ValidTime(int hours, int minutes, int seconds);

// The current local date and time, from the replaceable clock.
uint16_t Today();
int32_t CurrentTime();  // seconds since midnight
int32_t TimeMs();       // milliseconds since midnight
void CurrentDateTime(tDateTimeRec& stamp);
void CurrentDateTimeMs(tDateTimeRec& stamp);

// Waits: a plain sleep up to 300 ms; longer, runs the idle hook between 10 ms sleeps until
// the tick count has moved by the time asked.
void Delay(uint32_t milliseconds);

}  // namespace core

#endif  // CORE_DATES_H_
