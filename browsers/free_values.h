// Free values of a key field: the values of an integer or text key that no record of the table
// holds, as the lines of "EMPTY.LOG" (CP866, CR LF), appended to it or written afresh, then
// shown in the text viewer. Included by browsers/browsers.h; use that header.
#ifndef BROWSERS_FREE_VALUES_H_
#define BROWSERS_FREE_VALUES_H_

#include <cstdint>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dblayer/dblayer.h"

namespace browsers {

inline constexpr const char* kFreeValuesFile = "EMPTY.LOG";
inline constexpr const char* kFreeValuesHeading =
    "Список несуществующих значений поля %s таблицы %s:";
inline constexpr const char* kMsgNoFreeValueFields =
    "В таблице нет полей, по которым возможен поиск свободных значений.";
inline constexpr const char* kFreeValuesWaitTitle = "Подождите";
inline constexpr const char* kFreeValuesWaitText = "Поиск свободных значений";
inline constexpr const char* kFreeValuesDone = "Выполнено %d %%";
// The longest mask a text field's values are stepped through.
inline constexpr int kFreeValuesMaskMax = 100;
// Specific-word bit of a key field.
inline constexpr uint32_t kSpecKeyField = 0x2000;

// Whether "EMPTY.LOG" is written afresh rather than appended to; process-wide, off.
bool& FreeValuesLogFresh();

// The gaps between the values (the distinct values a field of the integer type holds): each
// missing value alone, or a run of them as "first - last", from the type's smallest value
// (-128, 0, -32767, 0, -2147483647 for types 9 to 13), then "next - ..." unless the last value
// is the type's largest. Counted in 64 bits. With `done` below the number of values only the
// gaps below the first `done` values are listed, and no closing line (a scan cancelled there).
std::vector<std::string> FreeIntegerLines(uint8_t type, const std::set<int64_t>& values,
                                          size_t done = SIZE_MAX);

// The gaps between the texts (distinct, in order) of a text field whose values `mask` steps
// through (the edit-mask notation): each value cut to the mask's width and padded on the left
// with character 255, which stands below every character; a gap is the value after the one
// before, alone when only it is missing, else joined by " - " to the value before the next
// one; then "next - ..." after the last value (from the first value for no values). `done` as
// for FreeIntegerLines.
std::vector<std::string> FreeTextLines(std::string_view mask, const std::vector<std::string>& values,
                                       size_t done = SIZE_MAX);
// The mask a text field's free values are stepped through unless another is given: upper case,
// then a digit or Cyrillic letter for every character of the field.
std::string DefaultFreeValuesMask(dblayer::tIARecord* record, int field);

// The key fields of the record that can be listed (text or types 9 to 13, key flag 0x2000).
std::vector<int> FreeValueFields(dblayer::tIARecord* record);

// Lists the free values of `field` of the table's records in "EMPTY.LOG" in the current
// folder (never through a symbolic link) and shows the file; a text field's values are stepped
// through `mask` (empty: DefaultFreeValuesMask). Answers the Env's error, 0 when written; a
// field that cannot be listed shows the refusal and writes nothing.
uint32_t GetListEmpty(dblayer::tTable* table, int field, bool show = true, std::string_view mask = {});

}  // namespace browsers

#endif  // BROWSERS_FREE_VALUES_H_
