/*
 * Checks splitting a text into words at any byte of a delimiter set, and joining parts back. Words
 * and positions count from 1; 0 or an empty string means there is no such word.
 */
#include "core/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core {
namespace {

TEST(Words, RunsOfDelimitersSeparateLikeOne) {
  const CharSet delims(" ,");
  const std::string text = "  один, два,,три  ";
  EXPECT_EQ(WordCount(text, delims), 3u);
  EXPECT_EQ(WordPosition(1, text, delims), 3u);
  EXPECT_EQ(WordPosition(2, text, delims), 9u);
  EXPECT_EQ(WordPosition(4, text, delims), 0u);
  EXPECT_EQ(WordPosition(0, text, delims), 0u);
  EXPECT_EQ(ExtractWord(3, text, delims), "три");
  EXPECT_EQ(ExtractWord(4, text, delims), "");
  EXPECT_EQ(ExtractWord(0, text, delims), "");
  EXPECT_EQ(WordNum("два", text, delims), 2u);
  EXPECT_EQ(WordNum("дв", text, delims), 0u);
  EXPECT_EQ(WordCount("", delims), 0u);
  EXPECT_EQ(WordCount(" ,, ", delims), 0u);
}

TEST(Words, ZeroAndHighBytesAsDelimiters) {
  CharSet delims;
  delims.Add('\0');
  // Split so that the last zero and the 3 do not merge into one octal escape; the length,
  // 4+2+6+1+1, keeps the zeros.
  const std::string text(
      "ПОЛЕ\0\0ДАННЫЕ\0"
      "3",
      14);
  EXPECT_EQ(WordCount(text, delims), 3u);
  EXPECT_EQ(ExtractWord(2, text, delims), "ДАННЫЕ");
  EXPECT_TRUE(CharSet("я").Contains("я"[0]));
  EXPECT_FALSE(CharSet("я").Contains("Я"[0]));
  // Byte 255 is 31 * 8 + 7: the top bit of entry 31.
  EXPECT_EQ(CharSet("\xFF").Bits()[31], 0x80);
}

TEST(Words, Join) {
  std::vector<std::string> parts = {"a", "", "б"};
  EXPECT_EQ(Join(parts, ", "), "a, , б");
  EXPECT_EQ(Join({}, ", "), "");
}

}  // namespace
}  // namespace core
