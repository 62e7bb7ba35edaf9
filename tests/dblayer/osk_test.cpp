// The phonetic name key: surname forms, word order and names that have no key.
#include "dblayer/osk.h"

#include <gtest/gtest.h>

namespace dblayer {
namespace {

// Both orders of the same two words must give ИВАНСИТОР, so the key cannot depend on word order;
// doubled hyphens, trailing blanks and small letters change nothing either. One Latin letter or
// digit empties the whole key, even beside a good Russian word.
TEST(OskTest, NamesThatSoundAlikeShareAKey) {
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {
      {"Иванов", "ИВАН"},        {"Иванова", "ИВАН"},    {"Петров", "ПЕТР"},
      {"Кузнецова", "КАСНЕЦ"},   {"Огнева", "АЧН"},      {"Жуков", "ЖАК"},
      {"Зуев", "ЗА"},            {"Сидоров Иван", "ИВАНСИТОР"},
      {"Иван Сидоров", "ИВАНСИТОР"}, {"иван--сидоров  ", "ИВАНСИТОР"},
      {"Ёлкин", "ЕЛКИН"},        {"Ivanov", ""},         {"Иванов2", ""},
      {"Иван Ivanov", ""},       {"", ""},               {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Str2OSK(c.name), c.key) << c.name;
}

TEST(OskTest, RussianWordsAreCapitalsOnly) {
  // An empty word passes because it holds no letter that could fail.
  EXPECT_TRUE(IsWordRussian(""));
  EXPECT_TRUE(IsWordRussian("ЁЖИК"));
  EXPECT_FALSE(IsWordRussian("ёжик"));
  EXPECT_FALSE(IsWordRussian("A"));
}

}  // namespace
}  // namespace dblayer
