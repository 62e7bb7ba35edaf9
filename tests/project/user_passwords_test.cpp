// The stored form of USERS passwords.
#include <gtest/gtest.h>

#include "project/user_passwords.h"

namespace project {
namespace {

TEST(UserPasswordsTest, StoredFormFillsTheFieldAndDependsOnEveryPart) {
  const std::string a = StoredUserPassword("СистПароль", "Иванов", "123", 16);
  ASSERT_EQ(a.size(), 16u);
  EXPECT_TRUE(IsHashedUserPassword(a));
  // The bytes the field keeps: a change here makes every stored password unusable.
  EXPECT_EQ(a, std::string("\x01") + "aGH0rm9zRAH41ja");
  EXPECT_EQ(a.find("123"), std::string::npos);
  // The same inputs always give the same form, so every station compares alike.
  EXPECT_EQ(StoredUserPassword("СистПароль", "Иванов", "123", 16), a);
  // Names differ only in trailing blanks and the field's letter case: the same.
  EXPECT_EQ(StoredUserPassword("систпароль", "Иванов   ", "123", 16), a);
  struct Case {
    const char* what;
    const char* field;
    const char* user;
    const char* clear;
  } cases[] = {
      {"another password", "СистПароль", "Иванов", "124"},
      {"another user", "СистПароль", "Петров", "123"},
      {"the other field", "ЛичнПароль", "Иванов", "123"},
      {"a split moved between name and password", "СистПароль", "Иванов1", "23"},
  };
  for (const Case& c : cases)
    EXPECT_NE(StoredUserPassword(c.field, c.user, c.clear, 16), a) << c.what;
  EXPECT_EQ(StoredUserPassword("СистПароль", "Иванов", "123", 6).size(), 6u);
  // Another installation's secret gives other forms.
  SetUserPasswordSecret("другая установка");
  EXPECT_NE(StoredUserPassword("СистПароль", "Иванов", "123", 16), a);
  SetUserPasswordSecret("vetlan:users:7Q2M9XK4TW");
  EXPECT_EQ(StoredUserPassword("СистПароль", "Иванов", "123", 16), a);
}

TEST(UserPasswordsTest, MatchesHashesAndClearValuesOfBefore) {
  const std::string stored = StoredUserPassword("ЛичнПароль", "Иванов", "qwe", 16);
  struct Case {
    const char* what;
    std::string stored;
    const char* clear;
    tPasswordMatch expected;
  } cases[] = {
      {"the hash of the password", stored, "qwe", tPasswordMatch::kHashed},
      {"a wrong password", stored, "qwf", tPasswordMatch::kNo},
      {"an empty password", stored, "", tPasswordMatch::kNo},
      {"a clear value of before", "qwe", "qwe", tPasswordMatch::kClear},
      {"a clear value kept with blanks", "qwe   ", "qwe", tPasswordMatch::kClear},
      {"a wrong clear value", "qwe", "qw", tPasswordMatch::kNo},
      {"an empty field never matches", "", "", tPasswordMatch::kNo},
      // Typing the stored form does not log in.
      {"the stored form typed in", stored, stored.c_str(), tPasswordMatch::kNo},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchUserPassword(c.stored, "ЛичнПароль", "Иванов", c.clear, 16), c.expected) << c.what;
}

TEST(UserPasswordsTest, SecretFields) {
  struct Case {
    const char* table;
    const char* field;
    bool expected;
  } cases[] = {
      {"USERS", "СистПароль", true}, {"users", "ЛичнПароль", true}, {"USERS   ", "личнпароль", true},
      {"USERS", "ИмяПольз.", false}, {"STATIONS", "СистПароль", false}, {"", "ЛичнПароль", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSecretField(c.table, c.field), c.expected) << c.table << c.field;
  // A table that holds none is known before any field's name is looked up.
  const std::pair<const char*, bool> tables[] = {
      {"USERS", true}, {"users", true}, {"USERS   ", true}, {"STATIONS", false}, {"USERSX", false}, {"", false},
      {"  USERS", true}, {"USERS   X", true}, {"        ", false}, {"USER", false}};
  for (const auto& [table, holds] : tables) EXPECT_EQ(HoldsSecretFields(table), holds) << table;
  std::string text = "секрет";
  WipeText(text);
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace project
