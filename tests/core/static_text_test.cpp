// Static-text layout: words kept whole, long words cut, hard line ends, centring marks,
// hot-key marks taking no cell, and the wrapped text with centring and indent.
#include "core/static_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core {
namespace {

// Each line as its text, with "|visible" when that differs and a leading "^" when centred.
std::vector<std::string> Lines(std::string_view text, int width, bool hot_keys = false) {
  std::vector<std::string> lines;
  tStaticLineInfo info;
  info.Width = width;
  info.HotKeys = hot_keys;
  while (GetLineInfo(text, info)) {
    std::string line = info.Centred ? "^" : "";
    line += text.substr(info.Start - 1, info.Length);
    if (info.VisibleLength != info.Length) line += "|" + std::to_string(info.VisibleLength);
    lines.push_back(line);
    if (lines.size() > 100) break;
  }
  return lines;
}

using V = std::vector<std::string>;

TEST(StaticTextTest, LayoutCases) {
  struct Case {
    const char* text;
    int width;
    bool hot_keys;
    V lines;
  };
  const Case cases[] = {
      {"", 10, false, {}},
      {"abcdefgh", 3, false, {"abc", "def", "gh"}},
      {"ab cd ef", 5, false, {"ab cd", "ef"}},
      {"ab    cd", 3, false, {"ab", "cd"}},  // the blanks end the line and are skipped
      {"a\r\n\r\nb", 10, false, {"a", "", "b"}},
      {"a\rb", 10, false, {"a", "b"}},
      {"\x03"
       "abc\r\nd",
       10,
       false,
       {"^abc", "d"}},
      {"~a~b", 2, true, {"~a~b|2"}},
      {"~a~b", 2, false, {"~a", "~b"}},
      {"abc", 0, false, {"a", "b", "c"}},  // a width of 0 still moves on
  };
  for (const Case& c : cases)
    EXPECT_EQ(Lines(c.text, c.width, c.hot_keys), c.lines) << c.text << " at " << c.width;
}

TEST(StaticTextTest, TextInfoCountsLinesAndTheWidest) {
  uint16_t widest = 99, count = 99;
  GetStaticTextInfo("", 10, widest, count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(widest, 0);
  GetStaticTextInfo("one two three\r\nfour", 8, widest, count);
  EXPECT_EQ(count, 3);  // "one two", "three", "four"
  EXPECT_EQ(widest, 7);
}

TEST(StaticTextTest, WrapCentresAndIndents) {
  std::string result = "old";
  WrapStaticTextEx("", 10, 2, result);
  EXPECT_EQ(result, "");
  WrapStaticTextEx(
      "\x03"
      "ab\r\ncd ef",
      6, 2, result);
  EXPECT_EQ(result, "    ab  \r\n  cd ef");
  WrapStaticTextEx("abc def", 3, 0, result);
  EXPECT_EQ(result, "abc\r\ndef");
}

}  // namespace
}  // namespace core
