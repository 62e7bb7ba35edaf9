// The one UTF-8 decoder: the strict rule at every edge, and the name folding built on it.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/path_map.h"

namespace platform {
namespace {

TEST(Utf8, DecodesWellFormedAndRefusesTheRest) {
  const struct {
    std::string bytes;
    char32_t code;
    size_t length;
    bool incomplete;
  } cases[] = {
      {"a", U'a', 1, false},
      {"\x7F", 0x7F, 1, false},
      {"\xC2\x80", 0x80, 2, false},
      {"\xD0\xA4z", 0x424, 2, false},              // Ф, then more
      {"\xDF\xBF", 0x7FF, 2, false},
      {"\xE0\xA0\x80", 0x800, 3, false},
      {"\xED\x9F\xBF", 0xD7FF, 3, false},
      {"\xEE\x80\x80", 0xE000, 3, false},
      {"\xEF\xBF\xBF", 0xFFFF, 3, false},
      {"\xF0\x90\x80\x80", 0x10000, 4, false},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, false},
      // Malformed: the first byte stands alone.
      {"\x80", 0, 0, false},                        // a continuation with no lead
      {"\xBF", 0, 0, false},
      {"\xC0\xAF", 0, 0, false},                    // overlong '/'
      {"\xC1\xA1", 0, 0, false},                    // overlong 'a'
      {"\xE0\x80\x8D", 0, 0, false},                // overlong CR
      {"\xE0\x9F\xBF", 0, 0, false},                // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", 0, 0, false},            // overlong U+FFFF
      {"\xED\xA0\x80", 0, 0, false},                // a surrogate
      {"\xED\xBF\xBF", 0, 0, false},
      {"\xF4\x90\x80\x80", 0, 0, false},            // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0, false},
      {"\xFF", 0, 0, false},
      {"\xD0z", 0, 0, false},                       // cut by an ASCII byte
      {std::string("\xE2\x82\x00", 3), 0, 0, false},
      // Well formed as far as it goes: more may come.
      {"", 0, 0, true},
      {"\xD0", 0, 0, true},
      {"\xE2\x82", 0, 0, true},
      {"\xF0\x9F\x98", 0, 0, true},
      {"\xE0\x80", 0, 0, false},                    // already overlong
      {"\xED\xA0", 0, 0, false},                    // already a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Utf8Char got = DecodeUtf8(c.bytes);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.incomplete, c.incomplete);
    if (c.length != 0) {
      EXPECT_EQ(uint32_t(got.code), uint32_t(c.code));
    }
  }
}

TEST(Utf8, EncodesEveryLengthAndDecodesItBack) {
  for (char32_t code : {U'\0', U'a', char32_t{0x7F}, char32_t{0x80}, char32_t{0x424},
                        char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFD}, char32_t{0xFFFF},
                        char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string bytes;
    AppendUtf8(bytes, code);
    const Utf8Char got = DecodeUtf8(bytes);
    EXPECT_EQ(got.length, bytes.size()) << unsigned(code);
    EXPECT_EQ(uint32_t(got.code), uint32_t(code));
  }
  std::string f;
  AppendUtf8(f, 0x424);
  EXPECT_EQ(f, "\xD0\xA4");
}

// An overlong form is no letter: it is kept as bytes, so it never names the same file as the
// letter it imitates.
TEST(Utf8, NameFoldingKeepsMalformedBytes) {
  EXPECT_EQ(FoldName("a\xC1\xA1"), "A\xC1\xA1");
  EXPECT_FALSE(SameName("\xC1\xA1", "a"));
  EXPECT_EQ(FoldName("\xD1\x84\xD0"), "\xD0\xA4\xD0");  // ф, then a cut-off byte
}

}  // namespace
}  // namespace platform
