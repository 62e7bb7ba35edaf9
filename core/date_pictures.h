// Dates and times shown and read through pictures: texts such as "dd/mm/yyyy" or "hh:nn:ss"
// whose letters mark the fields. A field is the run of one letter starting where the letter
// first occurs, in either case; lower-case fields are padded with zeros, upper-case with blanks.
#ifndef CORE_DATE_PICTURES_H_
#define CORE_DATE_PICTURES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// The date in the picture. 65379 gives "БЕССРОЧНО" ("БЕССРОЧ." for pictures shorter than 9);
// 65535, and 0 unless show_zero, give the picture with its date letters blanked.
void DateToDateString(std::string_view picture, uint16_t date, bool show_zero, std::string& text);
std::string DateToDateString(std::string_view picture, uint16_t date, bool show_zero = false);
// The date in words: " 5 Марта 2024 года".
std::string FullDate(uint16_t date);
// The separators the format settings give dates and times.
char DateSeparator();
char TimeSeparator();

// The number in the field of `letter`: `default_value` when the picture has no such field or
// the text's length differs from the picture's; 0 when the field is blank; `error_value` when
// it is not a decimal number.
int32_t ExtractFromPicture(std::string_view picture, std::string_view text, char letter,
                           int32_t default_value, int32_t error_value);

// Reads day, month and year (month and year default to those of the start of the run, the
// day to 1; a field that is no number reads as -1) and checks them with ValidDateE.
void DateStringToDMYE(std::string_view picture, std::string_view text, int32_t& day, int32_t& month,
                      int32_t& year);
// Reads the date; month and year default to those of the start of the run, the day to 1.
// Raises EInvalidDate with the system's message.
uint16_t DateStringToDateE(std::string_view picture, std::string_view text);
// The same, answering 65535 for an invalid date.
uint16_t DateStringToDate(std::string_view picture, std::string_view text);
// True when no date part can be taken from the text at all.
bool DateStringIsBlank(std::string_view picture, std::string_view text);

// A lower-case "t" in the picture shows "a" or "p" on the 12-hour clock, a lower-case "e"
// then shows "m"; minutes go to the "n" field and also to an "m" field. -1 blanks the fields.
void TimeToTimeString(std::string_view picture, int32_t time, std::string& text);
std::string TimeToTimeString(std::string_view picture, int32_t time);
// False for a text that is no valid time in the picture.
bool TimeStringToHMS(std::string_view picture, std::string_view text, int32_t& hours,
                     int32_t& minutes, int32_t& seconds);
// The time, or -1.
int32_t TimeStringToTime(std::string_view picture, std::string_view text);

std::string TodayString(std::string_view picture);
std::string CurrentTimeString(std::string_view picture);

}  // namespace core

#endif  // CORE_DATE_PICTURES_H_
