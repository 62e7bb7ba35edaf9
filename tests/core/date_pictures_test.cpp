/*
 * Checks the text forms of dates and times: a picture such as dd/mm/yyyy lays out the fields, and
 * the functions print a value by it or read one back. Table-driven cases cover the conversions
 * that depend on their arguments alone. Tests on the PictureTest fixture install a manual clock,
 * then take the start values with InitSystemInfo, since reading a date with missing fields falls
 * back on those values. RaisedMessage turns a refused date into its message, so that the wording
 * can be compared as text.
 */
#include "core/date_pictures.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/dates.h"
#include "core/exceptions.h"
#include "core/system_info.h"
#include "platform/testing/fake_clock.h"

namespace core {
namespace {

CivilTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return CivilTime{year, month, day, hour, minute, second};
}

// Runs on a manual clock whose start values were taken on 17 June 2023, 10:20:30.
class PictureTest : public ::testing::Test {
 protected:
  // The members are set up in declaration order, so the manual clock is already installed when
  // InitSystemInfo reads the start values in the body. Going down, DoneSystemInfo runs first, then
  // the clock is uninstalled and destroyed.
  PictureTest() : clock_(At(2023, 6, 17, 10, 20, 30)), scoped_(&clock_) { InitSystemInfo(); }
  ~PictureTest() override { DoneSystemInfo(); }

  // An accepted date gives the marker text, which matches no expected message, so a missing raise
  // shows up as a plain mismatch. An exception of another type is not caught here and fails the
  // test.
  std::string RaisedMessage(std::string_view picture, std::string_view text) {
    try {
      DateStringToDateE(picture, text);
    } catch (const EInvalidDate& e) {
      return e.Message();
    }
    return "(no raise)";
  }

  platform::FakeClock clock_;
  platform::ScopedEnv scoped_;
};

// Day number 55582: 1 January 2024 is 55518, and 64 days follow it (31 + 29 + 4).
const uint16_t k5March2024 = DMYtoDate(5, 3, 2024);

// Lower-case letters pad a field with zeros, upper-case ones with spaces. Day number 0 is a real
// date, 1 January 1872, yet prints blank unless show_zero is set. The perpetual marker prints as a
// word chosen to fit the picture: whole in ten characters, shortened in eight. Other text in the
// picture is copied as it stands.
TEST(DatePictures, DateToDateString) {
  struct Case {
    const char* picture;
    uint16_t date;
    bool show_zero;
    const char* text;
  } cases[] = {
      {"dd/mm/yyyy", k5March2024, false, "05/03/2024"},
      {"DD/MM/YYYY", k5March2024, false, " 5/ 3/2024"},
      {"yyyy-mm-dd", k5March2024, false, "2024-03-05"},
      {"dd.mm.yy", k5March2024, false, "05.03.24"},
      {"d/m/y", k5March2024, false, "5/3/4"},        // digits that do not fit are dropped
      {"Dd/mM/Yy", k5March2024, false, "5d/3M/4y"},  // a field is a run of one letter
      {"dd/mm/yyyy", kEmptyDate, false, "  /  /    "},
      {"Dd/mM/Yy", kEmptyDate, false, "  /  /  "},
      {"dd/mm/yyyy", 0, false, "  /  /    "},
      {"dd/mm/yyyy", 0, true, "01/01/1872"},
      {"dd/mm/yyyy", kPerpetualDate, false, "БЕССРОЧНО"},
      {"dd/mm/yy", kPerpetualDate, false, "БЕССРОЧ."},
      {"дата dd/mm/yyyy", k5March2024, false, "дата 05/03/2024"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DateToDateString(c.picture, c.date, c.show_zero), c.text) << c.picture;
}

// The day takes two columns, padded with a space. For the empty date nine spaces remain before the
// last word: two for the day, four for the year and the three separators, with no month name
// between them.
TEST(DatePictures, FullDate) {
  EXPECT_EQ(FullDate(k5March2024), " 5 Марта 2024 года");
  EXPECT_EQ(FullDate(DMYtoDate(1, 1, 2024)), " 1 Января 2024 года");
  EXPECT_EQ(FullDate(DMYtoDate(31, 5, 2024)), "31 Мая 2024 года");
  EXPECT_EQ(FullDate(DMYtoDate(12, 8, 1999)), "12 Августа 1999 года");
  EXPECT_EQ(FullDate(kEmptyDate), std::string(9, ' ') + "года");
}

// The fourth argument comes back when the letter is not in the picture or the text differs from it
// in length, the fifth when the field holds something other than digits and spaces. A field of
// spaces alone is 0, and letters match in either case.
TEST(DatePictures, ExtractFromPicture) {
  EXPECT_EQ(ExtractFromPicture("dd/mm/yyyy", "05/03/2024", 'm', 7, -1), 3);
  EXPECT_EQ(ExtractFromPicture("dd/mm/yyyy", " 5/  /2024", 'm', 7, -1), 0);
  EXPECT_EQ(ExtractFromPicture("dd/mm/yyyy", " 5/x3/2024", 'm', 7, -1), -1);
  EXPECT_EQ(ExtractFromPicture("dd/mm/yyyy", "05/03/24", 'm', 7, -1), 7);
  EXPECT_EQ(ExtractFromPicture("dd/yyyy", "05/2024", 'm', 7, -1), 7);
  EXPECT_EQ(ExtractFromPicture("DD/MM", " 5/ 3", 'd', 7, -1), 5);
}

// The year 24 becomes 1924 because the test leaves the two-digit-year threshold alone. An
// all-blank text is day number 0, not kEmptyDate. The form without the E at its end answers an
// impossible date with kEmptyDate instead of raising.
TEST_F(PictureTest, DateStringToDate) {
  EXPECT_EQ(DateStringToDateE("dd/mm/yyyy", "05/03/2024"), k5March2024);
  EXPECT_EQ(DateStringToDateE("DD/MM/YYYY", " 5/ 3/2024"), k5March2024);
  EXPECT_EQ(DateStringToDateE("dd/mm/yy", "05/03/24"), DMYtoDate(5, 3, 1924));
  EXPECT_EQ(DateStringToDateE("dd/mm/yyyy", "бессрочно"), kPerpetualDate);
  EXPECT_EQ(DateStringToDateE("dd/mm/yy", "Бессроч."), kPerpetualDate);
  EXPECT_EQ(DateStringToDateE("dd/mm/yyyy", "  /  /    "), 0);
  // Missing fields: the day defaults to 1, month and year to those at the start of the run.
  EXPECT_EQ(DateStringToDateE("dd/mm/yyyy", "5/3/2024"), DMYtoDate(1, 6, 2023));
  // A letter absent from the picture takes its default on its own: no day gives the 1st, no year
  // gives 2023.
  EXPECT_EQ(DateStringToDateE("mm/yyyy", "03/2024"), DMYtoDate(1, 3, 2024));
  EXPECT_EQ(DateStringToDateE("dd/mm", "05/03"), DMYtoDate(5, 3, 2023));
  EXPECT_EQ(DateStringToDate("dd/mm/yyyy", "31/02/2024"), kEmptyDate);
  EXPECT_EQ(DateStringToDate("dd/mm/yyyy", "05/03/2024"), k5March2024);
}

// Moving the clock to September 2024 changes nothing until InitSystemInfo runs again; only then
// does a lone day 5 move from June 2023 to September 2024.
TEST_F(PictureTest, DefaultsAreTheStartValuesNotTheClock) {
  clock_.SetLocal(At(2024, 9, 1));
  EXPECT_EQ(DateStringToDateE("dd", "05"), DMYtoDate(5, 6, 2023));
  InitSystemInfo();
  EXPECT_EQ(DateStringToDateE("dd", "05"), DMYtoDate(5, 9, 2024));
}

// The message quotes the text as it was given. An unreadable day arrives as -1, so it fails the
// lower limit of 1 and is reported with that number. 31/12/2050 is refused because that day is the
// perpetual marker.
TEST_F(PictureTest, DateStringMessages) {
  EXPECT_EQ(RaisedMessage("dd/mm/yyyy", "31/02/2024"),
            "Значение даты 31/02/2024 указано неверно: указанный день месяца (31) превышает "
            "количество дней в этом месяце - 29.");
  EXPECT_EQ(RaisedMessage("dd/mm/yyyy", "x5/03/2024"),
            "Значение даты x5/03/2024 указано неверно: день месяца (указано -1) не может быть "
            "меньше 1.");
  EXPECT_EQ(RaisedMessage("dd/mm/yyyy", "31/12/2050"),
            "Значение даты 31/12/2050 указано неверно: дата (указано 31/12/2050) должна быть не "
            "позже 30/12/2050.");
  EXPECT_EQ(RaisedMessage("dd/mm/yyyy", "05/03/1871"),
            "Значение даты 05/03/1871 указано неверно: знчение года (указано 1871) должно быть "
            "числом от 1872 до 2050.");
}

// True means that no date field can be taken from the text: the picture has no date letters, or
// the lengths differ. Fields filled with spaces still count as present, so a blank date of the
// right length gives false.
TEST(DatePictures, DateStringIsBlank) {
  EXPECT_TRUE(DateStringIsBlank("hh:nn", "12:00"));
  EXPECT_TRUE(DateStringIsBlank("dd/mm/yyyy", "05/03"));
  EXPECT_FALSE(DateStringIsBlank("dd/mm/yyyy", "  /  /    "));
  EXPECT_FALSE(DateStringIsBlank("yyyy", "2024"));
}

// Time is counted in seconds since midnight: 14 * 3600 + 7 * 60 + 9 = 50829. A t or te field
// switches the hours to the twelve-hour clock, where a quarter past midnight is 12:15 and noon is
// 12:00 pm.
TEST(TimePictures, TimeToTimeString) {
  struct Case {
    const char* picture;
    int32_t time;
    const char* text;
  } cases[] = {
      {"hh:nn:ss", 50829, "14:07:09"},
      {"HH:NN:SS", 3 * 3600 + 5, " 3: 0: 5"},
      {"hh:mm", 9 * 3600 + 5 * 60, "09:05"},  // "mm" can stand for minutes
      {"hh:nn te", 14 * 3600 + 30 * 60, "02:30 pm"},
      {"hh:nn te", 9 * 3600 + 5 * 60, "09:05 am"},
      {"hh:nn t", 15 * 60, "12:15 a"},
      {"hh:nn te", 12 * 3600, "12:00 pm"},
      {"hh:nn:ss", kEmptyTime, "  :  :  "},
      {"hh:nn te", kEmptyTime, "  :     "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TimeToTimeString(c.picture, c.time), c.text) << c.picture << " " << c.time;
}

// Unreadable or out-of-range fields give -1, while a length mismatch gives 0, the same as
// midnight. A 60th second is accepted and carries, so 23:59:60 wraps to 0. With a te field the
// hour must lie in 1 to 12, 12 am is midnight, and a blank marker reads as am.
TEST(TimePictures, TimeStringToTime) {
  struct Case {
    const char* picture;
    const char* text;
    int32_t time;
  } cases[] = {
      {"hh:nn:ss", "14:07:09", 50829},
      {"hh:nn:ss", "14:07", 0},  // another length: every field falls back to its default
      {"HH:NN:SS", " 3: 0: 5", 3 * 3600 + 5},
      {"hh:mm", "09:05", 9 * 3600 + 5 * 60},
      {"hh:nn:ss", "14:0x:09", -1},
      {"hh:nn:ss", "24:00:00", -1},
      {"hh:nn:ss", "23:59:60", 0},
      {"hh:nn te", "02:30 pm", 14 * 3600 + 30 * 60},
      {"hh:nn te", "02:30 PM", 14 * 3600 + 30 * 60},
      {"hh:nn te", "12:00 am", 0},
      {"hh:nn te", "12:00   ", 0},
      {"hh:nn te", "12:00 pm", 12 * 3600},
      {"hh:nn te", "11:00 a ", 11 * 3600},
      {"hh:nn te", "13:00 pm", -1},
      {"hh:nn te", "00:30 am", -1},
      {"hh:nn te", "02:30 xm", -1},
      {"hh:nn te", "02:30 pq", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TimeStringToTime(c.picture, c.text), c.time) << c.picture << " " << c.text;
}

// Unlike the defaults above, these read the clock at each call: 90 seconds after 10:20:30 is
// 10:22:00.
TEST_F(PictureTest, TodayAndCurrentTimeStrings) {
  EXPECT_EQ(TodayString("dd/mm/yyyy"), "17/06/2023");
  EXPECT_EQ(CurrentTimeString("hh:nn:ss"), "10:20:30");
  clock_.Advance(90 * 1000);
  EXPECT_EQ(CurrentTimeString("hh:nn:ss"), "10:22:00");
}

}  // namespace
}  // namespace core
