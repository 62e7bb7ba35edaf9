/*
 * Looks strings up by number or by a direct text pointer and compares them with the expected
 * spelling, then checks how string 9 switches the OEM mode. Registered strings and the mode
 * outlive a single test, so the numbers 1201, 1202 and 9 are unregistered again after use.
 */
#include "core/res_strings.h"

#include <gtest/gtest.h>

#include "core/code_pages.h"
#include "core/exceptions.h"

namespace core {
namespace {

TEST(ResStrings, RuntimeTextsKeepTheirSpelling) {
  EXPECT_EQ(LoadResString(ResString(kSOperationAborted)), "Опреация прервана");
  // Months count from January as 0, so +4 is May; the days count from Sunday in the same way.
  EXPECT_EQ(LoadResString(ResString(kSShortMonthNameJan + 4)), "Май");
  EXPECT_EQ(LoadResString(ResString(kSLongMonthNameJan + 11)), "Декабрь");
  EXPECT_EQ(LoadResString(ResString(kSShortDayNameSun)), "Вск");
  EXPECT_EQ(LoadResString(ResString(kSLongDayNameSun + 6)), "Суббота");
}

TEST(ResStrings, RegisteredMissingAndPointerRecords) {
  RegisterResString(1201, "Ошибка чтения");
  EXPECT_EQ(LoadResString(ResString(1201)), "Ошибка чтения");
  EXPECT_EQ(LoadResString(ResString(1201, 7)), "");  // another module
  UnregisterResString(1201);
  EXPECT_EQ(LoadResString(ResString(1201)), "");

  static const char kText[] = "Текст в программе";
  EXPECT_EQ(LoadResString(ResText(kText)), kText);

  RegisterResString(kSOperationAborted, "замена");  // the runtime's own stay
  EXPECT_EQ(LoadResString(ResString(kSOperationAborted)), "Опреация прервана");
}

TEST(ResStrings, StringNineTurnsOemModeOff) {
  SetPerformOEMToAnsiConversion();
  ASSERT_TRUE(IsOemMode());
  RegisterResString(1202, "Привет");
  EXPECT_EQ(LoadResString(ResString(1202)), "Привет");  // CP866 as stored

  RegisterResString(9, "ANSI");
  // The mode is worked out in this call, so it has to be repeated after string 9 is registered.
  SetPerformOEMToAnsiConversion();
  EXPECT_FALSE(IsOemMode());
  EXPECT_EQ(LoadResString(ResString(1202)), sOemToAnsi("Привет"));
  // Messages of the system's exceptions are kept in the ANSI code page then.
  EXPECT_EQ(EError("Сбой").Message(), sOemToAnsi("Сбой"));

  UnregisterResString(9);
  UnregisterResString(1202);
  // Without this second evaluation the ANSI mode would stay on for the tests that follow.
  SetPerformOEMToAnsiConversion();
  EXPECT_TRUE(IsOemMode());
}

}  // namespace
}  // namespace core
