// Fixed format settings of the runtime. They are set once, not read from the locale, so that
// every station shows and reads dates, times and numbers the same way.
#ifndef CORE_FORMAT_SETTINGS_H_
#define CORE_FORMAT_SETTINGS_H_

namespace core {

inline constexpr char kThousandSeparator = '`';
inline constexpr char kDecimalSeparator = '.';
inline constexpr int kCurrencyDecimals = 2;
inline constexpr char kDateSeparator = '/';
inline constexpr const char* kShortDateFormat = "dd/mm/yy";
inline constexpr const char* kLongDateFormat = "dd/mm/yyyy";
inline constexpr char kTimeSeparator = ':';
inline constexpr const char* kShortTimeFormat = "hh:nn";
inline constexpr const char* kLongTimeFormat = "hh:nn:ss";

// CP866 names; months January first, days Sunday first.
inline constexpr const char* kShortMonthNames[12] = {"Янв", "Фев", "Мар", "Апр", "Май", "Июн",
                                                     "Июл", "Авг", "Сен", "Окт", "Ноя", "Дек"};
inline constexpr const char* kLongMonthNames[12] = {
    "Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
    "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
inline constexpr const char* kShortDayNames[7] = {"Вск", "Пон", "Втр", "Срд",
                                                  "Чтв", "Птн", "Суб"};
inline constexpr const char* kLongDayNames[7] = {"Воскресенье", "Понедельник", "Вторник",
                                                 "Среда",       "Четверг",     "Пятница",
                                                 "Суббота"};

}  // namespace core

#endif  // CORE_FORMAT_SETTINGS_H_
