// Relative dates through tRelLimit on the replaceable clock.
#include <cstring>

#include "dblayer/dblayer.h"
#include "platform/testing/fake_clock.h"
#include "requests/rel_dates.h"
#include "tests/requests/requests_fixture.h"

namespace requests::testing {
namespace {

using RelDatesTest = RequestsTest;

// The sign and the size of the offset travel apart: the limit inside holds the absolute amount and
// the flag amount < 0 says which way to count. For -3 that is 3 with true, for 0 it is 0 with
// false.
core::Owned<tRelLimit> Relative(int anchor, bool start, int unit, int amount) {
  const int16_t magnitude = static_cast<int16_t>(amount < 0 ? -amount : amount);
  // The 2 is the size of the int16_t above and goes with ftInteger; the three must change
  // together.
  auto* offset = new tLimit(0, &magnitude, 2, dblayer::ftInteger);
  return core::Owned<tRelLimit>(
      new tRelLimit(0, offset, amount < 0, unit, anchor, start, dblayer::ftDate));
}

// The limit's date on the day given as today; 0 when it gives no value.
uint16_t DateOn(tRelLimit& limit, int day, int month, int year) {
  platform::CivilTime today{};
  today.year = year, today.month = month, today.day = day, today.hour = 12;
  platform::FakeClock clock(today);
  // The fake clock is in force while this object lives, so the value has to be asked for and
  // copied out before the function returns.
  platform::ScopedEnv scoped(&clock);
  const void* value = limit.GetValueAddr();
  if (value == nullptr) return 0;
  uint16_t date = 0;
  std::memcpy(&date, value, sizeof date);
  return date;
}

// Decades run over days 1 to 10, 11 to 20 and 21 to the month's end, and the shift is by whole
// decades: 25 February is in the third, so +1 starts on 1 March and +2 on 11 March. Weeks start on
// Monday: 6 March 2024 is a Wednesday, its week ends on Sunday the 10th and the week before starts
// on 26 February. A month's end is taken after the shift, so 31 January +1 gives 29 February and
// does not spill into March.
TEST_F(RelDatesTest, PeriodsAndOffsetsFromToday) {
  struct Case {
    const char* what;
    int anchor;
    bool start;
    int unit;
    int amount;
    // Both dates are written day, month, year, the argument order of DateOn and DMYtoDate.
    int today[3];
    int expected[3];
  } cases[] = {
      {"конец декады, leap February", kAnchorDecade, false, kUnitDecades, 0, {25, 2, 2024}, {29, 2, 2024}},
      {"конец декады, middle", kAnchorDecade, false, kUnitDecades, 0, {15, 3, 2024}, {20, 3, 2024}},
      {"начало декады", kAnchorDecade, true, kUnitDecades, 0, {10, 4, 2024}, {1, 4, 2024}},
      {"начало декады +1", kAnchorDecade, true, kUnitDecades, 1, {25, 2, 2024}, {1, 3, 2024}},
      {"начало декады +2", kAnchorDecade, true, kUnitDecades, 2, {25, 2, 2024}, {11, 3, 2024}},
      {"начало декады -1", kAnchorDecade, true, kUnitDecades, -1, {5, 3, 2024}, {21, 2, 2024}},
      {"конец декады -1 across a year", kAnchorDecade, false, kUnitDecades, -1, {5, 1, 2024}, {31, 12, 2023}},
      {"начало недели -1", kAnchorWeek, true, kUnitWeeks, -1, {6, 3, 2024}, {26, 2, 2024}},
      {"конец недели", kAnchorWeek, false, kUnitWeeks, 0, {6, 3, 2024}, {10, 3, 2024}},
      {"конец месяца +1", kAnchorMonth, false, kUnitMonths, 1, {31, 1, 2024}, {29, 2, 2024}},
      {"начало квартала", kAnchorQuarter, true, kUnitQuarters, 0, {15, 8, 2024}, {1, 7, 2024}},
      {"конец квартала", kAnchorQuarter, false, kUnitQuarters, 0, {15, 8, 2024}, {30, 9, 2024}},
      {"конец года -1", kAnchorYear, false, kUnitYears, -1, {15, 8, 2024}, {31, 12, 2023}},
      {"сегодня -3 дня", kAnchorDay, true, kUnitDays, -3, {2, 3, 2024}, {28, 2, 2024}},
      {"завтра", kAnchorDay, false, kUnitDays, 0, {29, 2, 2024}, {1, 3, 2024}},
  };
  for (const Case& c : cases) {
    core::Owned<tRelLimit> limit = Relative(c.anchor, c.start, c.unit, c.amount);
    EXPECT_EQ(DateOn(*limit, c.today[0], c.today[1], c.today[2]),
              core::DMYtoDate(c.expected[0], c.expected[1], c.expected[2]))
        << c.what;
  }
}

TEST_F(RelDatesTest, BaseParameterWithoutValueGivesNoValue) {
  core::Owned<dblayer::tMemRecord> record(new dblayer::tMemRecord(1, "PARAMS", "PARAMS"));
  record->AddField(dblayer::ftDate, 10, "От");
  record->AllocateRecord();
  core::Owned<tRelLimit> limit = Relative(kAnchorDay, true, kUnitDays, 0);
  // Sublimit 0 is the base the date is counted from; without one the limit counts from today.
  limit->SetSublimit(0, new tParamLimit(0, "От"));
  tLimitContext context;
  context.ParamRec = record.get();
  ASSERT_TRUE(limit->Setup(context));
  // Set-up succeeds because the field exists; its missing value shows up later, as a null address
  // that DateOn turns into 0.
  EXPECT_EQ(DateOn(*limit, 5, 3, 2024), 0);
  // With a value, the date is counted from it and not from today.
  const uint16_t base = core::DMYtoDate(1, 1, 2020);
  // No second Setup follows: the limit reads the record's field anew each time its value is asked
  // for.
  record->SetField(1, &base);
  EXPECT_EQ(DateOn(*limit, 5, 3, 2024), base);
  // A base that cannot set up fails the set-up.
  limit->SetSublimit(0, new tParamLimit(0, "Нет"));
  // The record has no field of this name, which is an error already at set-up, unlike a field
  // without a value.
  EXPECT_FALSE(limit->Setup(context));
}

// On 5 March the current decade is the first of the month, so one decade back ends on 29 February.
TEST_F(RelDatesTest, TextShowsTheDateWhenItIsConstant) {
  core::Owned<tRelLimit> limit = Relative(kAnchorDecade, false, kUnitDecades, -1);
  platform::CivilTime today{};
  today.year = 2024, today.month = 3, today.day = 5, today.hour = 12;
  platform::FakeClock clock(today);
  platform::ScopedEnv scoped(&clock);
  std::string text;
  limit->GetStrRepresentation(text);
  // The search stops after the month, so the test does not depend on how the year is written.
  EXPECT_NE(text.find("29/02/"), std::string::npos) << text;
  EXPECT_NE(text.find(" (конец декады -1 декад(у(ы)))"), std::string::npos) << text;
  EXPECT_EQ(text.back(), kMarkClose);
}

}  // namespace
}  // namespace requests::testing
