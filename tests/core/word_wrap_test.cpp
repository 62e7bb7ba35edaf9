#include "core/word_wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core {
namespace {

TEST(Hyphenation, DivideRussianAndLatinWords) {
  struct Case {
    const char* word;
    int room;
    int expected;
  } cases[] = {
      {"ПРОГРАММА", 5, 4},                   // ПРОГ-РАММА: two consonants
      {"программа", 5, 4},                   // lower case folds
      {"ПРОГРАММА", 9, 9},                   // fits
      {"ПРОГРАММА", 0, 0}, {"КОШКА", 3, 3},  // КОШ-КА
      {"МАМА", 3, 2},                        // МА-МА: vowel, then a vowel second on the right
      {"РАЙОН", 4, 2},                       // РА-ЙОН
      {"ПОДЪЕЗД", 4, 4},                     // ПОДЪ-ЕЗД: after the hard sign
      {"ВОЙНА", 3, 3},                       // ВОЙ-НА
      {"WINDOW", 4, 3},                      // WIN-DOW
      {"СТРАНА", 2, 0},  // СТ has no vowel: nothing further left can do better
      {"СТРАХ", 4, 0},   // one vowel
      {"ЙОД", 2, 0},     // too short
      {"АОУЭ", 2, 0},    // no consonant
      {"СЛ2ВО", 3, 0},   // not all letters
      {"ПОДЪЕЗД", 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Divide(c.word, c.room), c.expected) << c.word << " room " << c.room;
}

TEST(Hyphenation, DivWordPunctuationAndCompounds) {
  struct Case {
    const char* word;
    int room;
    int expected;
  } cases[] = {
      {"слово", 5, 5},
      {"\"программа\",", 6, 5},    // "прог- : the quote is skipped
      {"северо-западный", 10, 9},  // северо-за-
      {"северо-западный", 7, 7},   // break after the hyphen
      {"северо-западный", 5, 4},   // севе-
      {"северо-страх", 10, 7},     // second part cannot be divided
      {"абв1где", 5, 0},           // a digit inside
      {"12345678", 4, 0},          // no letters
      {"программа", 9, 9},
      {"\"программа\",", 11, 0},  // only the trailing comma is cut off: no division
      {"программа", 8, 7},        // ПРОГРАМ-МА
  };
  for (const auto& c : cases)
    EXPECT_EQ(DivWord(c.word, c.room), c.expected) << c.word << " room " << c.room;
}

TEST(WordWrap, BreakPositionsAndHyphens) {
  struct Case {
    const char* line;
    int width;
    int position;
    bool hyphen;
  } cases[] = {
      {"ПРОГРАММА", 6, 4, true},     {"это программа", 10, 8, true},  // это прог-
      {"это окно", 3, 3, false},    // the word fills the width exactly
      {"ab cd", 3, 3, false},       // a blank at the width
      {"мы строго", 6, 3, false},   // строго cannot be divided here: break before it
      {"1234567890", 4, 4, false},  // cannot be divided at all: hard cut
      {"абв1где ежик", 5, 5, false}, {"абв", 5, 3, false},  // fits
  };
  for (const auto& c : cases) {
    int p = DivString(c.line, c.width);
    EXPECT_EQ(p, c.position) << c.line << " width " << c.width;
    EXPECT_EQ(NeedDivStr(c.line, p, c.width), c.hyphen) << c.line << " width " << c.width;
  }
  EXPECT_FALSE(NeedDivStr("abc", 0, 2));
  EXPECT_FALSE(NeedDivStr("a-bc", 2, 3));  // the line's own hyphen
  EXPECT_FALSE(NeedDivStr("abc", 3, 5));   // the last position
}

// Folds a text the way the printers and viewers do and returns the lines.
std::vector<std::string> Fold(std::string text, int width) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    int p = DivString(text, width);
    std::string line = text.substr(0, p);
    if (NeedDivStr(text, p, width)) line += '-';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
    text.erase(0, p);
    while (!text.empty() && text[0] == ' ') text.erase(0, 1);
  }
  return lines;
}

TEST(WordWrap, FoldsARussianParagraph) {
  std::vector<std::string> expected = {"Программа", "обработки", "докумен-", "тооборота",
                                       "работает",  "строго по", "расписа-", "нию"};
  EXPECT_EQ(Fold("Программа обработки документооборота работает строго по расписанию", 9),
            expected);
}

TEST(LetterSets, VowelsConsonantsAndSigns) {
  int n = -1;
  EXPECT_TRUE(Check("ЪЬAZАЯ"));
  EXPECT_FALSE(Check("ЁЖ"));  // Ё is not among the letters
  EXPECT_FALSE(Check("аб"));  // lower case
  EXPECT_FALSE(HasVowels("ЪЬ", n));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(HasConsonants("ЪЬ", n));
  EXPECT_TRUE(HasVowels("МОЛОКО", n));
  EXPECT_EQ(n, 3);
  EXPECT_TRUE(HasConsonants("МОЛОКО", n));
  EXPECT_EQ(n, 3);
}

}  // namespace
}  // namespace core
