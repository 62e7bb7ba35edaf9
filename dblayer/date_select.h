// Selection of a table's records by their moment of change, entry or receipt: the engine's
// condition codes 1 to 12 over one or two bounds, each a date (day number) with a time
// (seconds). The fields mask chooses the moments: bit 0 the change fields, bit 1 the entry
// fields, bit 2 the receipt fields; a pair applies when its date field exists.
#ifndef DBLAYER_DATE_SELECT_H_
#define DBLAYER_DATE_SELECT_H_

#include <cstdint>
#include <string>

namespace dblayer {

class TTabSelect1;

inline constexpr uint8_t kMomentChange = 1;
inline constexpr uint8_t kMomentEntry = 2;
inline constexpr uint8_t kMomentReceipt = 4;

// -1, 0 or 1: by date (unsigned), then by time.
int CompareDateTime(uint16_t date_a, int32_t time_a, uint16_t date_b, int32_t time_b);
// 1 when the moment satisfies the code's condition, 0 when not, -1 for code 0 and codes above
// 12.
int CheckCompareDateTime(int code, uint16_t date, int32_t time, uint16_t date1, int32_t time1,
                         uint16_t date2, int32_t time2);
// The change fields of a table: "ДатаВхода"/"ВремяВхода" for SEANS, else
// "ДатаИзмен."/"ВремяИзмен".
void GetDataChngFields(const std::string& table_name, std::string& date, std::string& time);

// Restricts the table's selection in place to the records whose chosen moments satisfy the
// condition (one chosen pair that is later, or not earlier, than a bound is enough). A table
// with none of the chosen date fields is emptied when the empty moment fails the condition,
// and left as it is with the answer false otherwise. No table, code 0 and codes above 12 give
// false and change nothing.
bool SelectByDateTime(TTabSelect1* table, int code, uint8_t mask, uint16_t date1, int32_t time1,
                      uint16_t date2, int32_t time2);
// With subordinates a master record also qualifies when one of its subordinate records does.
bool SelectByDateTime(TTabSelect1* table, int code, uint8_t mask, uint16_t date1, int32_t time1,
                      uint16_t date2, int32_t time2, bool with_subordinates);
// The window from (date 1, time 1) to (date 2, time 2), both included, over the change and
// entry moments.
bool SelInDateTimeDiap(TTabSelect1* table, uint16_t date1, uint16_t date2, bool with_subordinates,
                       int32_t time2, int32_t time1);

// The parts the codes are made of: A the records later than a bound, B those not earlier.
// Which bound (0 none, 1, 2) each part takes; false for code 0 and codes above 12.
bool NeedSelects(int code, int& a_bound, int& b_bound);
// Restricts the selection to the greater (kind 3) or not-less (kind 4) part; found tells
// whether the table has any chosen date field (without one the selection is left). Other
// kinds give false.
bool intSelectByDateTime(TTabSelect1* selection, uint8_t mask, int kind, bool& found,
                         uint16_t date, int32_t time);
// The table joined by "and" to the code's combination of the parts, which it takes over; a
// wanted part that is missing gives false.
bool SelectFromGESelect(TTabSelect1* table, int code, TTabSelect1* a, TTabSelect1* b);

}  // namespace dblayer

#endif  // DBLAYER_DATE_SELECT_H_
