/*
 * Checks the conversion of numbers to Roman numerals, first on chosen samples and then over the
 * whole range 1 to 3999 by reading each result back with a small local parser. The same conversion
 * is then checked inside text, where only a number at the start is replaced and the result has to
 * fit in 255 characters.
 */
#include "core/roman_numerals.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(RomanNumerals, Values) {
  struct Case {
    int n;
    const char* text;
  } cases[] = {
      {1, "I"},
      {3, "III"},
      {4, "IV"},
      {5, "V"},
      {6, "VI"},
      {8, "VIII"},
      {9, "IX"},
      {14, "XIV"},
      {40, "XL"},
      {90, "XC"},
      {400, "CD"},
      {900, "CM"},
      {1999, "MCMXCIX"},
      {2024, "MMXXIV"},
      {3888, "MMMDCCCLXXXVIII"},
      {3999, "MMMCMXCIX"},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_TRUE(CountInRomans(c.n, text)) << c.n;
    EXPECT_EQ(text, c.text) << c.n;
  }
}

// Reads a numeral back so the whole range can be checked without a table.
int FromRoman(const std::string& s) {
  auto value = [](char c) {
    switch (c) {
      case 'I':
        return 1;
      case 'V':
        return 5;
      case 'X':
        return 10;
      case 'L':
        return 50;
      case 'C':
        return 100;
      case 'D':
        return 500;
      case 'M':
        return 1000;
    }
    // One stray letter throws the total far outside 1 to 3999, so the comparison with n fails.
    return -100000;
  };
  int total = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const int v = value(s[i]);
    // A letter smaller than the next one is subtracted: XIV gives 10 - 1 + 5 = 14. The size check
    // comes first, so the last letter is added without looking past the end.
    total += (i + 1 < s.size() && v < value(s[i + 1])) ? -v : v;
  }
  return total;
}

TEST(RomanNumerals, WholeRangeReadsBack) {
  std::string text;
  for (int n = 1; n <= 3999; ++n) {
    // The same string is used for every n, so the call must replace the text and not append to it.
    ASSERT_TRUE(CountInRomans(n, text));
    ASSERT_EQ(FromRoman(text), n) << text;
  }
}

TEST(RomanNumerals, OutOfRangeFailsWithEmptyText) {
  for (int n : {0, -1, 4000, 100000}) {
    // The old text shows that a failing call clears its result.
    std::string text = "old";
    EXPECT_FALSE(CountInRomans(n, text)) << n;
    EXPECT_EQ(text, "") << n;
  }
}

// Leading blanks and control characters are kept and leading zeros dropped. Text whose number is
// 0, above 3999 or too long for an integer comes back unchanged.
TEST(RomanNumerals, StrCountInRomans) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"12 глава", "XII глава"},
      {"1999", "MCMXCIX"},
      {"  7.", "  VII."},
      {"\t\x01"
       "4a",
       "\t\x01IVa"},
      {"0012", "XII"},
      {"4000 лет", "4000 лет"},
      {"0", "0"},
      {"99999999999999999999 x", "99999999999999999999 x"},
      {"глава 12", "глава 12"},
      {"-5", "-5"},
      {"", ""},
      {"   ", "   "},
  };
  for (const auto& c : cases) EXPECT_EQ(StrCountInRomans(c.in), c.out) << c.in;
}

TEST(RomanNumerals, StrCountInRomansStaysShortString) {
  const std::string tail(254, 'z');
  // "8" grows to "VIII", which makes 4 + 254 = 258 characters, so the last three are cut.
  const std::string out = StrCountInRomans("8" + tail);
  EXPECT_EQ(out.size(), 255u);
  EXPECT_EQ(out.substr(0, 5), "VIIIz");
}

}  // namespace
}  // namespace core
