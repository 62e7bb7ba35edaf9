/*
 * Checks the Russian wording of whole numbers, rouble amounts and decimal fractions. Tables pair
 * an input with its exact text, chosen around gender, plural endings, skipped zero groups and
 * rounding. The helpers that handle one group of three digits are checked separately from the
 * functions that give whole phrases. Values outside the supported range must raise EError. The
 * tests share no state and can run in any order.
 */
#include "core/number_words.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/exceptions.h"

namespace core {
namespace {

// Thousands are feminine and millions masculine, so 1001001 has "одна тысяча" but "один миллион".
// Groups of zeros add no word, and 11 to 19 take the plural form even inside 112000.
TEST(NumberWords, CountInText) {
  struct Case {
    int64_t n;
    const char* text;
  } cases[] = {
      {0, "ноль"},
      {-5, "минус пять"},
      {1, "один"},
      {2, "два"},
      {10, "десять"},
      {11, "одиннадцать"},
      {19, "девятнадцать"},
      {21, "двадцать один"},
      {40, "сорок"},
      {90, "девяносто"},
      {100, "сто"},
      {212, "двести двенадцать"},
      {999, "девятьсот девяносто девять"},
      {1000, "одна тысяча"},
      {1234, "одна тысяча двести тридцать четыре"},
      {2000, "две тысячи"},
      {5000, "пять тысяч"},
      {11000, "одиннадцать тысяч"},
      {21000, "двадцать одна тысяча"},
      {22000, "двадцать две тысячи"},
      {112000, "сто двенадцать тысяч"},
      {1000000, "один миллион"},
      {2000000, "два миллиона"},
      {5000000, "пять миллионов"},
      {11000000, "одиннадцать миллионов"},
      {1001001, "один миллион одна тысяча один"},
      {1000000000, "один миллиард"},
      {3000000000, "три миллиарда"},
      {2147483647,
       "два миллиарда сто сорок семь миллионов четыреста восемьдесят три тысячи шестьсот "
       "сорок семь"},
      {999999999999,
       "девятьсот девяносто девять миллиардов девятьсот девяносто девять миллионов "
       "девятьсот девяносто девять тысяч девятьсот девяносто девять"},
      {-1000, "минус одна тысяча"},
  };
  for (const auto& c : cases) EXPECT_EQ(CountInText(c.n), c.text) << c.n;
}

TEST(NumberWords, Helpers) {
  // Groups of three digits are counted from the right: 1234567890 splits into 890, 567, 234 and 1.
  EXPECT_EQ(GetOrd(1234567890, 0), 890);
  EXPECT_EQ(GetOrd(1234567890, 1), 567);
  EXPECT_EQ(GetOrd(1234567890, 3), 1);
  // A zero group is silent; the word "ноль" belongs to the number as a whole.
  EXPECT_EQ(GetSmallNum(0, 0), "");
  EXPECT_EQ(GetSmallNum(2, 0), "два");
  EXPECT_EQ(GetSmallNum(2, 1), "две");
  EXPECT_EQ(GetSmallNum(301, 1), "триста одна");
  EXPECT_EQ(GetName(0, 5), "");
  EXPECT_EQ(GetName(1, 1), "тысяча");
  EXPECT_EQ(GetName(1, 104), "тысячи");
  // The last two digits decide before the last one: 111 ends in 11 and gives "тысяч", while 104
  // gives "тысячи".
  EXPECT_EQ(GetName(1, 111), "тысяч");
  EXPECT_EQ(GetName(2, 21), "миллион");
  EXPECT_EQ(GetName(3, 12), "миллиардов");
  EXPECT_TRUE(InSecTen(10));
  EXPECT_TRUE(InSecTen(319));
  EXPECT_FALSE(InSecTen(20));
}

TEST(NumberWords, OutOfRangeIsAnError) {
  EXPECT_THROW(CountInText(1000000000000), EError);
  // The magnitude of this value does not fit in int64_t, so it has to be refused before any sign
  // change.
  EXPECT_THROW(CountInText(INT64_MIN), EError);
  EXPECT_THROW(GetSmallNum(1000, 0), EError);
  EXPECT_THROW(GetSmallNum(-1, 0), EError);
  EXPECT_THROW(FullText(1e12L), EError);
  EXPECT_THROW(FullText(std::numeric_limits<long double>::infinity()), EError);
  // NaN compares false with every bound, so a plain greater-than check would let it through.
  EXPECT_THROW(Real2AStr(2, std::nanl("")), EError);
}

// Zero kopecks are left out, but zero roubles are spoken. Rounding carries over: 1.999 becomes 200
// kopecks and reads as two roubles.
TEST(NumberWords, FullText) {
  struct Case {
    long double amount;
    const char* text;
  } cases[] = {
      {1.01L, "один рубль одна копейка"},
      {2.12L, "два рубля двенадцать копеек"},
      {5, "пять рублей"},
      {0, "ноль рублей"},
      {11.11L, "одиннадцать рублей одиннадцать копеек"},
      {21.21L, "двадцать один рубль двадцать одна копейка"},
      {3.02L, "три рубля две копейки"},
      {4.04L, "четыре рубля четыре копейки"},
      {112.12L, "сто двенадцать рублей двенадцать копеек"},
      {1000.5L, "одна тысяча рублей пятьдесят копеек"},
      {0.05L, "ноль рублей пять копеек"},
      {-5.5L, "минус пять рублей пятьдесят копеек"},
      {1.999L, "два рубля"},
  };
  for (const auto& c : cases) EXPECT_EQ(FullText(c.amount), c.text) << double(c.amount);
  // Binary doubles as callers pass them still give the written kopecks.
  EXPECT_EQ(FullText(2.12), "два рубля двенадцать копеек");
  // The double nearest to 0.29 gives slightly less than 29 when multiplied by 100, so cutting off
  // the fraction would lose a kopeck.
  EXPECT_EQ(FullText(0.29), "ноль рублей двадцать девять копеек");
}

// Both amounts are exact in binary, so they are true ties: 12.5 goes down to 12 and 37.5 up to 38.
TEST(NumberWords, KopecksRoundHalfToEven) {
  EXPECT_EQ(FullText(0.125L), "ноль рублей двенадцать копеек");
  EXPECT_EQ(FullText(0.375L), "ноль рублей тридцать восемь копеек");
}

// Trailing zeros are dropped, so 1.5 with three digits reads as tenths. Nine digits are treated as
// six: 0.1234567 rounds to 123457 millionths. With zero or negative digits the fraction is cut and
// not rounded, so 7.9 gives seven.
TEST(NumberWords, Real2AStr) {
  struct Case {
    int digits;
    long double number;
    const char* text;
  } cases[] = {
      {2, 3.25L, "три и двадцать пять сотых"},
      {1, 0.1L, "ноль и одна десятая"},
      {2, 0.11L, "ноль и одиннадцать сотых"},
      {3, 1.5L, "один и пять десятых"},
      {2, 0.02L, "ноль и две сотых"},
      {2, 0.12L, "ноль и двенадцать сотых"},
      {3, 0.021L, "ноль и двадцать одна тысячная"},
      {4, 0.1001L, "ноль и одна тысяча одна десятитысячная"},
      {5, 0.00003L, "ноль и три стотысячных"},
      {6, 0.000001L, "ноль и одна миллионная"},
      {9, 0.1234567L, "ноль и сто двадцать три тысячи четыреста пятьдесят семь миллионных"},
      {0, 7.9L, "семь"},
      {-3, 7.9L, "семь"},
      {2, 4.001L, "четыре"},
      {2, 4.999L, "пять"},
      {2, -3.25L, "минус три и двадцать пять сотых"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Real2AStr(c.digits, c.number), c.text) << c.digits << " " << double(c.number);
  EXPECT_EQ(Real2AStr(1, 0.1), "ноль и одна десятая");
}

}  // namespace
}  // namespace core
